// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// Rectangles, gradients and points.
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "pixel_buffer.h"

namespace {

// Each channel becomes (colour * alpha + old * (255 - alpha)) / 255 with the remainder dropped.
// Red over black is 176 * 64 / 255 = 44, and over white (11264 + 255 * 191) / 255 = 235.
const Tovi::Color kTranslucent{176, 11, 105, 64};
const Tovi::Color kRed{255, 0, 0, 255};
const Tovi::Color kBlue{0, 0, 255, 255};
// Alpha 0 leaves the colour bytes alone but still sets the fourth byte to 255, so a covered pixel
// can be told from an untouched one.
const Tovi::Color kClear{0, 0, 0, 0};

struct Expect {
    int32_t x, y;
    // Bytes as they lie in the window: blue, green, red, fourth byte. The colour {10, 20, 30, 255}
    // is therefore expected as {30, 20, 10, 255}.
    Pixel value;
};

struct AreaCase {
    const char *name;
    uint32_t width, height;
    Pixel background;
    std::function<void(const Tovi::Surface &)> draw;
    std::vector<Expect> expect; // empty: the figure draws nothing at all
};

// The table is built on the first call and lives until the program ends, so the reference stays
// valid. In rectangles corner b is excluded, while gradients include it. A figure that reaches
// outside the window is dropped whole rather than clipped: a rect to column 11 of a window 10 wide
// leaves even the columns inside unchanged.
const std::vector<AreaCase> &area_cases() {
    static const Pixel black{0, 0, 0, 0};
    static const Pixel white{255, 255, 255, 255};
    // A table laid out by hand, one case to a few lines.
    // clang-format off
    static const std::vector<AreaCase> cases = {
        {"rect, corner b excluded", 10, 8, black,
         [](const Tovi::Surface &d) { d.rect({2, 3}, {5, 6}, kTranslucent); },
         {{2, 3, {26, 2, 44, 255}}, {4, 5, {26, 2, 44, 255}}, {5, 5, black}, {4, 6, black}, {1, 3, black},
          {2, 2, black}}},
        {"rect over white", 10, 8, white, [](const Tovi::Surface &d) { d.rect({0, 0}, {1, 1}, kTranslucent); },
         {{0, 0, {217, 193, 235, 255}}, {1, 0, white}, {0, 1, white}}},
        {"rect up to width and height", 10, 8, black,
         [](const Tovi::Surface &d) { d.rect({0, 0}, {10, 8}, kTranslucent); },
         {{0, 0, {26, 2, 44, 255}}, {9, 7, {26, 2, 44, 255}}, {9, 0, {26, 2, 44, 255}}}},
        {"rect with b equal to a", 10, 8, black, [](const Tovi::Surface &d) { d.rect({3, 3}, {3, 3}, kRed); }, {}},
        {"rect one column beyond", 10, 8, black, [](const Tovi::Surface &d) { d.rect({0, 0}, {11, 8}, kRed); }, {}},
        {"rect one row beyond", 10, 8, black, [](const Tovi::Surface &d) { d.rect({0, 0}, {10, 9}, kRed); }, {}},
        {"rect with b left of a", 10, 8, black, [](const Tovi::Surface &d) { d.rect({6, 2}, {3, 5}, kRed); }, {}},
        {"rect with b above a", 10, 8, black, [](const Tovi::Surface &d) { d.rect({2, 6}, {5, 3}, kRed); }, {}},
        {"rect from a negative column", 10, 8, black, [](const Tovi::Surface &d) { d.rect({-1, 0}, {4, 4}, kRed); },
         {}},
        {"point at the last pixel", 10, 8, black,
         [](const Tovi::Surface &d) { d.point({9, 7}, {10, 20, 30, 255}); }, {{9, 7, {30, 20, 10, 255}}}},
        {"point at the width", 10, 8, black, [](const Tovi::Surface &d) { d.point({10, 0}, kRed); }, {}},
        {"point at the height", 10, 8, black, [](const Tovi::Surface &d) { d.point({0, 8}, kRed); }, {}},
        {"point at a negative column", 10, 8, black, [](const Tovi::Surface &d) { d.point({-1, 0}, kRed); }, {}},
        {"demo gradient corners", 610, 410, Pixel{185, 2, 91, 0},
         [](const Tovi::Surface &d) { d.gradient({200, 200}, {600, 400}, kRed, kBlue, kClear, kRed); },
         {{200, 200, {0, 0, 255, 255}},
          {600, 400, {0, 0, 255, 255}},
          {600, 200, {255, 0, 0, 255}},
          {200, 400, {185, 2, 91, 255}},
          {199, 200, {185, 2, 91, 0}},
          {601, 400, {185, 2, 91, 0}},
          {600, 401, {185, 2, 91, 0}},
          {600, 199, {185, 2, 91, 0}}}},
        {"gradient one row high uses the bottom colours", 300, 4, black,
         [](const Tovi::Surface &d) {
             // The colours are given as top left, top right, bottom left, bottom right. With both
             // corners in row 2 the red and blue of the top never show, and the row runs from {10,
             // 20, 30} at column 0 to {200, 100, 50} at column 255.
             d.gradient({0, 2}, {255, 2}, kRed, kBlue, {10, 20, 30, 255}, {200, 100, 50, 255});
         },
         {{0, 2, {30, 20, 10, 255}}, {255, 2, {50, 100, 200, 255}}, {0, 1, black}, {0, 3, black}}},
        {"gradient one column wide uses the right colours", 6, 300, black,
         [](const Tovi::Surface &d) {
             // Both corners share column 3, so the left colours, all 99, must not show. The column
             // runs from the top right colour in row 0 to the bottom right one in row 255.
             d.gradient({3, 0}, {3, 255}, {99, 99, 99, 255}, {1, 2, 3, 255}, {99, 99, 99, 255},
                        {200, 150, 100, 255});
         },
         {{3, 0, {3, 2, 1, 255}}, {3, 255, {100, 150, 200, 255}}, {2, 0, black}, {4, 255, black}}},
        {"one-pixel gradient is the bottom right colour", 8, 8, black,
         [](const Tovi::Surface &d) { d.gradient({4, 4}, {4, 4}, kRed, kRed, kBlue, {80, 70, 60, 255}); },
         {{4, 4, {60, 70, 80, 255}}}},
        {"short gradient starts at weight 1", 4, 110, black,
         [](const Tovi::Surface &d) {
             // Over 100 steps the first row is not the pure start colour: black to white gives 1
             // in row 0 and exactly 255 in row 100. The gradients over 255 steps above do start
             // exactly at their first colour.
             d.gradient({1, 0}, {1, 100}, kRed, {0, 0, 0, 255}, kRed, {255, 255, 255, 255});
         },
         {{1, 0, {1, 1, 1, 255}}, {1, 100, {255, 255, 255, 255}}}},
        {"gradient corner outside", 10, 8, black,
         [](const Tovi::Surface &d) { d.gradient({0, 0}, {10, 7}, kRed, kRed, kRed, kRed); }, {}},
        {"gradient corners out of order", 10, 8, black,
         [](const Tovi::Surface &d) { d.gradient({5, 0}, {4, 7}, kRed, kRed, kRed, kRed); }, {}},
    };
    // clang-format on
    return cases;
}

TEST(Area, Pixels) {
    for (const AreaCase &c : area_cases()) {
        SCOPED_TRACE(c.name);
        PixelBuffer window(c.width, c.height, 8);
        window.fill(c.background);
        // Copied after the fill and before the drawing, as the reference for figures that must
        // leave no trace.
        const std::vector<uint8_t> before = window.bytes();
        c.draw(window.surface());
        // An empty list asks for more than the others do: the whole buffer has to stay the same,
        // not just chosen pixels. The loop below then has nothing to check.
        if (c.expect.empty()) {
            EXPECT_EQ(window.bytes(), before) << "drew something";
        }
        for (const Expect &e : c.expect)
            EXPECT_EQ(window.pixel(e.x, e.y), e.value) << "pixel " << e.x << "," << e.y;
        // A figure that touches the last column, such as the rect to width and height, would spill
        // into the row's padding if it ran one pixel too far.
        EXPECT_TRUE(window.padding_untouched());
    }
}

// Colour bytes kept, fourth byte set, over the whole area and nowhere else.
TEST(Area, TransparentGradientOnlySetsTheFourthByte) {
    PixelBuffer window(12, 10);
    for (int32_t y = 0; y < 10; ++y) {
        // Each position gets its own colour, so a pixel moved or copied from elsewhere shows up.
        // The products reach at most 11 * 9 = 99 and fit a byte, and the 7 differs from the 255
        // that the gradient writes.
        for (int32_t x = 0; x < 12; ++x)
            window.set(x, y, Pixel{uint8_t(x), uint8_t(y), uint8_t(x * y), 7});
    }
    // All four alphas are 0 but three of the colours are not, so any colour that leaked into the
    // blend would change the bytes.
    window.surface().gradient({2, 3}, {9, 8}, kClear, {9, 9, 9, 0}, {200, 0, 0, 0}, {1, 2, 3, 0});
    for (int32_t y = 0; y < 10; ++y) {
        for (int32_t x = 0; x < 12; ++x) {
            // Both corners count as inside, which makes 8 columns by 6 rows.
            const bool inside = x >= 2 && x <= 9 && y >= 3 && y <= 8;
            EXPECT_EQ(window.pixel(x, y),
                      (Pixel{uint8_t(x), uint8_t(y), uint8_t(x * y), uint8_t(inside ? 255 : 7)}))
                << x << "," << y;
        }
    }
}

// Every pixel of a rectangle is blended exactly once.
TEST(Area, RectBlendsEachPixelOnce) {
    PixelBuffer window(20, 12, 4);
    // The run of 14 pixels from column 3 is no multiple of 4 or 8. A fill that works in blocks and
    // lets its last block overlap the one before would blend some pixels twice.
    window.surface().rect({3, 2}, {17, 11}, kCountingColor);
    for (int32_t y = 0; y < 12; ++y) {
        for (int32_t x = 0; x < 20; ++x) {
            // Corner b is outside here, unlike in the gradient test: columns 3 to 16 and rows 2 to
            // 10, 126 pixels in all.
            const bool inside = x >= 3 && x < 17 && y >= 2 && y < 11;
            EXPECT_EQ(blend_count(window.pixel(x, y)), inside ? 1 : 0) << x << "," << y;
        }
    }
    EXPECT_TRUE(window.padding_untouched());
}

} // namespace
