// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// The value types and the one blending rule, for single pixels and for runs.
#include <string.h>

#include <gtest/gtest.h>

#include "pixel_buffer.h"

namespace {

TEST(Types, FieldOrderAndLayout) {
    // r is the lowest byte of the little-endian word, a the highest: the
    // word is built from the bytes as they lie in memory, whatever the
    // processor's own byte order.
    const Tovi::Color color{0x11, 0x22, 0x33, 0x44};
    static_assert(sizeof(Tovi::Color) == 4, "four 8-bit channels");
    uint8_t bytes[4];
    memcpy(bytes, &color, sizeof bytes);
    const uint32_t word = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                          static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
    EXPECT_EQ(word, 0x44332211u);

    const Tovi::Triangle t{1, 2, 3, 4, 5, 6};
    EXPECT_EQ(t.x0, 1);
    EXPECT_EQ(t.y0, 2);
    EXPECT_EQ(t.x1, 3);
    EXPECT_EQ(t.y1, 4);
    EXPECT_EQ(t.x2, 5);
    EXPECT_EQ(t.y2, 6);

    const Tovi::Coord2 p{-3, 7};
    EXPECT_EQ(p.x, -3);
    EXPECT_EQ(p.y, 7);
}

struct BlendCase {
    const char *name;
    Tovi::Color color;
    Pixel before; // blue, green, red, fourth byte
    Pixel after;
};

const BlendCase kBlendCases[] = {
    {"translucent over black", {176, 11, 105, 64}, {0, 0, 0, 0}, {26, 2, 44, 255}},
    {"translucent over white", {176, 11, 105, 64}, {255, 255, 255, 255}, {217, 193, 235, 255}},
    {"translucent over colour", {176, 11, 105, 64}, {10, 20, 30, 0}, {33, 17, 66, 255}},
    {"opaque replaces", {0, 255, 0, 255}, {12, 34, 56, 78}, {0, 255, 0, 255}},
    {"alpha 0 keeps colour", {90, 80, 70, 0}, {1, 2, 3, 7}, {1, 2, 3, 255}},
    {"255 at alpha 1 over 0", {255, 255, 255, 1}, {0, 0, 0, 0}, {1, 1, 1, 255}},
    {"0 at alpha 254 over 255", {0, 0, 0, 254}, {255, 255, 255, 255}, {1, 1, 1, 255}},
    {"remainder dropped", {200, 200, 200, 128}, {100, 100, 100, 0}, {150, 150, 150, 255}},
    {"rule not symmetric", {100, 100, 100, 128}, {200, 200, 200, 0}, {149, 149, 149, 255}},
    {"channels kept apart", {255, 0, 0, 255}, {9, 9, 9, 9}, {0, 0, 255, 255}},
};

TEST(Blend, Cases) {
    for (const BlendCase &c : kBlendCases) {
        SCOPED_TRACE(c.name);
        // A padded stride and a pixel away from the origin catch addressing
        // that does not go through the window's stride.
        PixelBuffer window(4, 3, 8);
        window.set(2, 1, c.before);
        window.surface().blend(2, 1, c.color);
        EXPECT_EQ(window.pixel(2, 1), c.after);
        for (int32_t y = 0; y < 3; ++y) {
            for (int32_t x = 0; x < 4; ++x) {
                if (x != 2 || y != 1) {
                    EXPECT_EQ(window.pixel(x, y), (Pixel{0, 0, 0, 0})) << x << "," << y;
                }
            }
        }
        EXPECT_TRUE(window.padding_untouched());
    }
}

// The run routine that fills rectangles, trapezoids and triangles must stay
// bit-identical to blending pixel by pixel, for any start, length and colour.
TEST(Blend, RunMatchesSinglePixels) {
    const Tovi::Color colors[] = {{176, 11, 105, 64}, {0, 255, 0, 255}, {1, 2, 3, 0},
                                  {255, 255, 255, 1}, {0, 0, 0, 254},   {77, 128, 200, 129}};
    const int32_t width = 48;
    for (const Tovi::Color &color : colors) {
        for (int32_t first = 0; first < 8; ++first) {
            for (int32_t count = 0; first + count <= width; ++count) {
                PixelBuffer by_run(width, 1);
                PixelBuffer by_pixel(width, 1);
                for (int32_t x = 0; x < width; ++x) {
                    const Pixel old{uint8_t(x * 37), uint8_t(x * 91 + 5), uint8_t(255 - x * 13), uint8_t(x)};
                    by_run.set(x, 0, old);
                    by_pixel.set(x, 0, old);
                }
                Tovi::Surface run = by_run.surface();
                Tovi::simd::current().rect(run.pixels + 4 * first, 0, static_cast<uint32_t>(count), 1,
                                           Tovi::simd::prepare(color));
                for (int32_t x = first; x < first + count; ++x)
                    by_pixel.surface().blend(x, 0, color);
                ASSERT_EQ(by_run.bytes(), by_pixel.bytes())
                    << "first " << first << " count " << count << " alpha " << int(color.a);
            }
        }
    }
}

} // namespace
