// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// Drawing into any pixels: a surface is memory the caller describes (the
// first byte, the size and the row stride) and the rasterizer's operations
// on it. Every pixel any operation changes goes through one blending rule
// (Tovi/Blend.hpp); each filled figure and each line is one call to the
// routines that Tovi/simd/Dispatch.hpp picks. Nothing is allocated on the
// heap, there is no floating point and nothing is written to any stream.
// This header needs no window library: Tovi/Draw.hpp is the adapter that
// draws into a tiliq window through it.
#ifndef TOVI_SURFACE_HPP
#define TOVI_SURFACE_HPP

#include <alloca.h>
#include <stddef.h>
#include <stdint.h>

#include "Tovi/Blend.hpp"
#include "Tovi/Helpers.hpp"
#include "Tovi/Types.hpp"
#include "Tovi/simd/Dispatch.hpp"

namespace Tovi {

// Borrows width x height pixels of four bytes each (blue, green, red, a
// fourth byte the operations set to 255), rows stride bytes apart: pixel
// (x, y) starts at byte y * stride + 4 * x. A plain record: fill it, copy it
// freely; it is valid as long as the memory is. A surface whose stride is
// smaller than width * 4, or whose pixels are null while width and height
// are not zero, draws nothing at all.
struct Surface {
    uint8_t *pixels;
    uint32_t width;
    uint32_t height;
    uint32_t stride; // bytes from one row to the next

    // Blends color into pixel (x, y), which the caller guarantees is inside
    // the surface. Per colour byte: (channel * a + old * (255 - a)) / 255,
    // remainder dropped; the fourth byte becomes 255. So a = 255 gives the
    // colour exactly, a = 0 only sets the fourth byte, and the rule is not
    // symmetric: 200 at a = 128 over 100 gives 150, 100 over 200 gives 149.
    void blend(int32_t x, int32_t y, Color color) const;

    // One-pixel-wide line. The end with the larger coordinate along the
    // major axis is not drawn, so max(|dx|, |dy|) pixels are blended, each
    // once. Either end outside the surface: nothing is drawn.
    void line(Coord2 p0, Coord2 p1, Color color) const;

    // Fills rows top_y to bottom_y between a left and a right edge, each given
    // by its column on the first and on the last row; a row whose left column
    // passes its right one is skipped. A corner outside the surface, top_y >
    // bottom_y, or an edge too long for the interpolation table: nothing is
    // drawn.
    void trapezoid(uint16_t top_y, uint16_t bottom_y, uint16_t left_top_x, uint16_t left_bottom_x,
                   uint16_t right_top_x, uint16_t right_bottom_x, Color color) const;

    // Fills a triangle given in any vertex order as one or two trapezoids; a
    // row shared by two trapezoids is blended by both. When one of those
    // trapezoids could not be drawn (a vertex outside the surface, an edge
    // too long for the interpolation table), nothing is drawn.
    void triangle(Triangle vertices, Color color) const;

    // Fills columns a.x to b.x - 1 and rows a.y to b.y - 1. Draws nothing when
    // a corner lies beyond the surface (b may equal width and height) or when
    // b is not below and right of a.
    void rect(Coord2 a, Coord2 b, Color c) const;

    // Fills columns a.x to b.x and rows a.y to b.y (both corners included),
    // interpolating the four corner colours, alpha included: vertically once
    // per row, then horizontally per pixel, with weights 0..255 from the
    // interpolation table. Draws nothing when a corner is outside the
    // surface, when a.x > b.x or a.y > b.y, or when the area is too large for
    // the table.
    void gradient(Coord2 a, Coord2 b, Color top_left, Color top_right, Color bottom_left,
                  Color bottom_right) const;

