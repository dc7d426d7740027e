/* SPDX-License-Identifier: MIT */
/* Copyright (c) 2026 the tiliq authors */
// The rasterizer's rules written out literally, one pixel at a time: every
// pixel is addressed afresh from the stride, its colour
// prepared again and divided by 255 with the plain operator. Nothing is
// hoisted and nothing is vectorised, so it serves as the model that the real
// operations are checked against (tests, fuzzing) and as the "literal form"
// that the benchmarks measure them against.
//
// It takes Tovi::Surface's calls over the same four fields, so that one piece
// of code (a figure, the demo scene) draws through either; it rejects exactly
// the figures that Tovi::Surface rejects and writes no trace. It shares no
// code with the rasterizer but the interpolation table and the value types.
#ifndef REFERENCE_LITERAL_DRAW_H
#define REFERENCE_LITERAL_DRAW_H

#include <stdint.h>

#include "Tovi/Helpers.hpp"
#include "Tovi/Types.hpp"

namespace Literal {

struct Canvas {
    uint8_t *pixels;
    uint32_t width, height, stride;

    // The edge and weight tables, shared by every canvas of the process: the
    // tallest trapezoid has 65536 rows. (One thread draws at a time.)
    static int16_t *table(int k) {
        static int16_t tables[2][65536];
        return tables[k];
    }

    void blend(int32_t x, int32_t y, Tovi::Color c) const {
        if (!usable())
            return;
        uint8_t *p = pixels + static_cast<uint64_t>(static_cast<uint32_t>(y)) * stride +
                     4u * static_cast<uint64_t>(static_cast<uint32_t>(x));
        const uint32_t a = c.a, ia = 255u - c.a;
        const uint32_t ob = p[0], og = p[1], orr = p[2];
        p[0] = static_cast<uint8_t>((c.b * a + ob * ia) / 255u);
        p[1] = static_cast<uint8_t>((c.g * a + og * ia) / 255u);
        p[2] = static_cast<uint8_t>((c.r * a + orr * ia) / 255u);
        p[3] = 255;
    }

    // Memory that may be addressed at all: pixels for a non-empty size, rows
    // at least as long as their pixels.
    bool usable() const {
        return (pixels != nullptr || width == 0 || height == 0) && uint64_t{stride} >= uint64_t{width} * 4;
    }

    bool inside(int32_t x, int32_t y) const {
        return usable() && static_cast<uint32_t>(x) < width && static_cast<uint32_t>(y) < height;
    }

    static int32_t distance(int32_t a, int32_t b) { return a < b ? b - a : a - b; }

    // The interpolation table stays exact while 2 * max(steps, change) fits int16.
    static bool table_supports(int32_t steps, int32_t change) {
        return 2 * (steps > change ? steps : change) <= INT16_MAX;
    }

    void line(Tovi::Coord2 p0, Tovi::Coord2 p1, Tovi::Color c) const {
        if (!inside(p0.x, p0.y) || !inside(p1.x, p1.y))
            return;
        const int32_t dx = p1.x - p0.x, dy = p1.y - p0.y;
        if (distance(0, dy) < distance(0, dx)) {
            const Tovi::Coord2 s = dx > 0 ? p0 : p1, e = dx > 0 ? p1 : p0;
            const int64_t ax = e.x - s.x, ay = distance(s.y, e.y);
            const int32_t sy = e.y < s.y ? -1 : 1;
            int64_t D = 2 * ay - ax;
            int32_t y = s.y;
            for (int32_t x = s.x; x < e.x; ++x) {
                blend(x, y, c);
                if (D > 0) {
                    y += sy;
                    D += 2 * (ay - ax);
                } else {
                    D += 2 * ay;
                }
            }
        } else {
            const Tovi::Coord2 s = dy > 0 ? p0 : p1, e = dy > 0 ? p1 : p0;
            const int64_t ay = e.y - s.y, ax = distance(s.x, e.x);
            const int32_t sx = e.x < s.x ? -1 : 1;
            int64_t D = 2 * ax - ay;
            int32_t x = s.x;
            for (int32_t y = s.y; y < e.y; ++y) {
                blend(x, y, c);
                if (D > 0) {
                    x += sx;
                    D += 2 * (ax - ay);
                } else {
                    D += 2 * ax;
                }
            }
        }
    }

