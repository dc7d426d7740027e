// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// Lines: which pixels, how often, and which lines are dropped.
#include <stdlib.h>

#include <set>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "demo_scene.h"
#include "pixel_buffer.h"

namespace {

using PixelSet = std::set<std::pair<int32_t, int32_t>>;

// Every pixel the counting colour reached; fails on any pixel blended more
// than once.
PixelSet drawn_once(const PixelBuffer &window) {
    PixelSet drawn;
    for (int32_t y = 0; y < int32_t(window.height()); ++y) {
        for (int32_t x = 0; x < int32_t(window.width()); ++x) {
            const int count = blend_count(window.pixel(x, y));
            EXPECT_TRUE(count == 0 || count == 1) << "pixel " << x << "," << y << " blended " << count;
            if (count != 0)
                drawn.insert({x, y});
        }
    }
    return drawn;
}

struct LineCase {
    const char *name;
    Tovi::Coord2 p0, p1;
    PixelSet pixels;
};

const LineCase kLineCases[] = {
    {"shallow", {0, 0}, {4, 2}, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
    {"shallow, minor step late", {0, 0}, {3, 1}, {{0, 0}, {1, 0}, {2, 1}}},
    {"diagonal", {0, 0}, {3, 3}, {{0, 0}, {1, 1}, {2, 2}}},
    {"rising diagonal", {0, 4}, {4, 0}, {{4, 0}, {3, 1}, {2, 2}, {1, 3}}},
    {"vertical upwards", {2, 5}, {2, 1}, {{2, 1}, {2, 2}, {2, 3}, {2, 4}}},
    {"horizontal leftwards", {5, 3}, {1, 3}, {{1, 3}, {2, 3}, {3, 3}, {4, 3}}},
    {"steep", {0, 0}, {2, 7}, {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {2, 6}}},
    {"steep leftwards", {7, 0}, {5, 7}, {{7, 0}, {7, 1}, {6, 2}, {6, 3}, {6, 4}, {6, 5}, {5, 6}}},
    {"equal ends", {1, 1}, {1, 1}, {}},
    {"last pixel of the window as excluded end", {7, 7}, {7, 3}, {{7, 3}, {7, 4}, {7, 5}, {7, 6}}},
    {"end at the width", {0, 0}, {8, 2}, {}},
    {"end at the height", {0, 0}, {2, 8}, {}},
    {"negative x", {-1, 0}, {4, 2}, {}},
    {"negative y", {0, 0}, {4, -2}, {}},
};

// Each line is drawn in both directions: the set of pixels must not depend
// on which end comes first, and every pixel is blended exactly once.
TEST(Line, PixelLists) {
    for (const LineCase &c : kLineCases) {
        for (bool reversed : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (reversed ? ", reversed" : ""));
            PixelBuffer window(8, 8, 4);
            const Tovi::Coord2 a = reversed ? c.p1 : c.p0;
            const Tovi::Coord2 b = reversed ? c.p0 : c.p1;
            window.surface().line(a, b, kCountingColor);
            EXPECT_EQ(drawn_once(window), c.pixels);
            EXPECT_TRUE(window.padding_untouched());
        }
    }
}

// The demo's lines in an 800 x 480 window: max(|dx|, |dy|) pixels each, the
// end lower along the major axis drawn, the other not, in either direction.
TEST(Line, DemoSizes) {
    std::vector<std::pair<Tovi::Coord2, Tovi::Coord2>> lines;
    for (const auto &line : demo::kLines)
        lines.push_back({line[0], line[1]});
    lines.push_back({{0, 0}, {799, 479}});
    for (const auto &line : lines) {
        const Tovi::Coord2 p0 = line.first, p1 = line.second;
        SCOPED_TRACE(testing::Message() << p0.x << "," << p0.y << " to " << p1.x << "," << p1.y);
        const int32_t dx = abs(p1.x - p0.x), dy = abs(p1.y - p0.y);
        const bool steep = dy >= dx;
        const Tovi::Coord2 low = steep ? (p0.y < p1.y ? p0 : p1) : (p0.x < p1.x ? p0 : p1);
        const Tovi::Coord2 high = steep ? (p0.y < p1.y ? p1 : p0) : (p0.x < p1.x ? p1 : p0);

        PixelBuffer forward(800, 480);
        forward.surface().line(p0, p1, kCountingColor);
        const PixelSet drawn = drawn_once(forward);
        EXPECT_EQ(drawn.size(), size_t(steep ? dy : dx));
        EXPECT_EQ(drawn.count({low.x, low.y}), 1u);
        EXPECT_EQ(drawn.count({high.x, high.y}), 0u);

        PixelBuffer backward(800, 480);
        backward.surface().line(p1, p0, kCountingColor);
        EXPECT_EQ(drawn_once(backward), drawn);
    }
}

TEST(Line, TranslucentTwiceBlendsEachPixelTwice) {
    PixelBuffer window(800, 480);
    window.surface().line({100, 300}, {469, 250}, kCountingColor);
    window.surface().line({100, 300}, {469, 250}, kCountingColor);
    int twice = 0;
    for (int32_t y = 0; y < 480; ++y) {
        for (int32_t x = 0; x < 800; ++x) {
            const int count = blend_count(window.pixel(x, y));
            ASSERT_TRUE(count == 0 || count == 2) << x << "," << y;
            twice += count == 2;
        }
    }
    EXPECT_EQ(twice, 369);
}

TEST(Line, RejectedInTheDemoWindow) {
    const std::pair<Tovi::Coord2, Tovi::Coord2> lines[] = {
        {{0, 0}, {800, 10}}, {{800, 10}, {0, 0}}, {{10, 480}, {0, 0}},  {{0, 0}, {10, 480}},
        {{-1, 5}, {10, 10}}, {{10, 10}, {5, -1}}, {{0, 0}, {799, 480}},
    };
    for (const auto &line : lines) {
        PixelBuffer window(800, 480);
        window.surface().line(line.first, line.second, kCountingColor);
        EXPECT_TRUE(drawn_once(window).empty())
            << line.first.x << "," << line.first.y << " to " << line.second.x << "," << line.second.y;
    }
}

// A surface of no size (what a null window gives Draw): every line fails
// its bounds check.
TEST(Line, EmptySurfaceDrawsNothing) {
    PixelBuffer window(8, 8);
    const Tovi::Surface draw{window.surface().pixels, 0, 0, 0};
    draw.line({0, 0}, {4, 2}, kCountingColor);
    EXPECT_TRUE(drawn_once(window).empty());
}

} // namespace