    // Blends c into (p.x, p.y) when that point is inside the surface.
    void point(Coord2 p, Color c) const;
};

namespace detail {

// Whether a surface describes memory the operations may address at all.
inline bool usable(const Surface &s) {
    return (s.pixels != nullptr || s.width == 0 || s.height == 0) &&
           s.stride >= static_cast<uint64_t>(s.width) * 4u;
}

inline uint8_t *row_address(uint8_t *pixels, size_t stride, int32_t x, int32_t y) {
    return pixels + static_cast<uint64_t>(static_cast<uint32_t>(y)) * stride +
           4u * static_cast<uint64_t>(static_cast<uint32_t>(x));
}

// Compared unsigned, so negative coordinates are outside.
inline bool inside(const Surface &s, int32_t x, int32_t y) {
    return static_cast<uint32_t>(x) < s.width && static_cast<uint32_t>(y) < s.height;
}

inline int32_t distance(int32_t from, int32_t to) {
    return from < to ? to - from : from - to;
}

// The interpolation table is exact while 2 * max(steps, |change|) fits int16.
inline bool table_supports(int32_t steps, int32_t change) {
    const int32_t larger = steps > change ? steps : change;
    return 2 * larger <= INT16_MAX;
}

// A trapezoid's six values, in the order of Surface::trapezoid's arguments:
// its top and bottom row, then the left edge's and the right edge's column
// on each.
struct Corners6 {
    uint16_t values[6];
};

inline bool trapezoid_fits(const Surface &s, const Corners6 &t) {
    const uint16_t top_y = t.values[0], bottom_y = t.values[1];
    if (!usable(s) || top_y > bottom_y || bottom_y >= s.height)
        return false;
    for (int i = 2; i < 6; ++i) {
        if (t.values[i] >= s.width || t.values[i] > INT16_MAX)
            return false;
    }
    const int32_t steps = bottom_y - top_y;
    return table_supports(steps, distance(t.values[2], t.values[3])) &&
           table_supports(steps, distance(t.values[4], t.values[5]));
}

// What a trapezoid reports before it is checked and filled: Draw writes its
// trace to standard output; a surface passes none.
using Trace = void (*)(const Corners6 &);

// Trace, check and fill of one trapezoid with an already prepared colour.
// Out of line on every compiler: its tables are sized by the row count on
// this frame, so they are freed when it returns, not at the end of a caller
// that draws two (an inlined alloca lives as long as its caller's frame).
__attribute__((noinline)) inline void fill_trapezoid(const Surface &s, const Corners6 &t, const simd::Blender &w,
                                                     Trace trace) {
    // A trace is written even when the figure is rejected.
    if (trace)
        trace(t);
    if (!trapezoid_fits(s, t))
        return;

    const uint16_t top_y = t.values[0];
    const uint16_t steps = static_cast<uint16_t>(t.values[1] - top_y);
    const size_t entries = static_cast<size_t>(steps) + 1;
    int16_t *left = static_cast<int16_t *>(alloca(entries * sizeof(int16_t)));
    int16_t *right = static_cast<int16_t *>(alloca(entries * sizeof(int16_t)));
    Helpers::bresenham(static_cast<int16_t>(t.values[2]), steps, static_cast<int16_t>(t.values[3]), left);
    Helpers::bresenham(static_cast<int16_t>(t.values[4]), steps, static_cast<int16_t>(t.values[5]), right);

    // One call for the whole figure; the routine steps the row address by
    // the stride.
    simd::current().trapezoid(row_address(s.pixels, s.stride, 0, top_y), s.stride, left, right,
                              static_cast<uint32_t>(entries), w);
}

// The one or two trapezoids a triangle is filled with; gives their number.
inline int split_triangle(Triangle v, Corners6 (&parts)[2]) {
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

    if (t.y == m.y) {
        // Flat top, also three vertices on one row: both edges end at bottom.
        if (m.x < t.x)
            parts[0] = Corners6{{t.y, b.y, m.x, b.x, t.x, b.x}};
        else
            parts[0] = Corners6{{t.y, b.y, t.x, b.x, m.x, b.x}};
        return 1;
    }
    if (m.y == b.y) {
        // Flat bottom: both edges start at top.
        if (m.x < b.x)
            parts[0] = Corners6{{t.y, m.y, t.x, m.x, t.x, b.x}};
        else
            parts[0] = Corners6{{t.y, m.y, t.x, b.x, t.x, m.x}};
        return 1;
    }
    // Split the long edge top-bottom at the middle row; the quotient
    // truncates towards zero (64 bits: columns beyond the table's range are
    // rejected by the check, but only after this). The middle row is filled
    // by both halves.
    const int64_t offset = (static_cast<int64_t>(m.y) - t.y) * (static_cast<int64_t>(b.x) - t.x) /
                           (static_cast<int64_t>(b.y) - t.y);
    const uint16_t u = static_cast<uint16_t>(t.x + offset);
    if (m.x < u) {
        parts[0] = Corners6{{t.y, m.y, t.x, m.x, t.x, u}};
        parts[1] = Corners6{{m.y, b.y, m.x, b.x, u, b.x}};
    } else {
        parts[0] = Corners6{{t.y, m.y, t.x, u, t.x, m.x}};
        parts[1] = Corners6{{m.y, b.y, u, b.x, m.x, b.x}};
    }
    return 2;
}

// The whole figure is checked before any trace: a triangle is drawn when
// each of its trapezoids can be (every vertex is a corner of one), and not at
// all otherwise.
inline void fill_triangle(const Surface &s, Triangle v, Color color, Trace trace) {
    Corners6 parts[2];
    const int count = split_triangle(v, parts);
    for (int i = 0; i < count; ++i) {
        if (!trapezoid_fits(s, parts[i]))
            return;
    }
    const simd::Blender w = simd::prepare(color);
    for (int i = 0; i < count; ++i)
        fill_trapezoid(s, parts[i], w, trace);
}

} // namespace detail

inline void Surface::blend(int32_t x, int32_t y, Color color) const {
    if (detail::usable(*this))
        simd::blend_pixel(detail::row_address(pixels, stride, x, y), simd::prepare(color));
}

inline void Surface::line(Coord2 p0, Coord2 p1, Color color) const {
    if (!detail::usable(*this) || !detail::inside(*this, p0.x, p0.y) || !detail::inside(*this, p1.x, p1.y))
        return;

    // The colour and the stride are fixed for the whole line; the address
    // moves one pixel along the major axis per step, one row or column
    // across it when the walk says so.
    const simd::Blender w = simd::prepare(color);
    const ptrdiff_t step = static_cast<ptrdiff_t>(stride);
    const int32_t dx = p1.x - p0.x;
    const int32_t dy = p1.y - p0.y;
    const auto address = [&](Coord2 q) {
        return pixels + static_cast<ptrdiff_t>(q.y) * step + 4 * static_cast<ptrdiff_t>(q.x);
    };
    if (detail::distance(0, dy) < detail::distance(0, dx)) {
        // Shallow: walk x upwards from the left end; the right end is excluded.
        const Coord2 s = dx > 0 ? p0 : p1;
        const Coord2 e = dx > 0 ? p1 : p0;
        simd::current().line(address(s), e.x - s.x, detail::distance(s.y, e.y), 4, e.y < s.y ? -step : step, w);
    } else {
        // Steep, diagonals included: walk y downwards from the upper end; the
        // lower end is excluded, and equal ends draw nothing.
        const Coord2 s = dy > 0 ? p0 : p1;
        const Coord2 e = dy > 0 ? p1 : p0;
        simd::current().line(address(s), e.y - s.y, detail::distance(s.x, e.x), step, e.x < s.x ? -4 : 4, w);
    }
}

inline void Surface::trapezoid(uint16_t top_y, uint16_t bottom_y, uint16_t left_top_x, uint16_t left_bottom_x,
                               uint16_t right_top_x, uint16_t right_bottom_x, Color color) const {
    detail::fill_trapezoid(*this, {{top_y, bottom_y, left_top_x, left_bottom_x, right_top_x, right_bottom_x}},
                           simd::prepare(color), nullptr);
}

inline void Surface::triangle(Triangle v, Color color) const {
    detail::fill_triangle(*this, v, color, nullptr);
}

inline void Surface::rect(Coord2 a, Coord2 b, Color c) const {
    // b is excluded from the fill, so it may lie on the width and height.
    if (!detail::usable(*this) || static_cast<uint32_t>(a.x) > width || static_cast<uint32_t>(a.y) > height ||
        static_cast<uint32_t>(b.x) > width || static_cast<uint32_t>(b.y) > height)
        return;
    if (b.x <= a.x)
        return;
    if (b.y <= a.y)
        return;
    simd::current().rect(detail::row_address(pixels, stride, a.x, a.y), stride, static_cast<uint32_t>(b.x - a.x),
                         static_cast<uint32_t>(b.y - a.y), simd::prepare(c));
}

inline void Surface::gradient(Coord2 a, Coord2 b, Color top_left, Color top_right, Color bottom_left,
                              Color bottom_right) const {
    if (!detail::usable(*this) || !detail::inside(*this, a.x, a.y) || !detail::inside(*this, b.x, b.y) ||
        a.x > b.x || a.y > b.y)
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
    simd::current().gradient(detail::row_address(pixels, stride, a.x, a.y), stride,
                             static_cast<uint32_t>(columns) + 1, static_cast<uint32_t>(rows) + 1,
                             simd::Corners{top_left, top_right, bottom_left, bottom_right}, column_weight,
                             row_weight);
}

inline void Surface::point(Coord2 p, Color c) const {
    if (detail::inside(*this, p.x, p.y))
        blend(p.x, p.y, c);
}

} // namespace Tovi

#endif
