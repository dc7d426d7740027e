// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// Trapezoids and triangles: the rows they fill, and the traces that
// Tovi::Draw writes for them (through the same figures, traced_surface.h);
// the surface itself writes nothing.
#include <array>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pixel_buffer.h"
#include "stream_capture.h"
#include "traced_surface.h"

namespace {

struct Span {
    int32_t y, first, last; // one blend of every pixel first..last on row y
};

struct FigureCase {
    const char *name;
    uint32_t width, height;
    std::function<void(const TracedSurface &)> draw;
    std::string trace;
    std::vector<Span> spans;
    // Rows in this range that no span names are not checked; every other row
    // must hold exactly its spans' blends.
    int32_t loose_from = -1, loose_to = -1;
};

Tovi::Triangle tri(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1, uint16_t x2, uint16_t y2) {
    return Tovi::Triangle{x0, y0, x1, y1, x2, y2};
}

std::function<void(const TracedSurface &)> triangle(Tovi::Triangle t) {
    return [t](const TracedSurface &d) { d.triangle(t, kCountingColor); };
}

std::function<void(const TracedSurface &)> trapezoid(uint16_t ty, uint16_t by, uint16_t ltx, uint16_t lbx,
                                                     uint16_t rtx, uint16_t rbx) {
    return [=](const TracedSurface &d) { d.trapezoid(ty, by, ltx, lbx, rtx, rbx, kCountingColor); };
}

const std::vector<FigureCase> &figure_cases() {
    // A table laid out by hand, one case to a few lines.
    // clang-format off
    static const std::vector<FigureCase> cases = {
        {"demo triangle, general case", 330, 310, triangle(tri(200, 100, 240, 200, 320, 300)),
         "(100, 200, 200, 240, 200, 260)(200, 300, 240, 320, 260, 320)",
         {{100, 200, 200}, {101, 200, 201}, {200, 240, 260}, {200, 240, 260}, {300, 320, 320}},
         100, 300},
        {"flat top", 8, 6, triangle(tri(0, 0, 6, 0, 2, 4)), "(0, 4, 0, 2, 6, 2)",
         {{0, 0, 6}, {1, 0, 5}, {2, 1, 4}, {3, 1, 3}, {4, 2, 2}}},
        {"flat bottom", 8, 6, triangle(tri(2, 0, 0, 4, 6, 4)), "(0, 4, 2, 0, 2, 6)",
         {{0, 2, 2}, {1, 2, 3}, {2, 1, 4}, {3, 1, 5}, {4, 0, 6}}},
        {"middle row filled by both halves", 8, 8, triangle(tri(3, 0, 0, 3, 6, 6)),
         "(0, 3, 3, 0, 3, 4)(3, 6, 0, 6, 4, 6)",
         {{0, 3, 3}, {1, 2, 3}, {2, 1, 4}, {3, 0, 4}, {3, 1, 4}, {4, 3, 5}, {5, 5, 5}, {6, 6, 6}}},
        {"split column truncates towards zero", 10, 4, triangle(tri(5, 0, 9, 1, 0, 3)),
         "(0, 1, 5, 4, 5, 9)(1, 3, 4, 0, 9, 0)",
         {{0, 5, 7}, {1, 4, 9}, {1, 4, 9}, {2, 3, 6}, {3, 1, 2}}},
        {"flat top, vertices in order", 610, 410, triangle(tri(360, 300, 600, 300, 380, 400)),
         "(300, 400, 360, 380, 600, 380)", {{300, 360, 600}, {400, 380, 381}}, 301, 399},
        {"flat top, bottom vertex first", 610, 410, triangle(tri(380, 400, 360, 300, 600, 300)),
         "(300, 400, 360, 380, 600, 380)", {{300, 360, 600}, {400, 380, 381}}, 301, 399},
        {"flat top, right vertex first", 610, 410, triangle(tri(600, 300, 360, 300, 380, 400)),
         "(300, 400, 360, 380, 600, 380)", {{300, 360, 600}, {400, 380, 381}}, 301, 399},
        // Rows beyond 32767 are fine: only each trapezoid's own height and
        // edge widths are limited by the table.
        {"triangle far down a tall window", 1, 65535, triangle(tri(0, 40000, 0, 40004, 0, 40008)),
         "(40000, 40004, 0, 0, 0, 0)(40004, 40008, 0, 0, 0, 0)",
         {{40000, 0, 0}, {40001, 0, 0}, {40002, 0, 0}, {40003, 0, 0}, {40004, 0, 0}, {40004, 0, 0}, {40005, 0, 0},
          {40006, 0, 0}, {40007, 0, 0}, {40008, 0, 0}}},
        {"three vertices on one row", 32, 8, triangle(tri(10, 5, 20, 5, 30, 5)), "(5, 5, 20, 10, 30, 10)",
         {{5, 20, 30}}},
        {"demo trapezoid", 610, 410, trapezoid(300, 400, 360, 380, 600, 400), "(300, 400, 360, 380, 600, 400)",
         {{300, 360, 600}, {399, 380, 403}, {400, 380, 401}}, 301, 398},
        {"trapezoid with every row skipped", 8, 4, trapezoid(0, 2, 5, 5, 3, 3), "(0, 2, 5, 5, 3, 3)", {}},
        {"trapezoid of one row", 8, 4, trapezoid(2, 2, 1, 1, 4, 4), "(2, 2, 1, 1, 4, 4)", {{2, 1, 4}}},
        {"one row keeps each edge's larger column", 8, 4, trapezoid(2, 2, 1, 3, 6, 4), "(2, 2, 1, 3, 6, 4)",
         {{2, 3, 6}}},
        {"trapezoid touching the last pixel", 8, 4, trapezoid(1, 3, 6, 7, 7, 7), "(1, 3, 6, 7, 7, 7)",
         {{1, 6, 7}, {2, 6, 7}, {3, 7, 7}}},
    };
    // clang-format on
    return cases;
}

TEST(Fill, TracesAndSpans) {
    for (const FigureCase &c : figure_cases()) {
        SCOPED_TRACE(c.name);
        PixelBuffer window(c.width, c.height, 12), untraced(c.width, c.height, 12);
        StreamCapture capture(stdout);
        c.draw(TracedSurface{window.surface()});
        EXPECT_EQ(capture.finish(), c.trace);
        StreamCapture silence(stdout);
        c.draw(TracedSurface{untraced.surface(), false});
        EXPECT_EQ(silence.finish(), "") << "the surface wrote";
        EXPECT_EQ(untraced.bytes(), window.bytes());

        std::map<int32_t, std::vector<int>> expected; // row -> blends per column
        for (const Span &s : c.spans) {
            std::vector<int> &row = expected[s.y];
            row.resize(c.width);
            for (int32_t x = s.first; x <= s.last; ++x)
                ++row[x];
        }
        for (int32_t y = 0; y < int32_t(c.height); ++y) {
            const bool listed = expected.count(y) != 0;
            if (!listed && y >= c.loose_from && y <= c.loose_to)
                continue;
            for (int32_t x = 0; x < int32_t(c.width); ++x) {
                const int want = listed ? expected[y][x] : 0;
                ASSERT_EQ(blend_count(window.pixel(x, y)), want) << "pixel " << x << "," << y;
            }
        }
        EXPECT_TRUE(window.padding_untouched());
    }
}

// The traces are written without a line break and without flushing, so
// consecutive figures run together on one line of buffered output.
TEST(Fill, TraceIsNotFlushed) {
    PixelBuffer window(330, 310);
    StreamCapture capture(stdout);
    const TracedSurface traced{window.surface()};
    traced.trapezoid(0, 2, 5, 5, 3, 3, kCountingColor);
    traced.triangle(tri(200, 100, 240, 200, 320, 300), kCountingColor);
    EXPECT_EQ(capture.written(), "");
    EXPECT_EQ(capture.finish(), "(0, 2, 5, 5, 3, 3)(100, 200, 200, 240, 200, 260)(200, 300, 240, 320, 260, 320)");
}

} // namespace