    bool trapezoid_fits(uint16_t top_y, uint16_t bottom_y, uint16_t ltx, uint16_t lbx, uint16_t rtx,
                        uint16_t rbx) const {
        if (!usable() || top_y > bottom_y || bottom_y >= height)
            return false;
        for (uint16_t x : {ltx, lbx, rtx, rbx})
            if (x >= width || x > INT16_MAX)
                return false;
        const int32_t steps = bottom_y - top_y;
        return table_supports(steps, distance(ltx, lbx)) && table_supports(steps, distance(rtx, rbx));
    }

    // Rows are walked in 32 bits, the two edges taken row by row from full
    // tables of every row.
    void trapezoid(uint16_t top_y, uint16_t bottom_y, uint16_t ltx, uint16_t lbx, uint16_t rtx, uint16_t rbx,
                   Tovi::Color c) const {
        if (!trapezoid_fits(top_y, bottom_y, ltx, lbx, rtx, rbx))
            return;
        int16_t *scratch_left = table(0), *scratch_right = table(1);
        const uint16_t steps = static_cast<uint16_t>(bottom_y - top_y);
        Tovi::Helpers::bresenham(static_cast<int16_t>(ltx), steps, static_cast<int16_t>(lbx), scratch_left);
        Tovi::Helpers::bresenham(static_cast<int16_t>(rtx), steps, static_cast<int16_t>(rbx), scratch_right);
        for (int32_t i = 0; i <= steps; ++i)
            for (int32_t x = scratch_left[i]; x <= scratch_right[i]; ++x)
                blend(x, top_y + i, c);
    }

    // The one or two trapezoids a triangle is filled with, as six values each.
    struct Split {
        int count;
        uint16_t t[2][6];
    };

    static Split split(Tovi::Triangle v) {
        struct V {
            uint16_t x, y;
        };
        const V p[3] = {{v.x0, v.y0}, {v.x1, v.y1}, {v.x2, v.y2}};
        const uint16_t y0 = v.y0, y1 = v.y1, y2 = v.y2;
        int top, mid, bot;
        if (y0 < y1 && y0 < y2 && y1 < y2) {
            top = 0, mid = 1, bot = 2;
        } else if (y0 < y1 && y0 < y2) {
            top = 0, mid = 2, bot = 1;
        } else if (y1 < y0 && y1 < y2 && y0 < y2) {
            top = 1, mid = 0, bot = 2;
        } else if (y1 < y0 && y1 < y2) {
            top = 1, mid = 2, bot = 0;
        } else if (y0 == y1 && y0 < y2) {
            top = 0, mid = 1, bot = 2;
        } else if (y0 < y1) {
            top = 2, mid = 0, bot = 1;
        } else {
            top = 2, mid = 1, bot = 0;
        }
        const V t = p[top], m = p[mid], b = p[bot];
        if (t.y == m.y) {
            if (m.x < t.x)
                return Split{1, {{t.y, b.y, m.x, b.x, t.x, b.x}}};
            return Split{1, {{t.y, b.y, t.x, b.x, m.x, b.x}}};
        }
        if (m.y == b.y) {
            if (m.x < b.x)
                return Split{1, {{t.y, m.y, t.x, m.x, t.x, b.x}}};
            return Split{1, {{t.y, m.y, t.x, b.x, t.x, m.x}}};
        }
        // 64 bits: rows and columns up to 65535 multiply past int32.
        const int64_t q = (static_cast<int64_t>(m.y) - t.y) * (static_cast<int64_t>(b.x) - t.x) /
                          (static_cast<int64_t>(b.y) - t.y);
        const uint16_t u = static_cast<uint16_t>(t.x + q);
        if (m.x < u)
            return Split{2, {{t.y, m.y, t.x, m.x, t.x, u}, {m.y, b.y, m.x, b.x, u, b.x}}};
        return Split{2, {{t.y, m.y, t.x, u, t.x, m.x}, {m.y, b.y, u, b.x, m.x, b.x}}};
    }

