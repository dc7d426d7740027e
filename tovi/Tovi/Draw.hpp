// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// The drawing context and its operations. Every pixel any operation changes
// goes through one blending rule (Tovi/Blend.hpp, Draw::blend); each filled
// figure and each line is one call to the routines that
// Tovi/simd/Dispatch.hpp picks. Nothing is allocated on the heap and there
// is no floating point.
#ifndef TOVI_DRAW_HPP
#define TOVI_DRAW_HPP

#include <alloca.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "tiliq.h"

#include "Tovi/Blend.hpp"
#include "Tovi/Helpers.hpp"
#include "Tovi/Types.hpp"
#include "Tovi/simd/Dispatch.hpp"

namespace Tovi {

// Borrows a window's pixels. It keeps no size of its own: each operation asks
// the window for its width and height (bounds checks) and its stride
// (addressing), so the context may be copied freely and stays valid exactly
// as long as the window.
struct Draw {
    uint8_t *pixels; // tiliq_get_pixels(window)
    tiliq_window *window;

    // Blends color into pixel (x, y), which the caller guarantees is inside
    // the window. Per colour byte: (channel * a + old * (255 - a)) / 255,
    // remainder dropped; the fourth byte becomes 255. So a = 255 gives the
    // colour exactly, a = 0 only sets the fourth byte, and the rule is not
    // symmetric: 200 at a = 128 over 100 gives 150, 100 over 200 gives 149.
    void blend(int32_t x, int32_t y, Color color) const;

    // One-pixel-wide line. The end with the larger coordinate along the
    // major axis is not drawn, so max(|dx|, |dy|) pixels are blended, each
    // once. Either end outside the window: nothing is drawn.
    void line(Coord2 p0, Coord2 p1, Color color) const;

    // Fills rows top_y to bottom_y between a left and a right edge, each given
    // by its column on the first and on the last row; a row whose left column
    // passes its right one is skipped. First writes the six values as
    // "(%u, %u, %u, %u, %u, %u)" to stdout, without line break or flush.
    // A corner outside the window, top_y > bottom_y, or an edge too long for
    // the interpolation table: the trace is written, nothing is drawn.
    void trapezoid(uint16_t top_y, uint16_t bottom_y, uint16_t left_top_x, uint16_t left_bottom_x,
                   uint16_t right_top_x, uint16_t right_bottom_x, Color color) const;

    // Fills a triangle given in any vertex order as one or two trapezoids
    // (each writes its trace); a row shared by two trapezoids is blended by
    // both. When one of those trapezoids could not be drawn (a vertex outside
    // the window, an edge too long for the interpolation table), nothing is
    // drawn and nothing is written.
    void triangle(Triangle vertices, Color color) const;

    // Fills columns a.x to b.x - 1 and rows a.y to b.y - 1. Draws nothing when
    // a corner lies beyond the window (b may equal width and height) or when b
    // is not below and right of a.
    void rect(Coord2 a, Coord2 b, Color c) const;

    // Fills columns a.x to b.x and rows a.y to b.y (both corners included),
    // interpolating the four corner colours, alpha included: vertically once
    // per row, then horizontally per pixel, with weights 0..255 from the
    // interpolation table. Draws nothing when a corner is outside the window,
    // when a.x > b.x or a.y > b.y, or when the area is too large for the table.
    void gradient(Coord2 a, Coord2 b, Color top_left, Color top_right, Color bottom_left,
                  Color bottom_right) const;