namespace {

// With three different rows every vertex order must give the same traces and
// the same pixels; this walks every row of the ordering rules.
TEST(Fill, TriangleVertexOrderDoesNotMatter) {
    struct V {
        uint16_t x, y;
    };
    const std::vector<std::array<V, 3>> triangles = {
        {{{3, 0}, {0, 3}, {6, 6}}}, {{{5, 0}, {9, 1}, {0, 3}}}, {{{1, 9}, {12, 2}, {7, 14}}}};
    const int orders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (const auto &v : triangles) {
        std::string first_trace;
        std::vector<uint8_t> first_pixels;
        for (const auto &o : orders) {
            SCOPED_TRACE(testing::Message()
                         << "vertex order " << o[0] << o[1] << o[2] << " of " << v[0].x << "," << v[0].y);
            PixelBuffer window(16, 16);
            StreamCapture capture(stdout);
            const TracedSurface traced{window.surface()};
            traced.triangle(tri(v[o[0]].x, v[o[0]].y, v[o[1]].x, v[o[1]].y, v[o[2]].x, v[o[2]].y), kCountingColor);
            const std::string trace = capture.finish();
            if (first_trace.empty()) {
                first_trace = trace;
                first_pixels = window.bytes();
                continue;
            }
            EXPECT_EQ(trace, first_trace);
            EXPECT_EQ(window.bytes(), first_pixels);
        }
    }
}

} // namespace