    // A triangle is drawn only when every trapezoid it splits into can be.
    void triangle(Tovi::Triangle v, Tovi::Color c) const {
        for (const auto &q : {Tovi::Coord2{v.x0, v.y0}, Tovi::Coord2{v.x1, v.y1}, Tovi::Coord2{v.x2, v.y2}})
            if (!inside(q.x, q.y))
                return;
        const Split s = split(v);
        for (int k = 0; k < s.count; ++k)
            if (!trapezoid_fits(s.t[k][0], s.t[k][1], s.t[k][2], s.t[k][3], s.t[k][4], s.t[k][5]))
                return;
        for (int k = 0; k < s.count; ++k)
            trapezoid(s.t[k][0], s.t[k][1], s.t[k][2], s.t[k][3], s.t[k][4], s.t[k][5], c);
    }

    void rect(Tovi::Coord2 a, Tovi::Coord2 b, Tovi::Color c) const {
        if (!usable() || static_cast<uint32_t>(a.x) > width || static_cast<uint32_t>(a.y) > height ||
            static_cast<uint32_t>(b.x) > width || static_cast<uint32_t>(b.y) > height)
            return;
        for (int32_t y = a.y; y < b.y; ++y)
            for (int32_t x = a.x; x < b.x; ++x)
                blend(x, y, c);
    }

    static uint8_t mix(uint8_t from, uint8_t to, uint32_t weight) {
        return static_cast<uint8_t>((from * (255u - weight) + to * weight) / 255u);
    }

    void gradient(Tovi::Coord2 a, Tovi::Coord2 b, Tovi::Color tl, Tovi::Color tr, Tovi::Color bl,
                  Tovi::Color br) const {
        if (!inside(a.x, a.y) || !inside(b.x, b.y) || a.x > b.x || a.y > b.y)
            return;
        int16_t *scratch_columns = table(0), *scratch_rows = table(1);
        const int32_t columns = b.x - a.x, rows = b.y - a.y;
        if (!table_supports(columns, 255) || !table_supports(rows, 255))
            return;
        Tovi::Helpers::bresenham(0, static_cast<uint16_t>(columns), 255, scratch_columns);
        Tovi::Helpers::bresenham(0, static_cast<uint16_t>(rows), 255, scratch_rows);
        for (int32_t j = 0; j <= rows; ++j) {
            const uint32_t t = static_cast<uint8_t>(scratch_rows[j]);
            const Tovi::Color l{mix(tl.r, bl.r, t), mix(tl.g, bl.g, t), mix(tl.b, bl.b, t), mix(tl.a, bl.a, t)};
            const Tovi::Color r{mix(tr.r, br.r, t), mix(tr.g, br.g, t), mix(tr.b, br.b, t), mix(tr.a, br.a, t)};
            for (int32_t i = 0; i <= columns; ++i) {
                const uint32_t s = static_cast<uint8_t>(scratch_columns[i]);
                blend(a.x + i, a.y + j,
                      Tovi::Color{mix(l.r, r.r, s), mix(l.g, r.g, s), mix(l.b, r.b, s), mix(l.a, r.a, s)});
            }
        }
    }

    void point(Tovi::Coord2 p, Tovi::Color c) const {
        if (inside(p.x, p.y))
            blend(p.x, p.y, c);
    }
};

} // namespace Literal

#endif