    // Blends c into (p.x, p.y) when that point is inside the window.
    void point(Coord2 p, Color c) const;
};

namespace detail {

inline uint8_t *row_address(uint8_t *pixels, size_t stride, int32_t x, int32_t y) {
    return pixels + static_cast<uint64_t>(static_cast<uint32_t>(y)) * stride +
           4u * static_cast<uint64_t>(static_cast<uint32_t>(x));
}

inline uint8_t *pixel_address(uint8_t *pixels, const tiliq_window *window, int32_t x, int32_t y) {
    return row_address(pixels, tiliq_get_stride(window), x, y);
}

// Compared unsigned, so negative coordinates are outside.
inline bool inside(uint32_t width, uint32_t height, int32_t x, int32_t y) {
    return static_cast<uint32_t>(x) < width && static_cast<uint32_t>(y) < height;
}

inline int32_t distance(int32_t from, int32_t to) {
    return from < to ? to - from : from - to;
}

// The interpolation table is exact while 2 * max(steps, |change|) fits int16.
inline bool table_supports(int32_t steps, int32_t change) {
    const int32_t larger = steps > change ? steps : change;
    return 2 * larger <= INT16_MAX;
}

inline bool trapezoid_fits(const Draw &draw, uint16_t top_y, uint16_t bottom_y, uint16_t left_top_x,
                           uint16_t left_bottom_x, uint16_t right_top_x, uint16_t right_bottom_x) {
    const uint32_t width = tiliq_get_width(draw.window);
    const uint32_t height = tiliq_get_height(draw.window);
    if (top_y > bottom_y || bottom_y >= height)
        return false;
    const uint16_t columns[] = {left_top_x, left_bottom_x, right_top_x, right_bottom_x};
    for (uint16_t x : columns) {
        if (x >= width || x > INT16_MAX)
            return false;
    }
    const int32_t steps = bottom_y - top_y;
    return table_supports(steps, distance(left_top_x, left_bottom_x)) &&
           table_supports(steps, distance(right_top_x, right_bottom_x));
}

// Writes "(a, b, c, d, e, f)" to stdout, the bytes printf("(%u, %u, %u, %u,
// %u, %u)") writes, formatted here: printf's parsing of its format was most
// of the time of a small triangle.
inline void write_trace(const uint16_t (&values)[6]) {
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
        uint32_t v = values[i];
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

// Trace, check and fill of one trapezoid with an already prepared colour.
// Out of line on every compiler: its tables are sized by the row count on
// this frame, so they are freed when it returns, not at the end of a caller
// that draws two (an inlined alloca lives as long as its caller's frame).
__attribute__((noinline)) inline void fill_trapezoid(const Draw &draw, uint16_t top_y, uint16_t bottom_y,
                                                     uint16_t left_top_x, uint16_t left_bottom_x,
                                                     uint16_t right_top_x, uint16_t right_bottom_x,
                                                     const simd::Blender &w) {
    // The trace is output callers read; it is written even when the figure
    // is rejected, and never flushed here.
    write_trace({top_y, bottom_y, left_top_x, left_bottom_x, right_top_x, right_bottom_x});
    if (!trapezoid_fits(draw, top_y, bottom_y, left_top_x, left_bottom_x, right_top_x, right_bottom_x))
        return;

    const uint16_t steps = static_cast<uint16_t>(bottom_y - top_y);
    const size_t entries = static_cast<size_t>(steps) + 1;
    int16_t *left = static_cast<int16_t *>(alloca(entries * sizeof(int16_t)));
    int16_t *right = static_cast<int16_t *>(alloca(entries * sizeof(int16_t)));
    Helpers::bresenham(static_cast<int16_t>(left_top_x), steps, static_cast<int16_t>(left_bottom_x), left);
    Helpers::bresenham(static_cast<int16_t>(right_top_x), steps, static_cast<int16_t>(right_bottom_x), right);

    // One call for the whole figure; the routine steps the row address by
    // the stride: the window is asked nothing per row.
    const size_t stride = tiliq_get_stride(draw.window);
    simd::current().trapezoid(row_address(draw.pixels, stride, 0, top_y), stride, left, right,
                              static_cast<uint32_t>(entries), w);
}

} // namespace detail

inline void Draw::blend(int32_t x, int32_t y, Color color) const {
    simd::blend_pixel(detail::pixel_address(pixels, window, x, y), simd::prepare(color));
}

inline void Draw::line(Coord2 p0, Coord2 p1, Color color) const {
    const uint32_t width = tiliq_get_width(window);
    const uint32_t height = tiliq_get_height(window);
    if (!detail::inside(width, height, p0.x, p0.y) || !detail::inside(width, height, p1.x, p1.y))
        return;

    // The colour and the stride are fixed for the whole line; the address
    // moves one pixel along the major axis per step, one row or column
    // across it when the walk says so.
    const simd::Blender w = simd::prepare(color);
    const ptrdiff_t stride = static_cast<ptrdiff_t>(tiliq_get_stride(window));
    const int32_t dx = p1.x - p0.x;
    const int32_t dy = p1.y - p0.y;
    const auto address = [&](Coord2 q) {
        return pixels + static_cast<ptrdiff_t>(q.y) * stride + 4 * static_cast<ptrdiff_t>(q.x);
    };
    if (detail::distance(0, dy) < detail::distance(0, dx)) {
        // Shallow: walk x upwards from the left end; the right end is excluded.
        const Coord2 s = dx > 0 ? p0 : p1;
        const Coord2 e = dx > 0 ? p1 : p0;
        simd::current().line(address(s), e.x - s.x, detail::distance(s.y, e.y), 4, e.y < s.y ? -stride : stride,
                             w);
    } else {
        // Steep, diagonals included: walk y downwards from the upper end; the
        // lower end is excluded, and equal ends draw nothing.
        const Coord2 s = dy > 0 ? p0 : p1;
        const Coord2 e = dy > 0 ? p1 : p0;
        simd::current().line(address(s), e.y - s.y, detail::distance(s.x, e.x), stride, e.x < s.x ? -4 : 4, w);
    }
}

inline void Draw::trapezoid(uint16_t top_y, uint16_t bottom_y, uint16_t left_top_x, uint16_t left_bottom_x,
                            uint16_t right_top_x, uint16_t right_bottom_x, Color color) const {
    detail::fill_trapezoid(*this, top_y, bottom_y, left_top_x, left_bottom_x, right_top_x, right_bottom_x,
                           simd::prepare(color));
}

inline void Draw::triangle(Triangle v, Color color) const {
    struct Vertex {
        uint16_t x, y;
    };
    const Vertex p[3] = {{v.x0, v.y0}, {v.x1, v.y1}, {v.x2, v.y2}};

    // Order by row. Ties are resolved exactly as listed, which decides the
    // traces written for triangles with equal rows.
    struct Order {
        int top, middle, bottom;
    };
    const uint16_t y0 = p[0].y, y1 = p[1].y, y2 = p[2].y;
    Order o;
    if (y0 < y1 && y0 < y2)
        o = y1 < y2 ? Order{0, 1, 2} : Order{0, 2, 1};
    else if (y1 < y0 && y1 < y2)
        o = y0 < y2 ? Order{1, 0, 2} : Order{1, 2, 0};
    else if (y0 == y1 && y0 < y2)
        o = Order{0, 1, 2};
    else if (y0 < y1)
        o = Order{2, 0, 1};
    else
        o = Order{2, 1, 0};
    const Vertex t = p[o.top], m = p[o.middle], b = p[o.bottom];

    // The one or two trapezoids, each as its six arguments.
    struct Part {
        uint16_t top_y, bottom_y, left_top_x, left_bottom_x, right_top_x, right_bottom_x;
    };
    Part parts[2];
    int count = 1;
    if (t.y == m.y) {
        // Flat top, also three vertices on one row: both edges end at bottom.
        if (m.x < t.x)
            parts[0] = Part{t.y, b.y, m.x, b.x, t.x, b.x};
        else
            parts[0] = Part{t.y, b.y, t.x, b.x, m.x, b.x};
    } else if (m.y == b.y) {
        // Flat bottom: both edges start at top.
        if (m.x < b.x)
            parts[0] = Part{t.y, m.y, t.x, m.x, t.x, b.x};
        else
            parts[0] = Part{t.y, m.y, t.x, b.x, t.x, m.x};
    } else {
        // Split the long edge top-bottom at the middle row; the quotient
        // truncates towards zero (64 bits: columns beyond the table's range
        // are rejected below, but only after this). The middle row is filled
        // by both halves.
        const int64_t offset = (static_cast<int64_t>(m.y) - t.y) * (static_cast<int64_t>(b.x) - t.x) /
                               (static_cast<int64_t>(b.y) - t.y);
        const uint16_t u = static_cast<uint16_t>(t.x + offset);
        count = 2;
        if (m.x < u) {
            parts[0] = Part{t.y, m.y, t.x, m.x, t.x, u};
            parts[1] = Part{m.y, b.y, m.x, b.x, u, b.x};
        } else {
            parts[0] = Part{t.y, m.y, t.x, u, t.x, m.x};
            parts[1] = Part{m.y, b.y, u, b.x, m.x, b.x};
        }
    }

    // The whole figure is checked before any trace: a triangle is drawn when
    // each of its trapezoids can be (every vertex is a corner of one), and
    // not at all otherwise.
    for (int i = 0; i < count; ++i) {
        const Part &q = parts[i];
        if (!detail::trapezoid_fits(*this, q.top_y, q.bottom_y, q.left_top_x, q.left_bottom_x, q.right_top_x,
                                    q.right_bottom_x))
            return;
    }
    const simd::Blender w = simd::prepare(color);
    for (int i = 0; i < count; ++i) {
        const Part &q = parts[i];
        detail::fill_trapezoid(*this, q.top_y, q.bottom_y, q.left_top_x, q.left_bottom_x, q.right_top_x,
                               q.right_bottom_x, w);
    }
}

inline void Draw::rect(Coord2 a, Coord2 b, Color c) const {
    const uint32_t width = tiliq_get_width(window);
    const uint32_t height = tiliq_get_height(window);
    // b is excluded from the fill, so it may lie on the width and height.
    if (static_cast<uint32_t>(a.x) > width || static_cast<uint32_t>(a.y) > height ||
        static_cast<uint32_t>(b.x) > width || static_cast<uint32_t>(b.y) > height)
        return;
    if (b.x <= a.x)
        return;
    if (b.y <= a.y)
        return;
    const size_t stride = tiliq_get_stride(window);
    simd::current().rect(detail::row_address(pixels, stride, a.x, a.y), stride, static_cast<uint32_t>(b.x - a.x),
                         static_cast<uint32_t>(b.y - a.y), simd::prepare(c));
}

inline void Draw::gradient(Coord2 a, Coord2 b, Color top_left, Color top_right, Color bottom_left,
                           Color bottom_right) const {
    const uint32_t width = tiliq_get_width(window);
    const uint32_t height = tiliq_get_height(window);
    if (!detail::inside(width, height, a.x, a.y) || !detail::inside(width, height, b.x, b.y) || a.x > b.x ||
        a.y > b.y)
        return;
    const int32_t columns = b.x - a.x;
    const int32_t rows = b.y - a.y;
    if (!detail::table_supports(columns, 255) || !detail::table_supports(rows, 255))
        return;

    // Weights 0..255 across the columns and down the rows.
    int16_t *column_weight = static_cast<int16_t *>(alloca((static_cast<size_t>(columns) + 1) * sizeof(int16_t)));
    int16_t *row_weight = static_cast<int16_t *>(alloca((static_cast<size_t>(rows) + 1) * sizeof(int16_t)));
    Helpers::bresenham(0, static_cast<uint16_t>(columns), 255, column_weight);
    Helpers::bresenham(0, static_cast<uint16_t>(rows), 255, row_weight);

    // Each row's edge colours, each pixel's horizontal mix and blend in the
    // routine, in one call.
    const size_t stride = tiliq_get_stride(window);
    simd::current().gradient(detail::row_address(pixels, stride, a.x, a.y), stride,
                             static_cast<uint32_t>(columns) + 1, static_cast<uint32_t>(rows) + 1,
                             simd::Corners{top_left, top_right, bottom_left, bottom_right}, column_weight,
                             row_weight);
}

inline void Draw::point(Coord2 p, Color c) const {
    if (detail::inside(tiliq_get_width(window), tiliq_get_height(window), p.x, p.y))
        blend(p.x, p.y, c);
}

} // namespace Tovi

#endif
