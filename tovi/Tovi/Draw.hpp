// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// The drawing context of a tiliq window: the window's adapter to the surface
// (Tovi/Surface.hpp). Each operation asks the window for its pixels' size
// and stride, then draws through the surface those describe; the trapezoid
// traces on standard output are the context's own.
#ifndef TOVI_DRAW_HPP
#define TOVI_DRAW_HPP

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "tiliq.h"

#include "Tovi/Surface.hpp"
#include "Tovi/Types.hpp"

namespace Tovi {

// Borrows a window's pixels. It keeps no size of its own: each operation asks
// the window for its width and height (bounds checks) and its stride
// (addressing), so the context may be copied freely and stays valid exactly
// as long as the window. The operations are those of Surface, with the same
// checks and the same bytes; the trapezoid and the triangle also write
// traces.
struct Draw {
    uint8_t *pixels; // tiliq_get_pixels(window)
    tiliq_window *window;

    // The window's pixels as a surface, its size and stride asked now.
    Surface surface() const {
        return Surface{pixels, tiliq_get_width(window), tiliq_get_height(window), tiliq_get_stride(window)};
    }

    void blend(int32_t x, int32_t y, Color color) const { surface().blend(x, y, color); }
    void line(Coord2 p0, Coord2 p1, Color color) const { surface().line(p0, p1, color); }

    // First writes the six values as "(%u, %u, %u, %u, %u, %u)" to stdout,
    // without line break or flush, even when the figure is then rejected.
    void trapezoid(uint16_t top_y, uint16_t bottom_y, uint16_t left_top_x, uint16_t left_bottom_x,
                   uint16_t right_top_x, uint16_t right_bottom_x, Color color) const;

    // Each of its one or two trapezoids writes its trace; a triangle that is
    // rejected writes nothing.
    void triangle(Triangle vertices, Color color) const;

    void rect(Coord2 a, Coord2 b, Color c) const { surface().rect(a, b, c); }
    void gradient(Coord2 a, Coord2 b, Color top_left, Color top_right, Color bottom_left,
                  Color bottom_right) const {
        surface().gradient(a, b, top_left, top_right, bottom_left, bottom_right);
    }
    void point(Coord2 p, Color c) const { surface().point(p, c); }
};

namespace detail {

// Writes "(a, b, c, d, e, f)" to stdout, the bytes printf("(%u, %u, %u, %u,
// %u, %u)") writes, formatted here: printf's parsing of its format was most
// of the time of a small triangle.
inline void write_trace(const Corners6 &corners) {
    char text[48]; // six values of up to five digits, ", " between them, "()"
    char *p = text;
    *p++ = '(';
    for (int i = 0; i < 6; ++i) {
        if (i > 0) {
            *p++ = ',';
            *p++ = ' ';
        }
        char digits[5];
        int n = 0;
        uint32_t v = corners.values[i];
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        while (n > 0)
            *p++ = digits[--n];
    }
    *p++ = ')';
    fwrite(text, 1, static_cast<size_t>(p - text), stdout);
}

// The figures as Draw draws them, with its traces, over any surface.
inline void traced_trapezoid(const Surface &s, const Corners6 &corners, Color color) {
    fill_trapezoid(s, corners, simd::prepare(color), &write_trace);
}

inline void traced_triangle(const Surface &s, Triangle vertices, Color color) {
    fill_triangle(s, vertices, color, &write_trace);
}

} // namespace detail

inline void Draw::trapezoid(uint16_t top_y, uint16_t bottom_y, uint16_t left_top_x, uint16_t left_bottom_x,
                            uint16_t right_top_x, uint16_t right_bottom_x, Color color) const {
    detail::traced_trapezoid(surface(),
                             {{top_y, bottom_y, left_top_x, left_bottom_x, right_top_x, right_bottom_x}}, color);
}

inline void Draw::triangle(Triangle vertices, Color color) const {
    detail::traced_triangle(surface(), vertices, color);
}

} // namespace Tovi

#endif
