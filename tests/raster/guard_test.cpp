// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// Figures that reach outside the window, or beyond what the interpolation
// table supports, draw nothing. The buffer sits between inaccessible pages,
// so a single stray write crashes the test instead of passing unnoticed.
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pixel_buffer.h"
#include "stream_capture.h"
#include "traced_surface.h"

namespace {

const Tovi::Color kGreen{0, 255, 0, 255};

enum Outcome {
    kUntouched, // the buffer stays byte for byte as it was
    kDrawn,     // something inside changed
    kLastPixel, // the figure reaches the pixel right before the trailing guard
};

struct GuardCase {
    const char *name;
    uint32_t width, height; // width * 4 * height: a whole number of pages
    std::function<void(const TracedSurface &)> draw;
    std::string trace;
    Outcome outcome;
    // The surface as the buffer gives it, or one that may address nothing:
    // no size (a null window's), no pixels, or rows shorter than their
    // pixels.
    enum Variant { kWhole, kEmpty, kNullPixels, kShortStride } variant = kWhole;
};

std::function<void(const TracedSurface &)> trapezoid(uint16_t ty, uint16_t by, uint16_t ltx, uint16_t lbx,
                                                     uint16_t rtx, uint16_t rbx) {
    return [=](const TracedSurface &d) { d.trapezoid(ty, by, ltx, lbx, rtx, rbx, kGreen); };
}

std::function<void(const TracedSurface &)> triangle(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1,
                                                    uint16_t x2, uint16_t y2) {
    return [=](const TracedSurface &d) { d.triangle({x0, y0, x1, y1, x2, y2}, kGreen); };
}

std::function<void(const TracedSurface &)> gradient(Tovi::Coord2 a, Tovi::Coord2 b) {
    return [=](const TracedSurface &d) { d.gradient(a, b, kGreen, kGreen, kGreen, kGreen); };
}

std::function<void(const TracedSurface &)> rect(Tovi::Coord2 a, Tovi::Coord2 b) {
    return [=](const TracedSurface &d) { d.rect(a, b, kGreen); };
}

std::function<void(const TracedSurface &)> line(Tovi::Coord2 a, Tovi::Coord2 b) {
    return [=](const TracedSurface &d) { d.line(a, b, kGreen); };
}

std::function<void(const TracedSurface &)> point(Tovi::Coord2 p) {
    return [=](const TracedSurface &d) { d.point(p, kGreen); };
}

// 64 x 16 fills one page; 1 x 17408, 32768 x 1 and 40960 x 1 are long enough
// for the interpolation table's limits (edges up to 16383 rows or columns,
// columns up to 32767).
const std::vector<GuardCase> &guard_cases() {
    static const std::vector<GuardCase> cases = {
        {"trapezoid upside down", 64, 16, trapezoid(10, 5, 0, 0, 3, 3), "(10, 5, 0, 0, 3, 3)", kUntouched},
        {"trapezoid upside down by a lot", 64, 16, trapezoid(65535, 0, 0, 0, 3, 3), "(65535, 0, 0, 0, 3, 3)",
         kUntouched},
        {"trapezoid below the last row", 64, 16, trapezoid(10, 16, 0, 0, 3, 3), "(10, 16, 0, 0, 3, 3)",
         kUntouched},
        {"trapezoid left top column outside", 64, 16, trapezoid(0, 3, 64, 0, 64, 3), "(0, 3, 64, 0, 64, 3)",
         kUntouched},
        {"trapezoid left bottom column outside", 64, 16, trapezoid(0, 3, 0, 64, 3, 64), "(0, 3, 0, 64, 3, 64)",
         kUntouched},
        {"trapezoid right top column outside", 64, 16, trapezoid(0, 3, 0, 0, 64, 3), "(0, 3, 0, 0, 64, 3)",
         kUntouched},
        {"trapezoid right bottom column outside", 64, 16, trapezoid(0, 3, 0, 0, 3, 65535),
         "(0, 3, 0, 0, 3, 65535)", kUntouched},
        {"trapezoid edge too steep for the table", 1, 17408, trapezoid(0, 16384, 0, 0, 0, 0),
         "(0, 16384, 0, 0, 0, 0)", kUntouched},
        {"trapezoid edge too wide for the table", 40960, 1, trapezoid(0, 0, 0, 16384, 0, 16384),
         "(0, 0, 0, 16384, 0, 16384)", kUntouched},
        {"trapezoid columns beyond signed 16 bits", 40960, 1, trapezoid(0, 0, 32768, 32768, 32770, 32770),
         "(0, 0, 32768, 32768, 32770, 32770)", kUntouched},
        {"trapezoid on a null window", 64, 16, trapezoid(0, 0, 0, 0, 0, 0), "(0, 0, 0, 0, 0, 0)", kUntouched,
         GuardCase::kEmpty},
        {"triangle vertex beyond the width", 64, 16, triangle(0, 0, 64, 5, 10, 10), "", kUntouched},
        {"triangle vertex beyond the height", 64, 16, triangle(0, 0, 5, 5, 10, 16), "", kUntouched},
        {"triangle vertex far out", 64, 16, triangle(65535, 65535, 5, 5, 10, 10), "", kUntouched},
        {"triangle with its upper half too tall for the table", 1, 17408, triangle(0, 0, 0, 16384, 0, 16385), "",
         kUntouched},
        // Checked before the first trace, although the upper half would fit.
        {"triangle with its lower half too tall for the table", 1, 17408, triangle(0, 0, 0, 1, 0, 16385), "",
         kUntouched},
        {"triangle too wide for the table", 40960, 1, triangle(0, 0, 16384, 0, 5, 0), "", kUntouched},
        // The split column of these vertices takes more than 32 bits.
        {"triangle far out with a long split", 64, 16, triangle(0, 0, 0, 65534, 65535, 65535), "", kUntouched},
        {"triangle beyond signed 16 bits", 40960, 1, triangle(32768, 0, 32770, 0, 32769, 0), "", kUntouched},
        {"triangle on a null window", 64, 16, triangle(0, 0, 1, 1, 2, 0), "", kUntouched, GuardCase::kEmpty},
        {"gradient corner beyond the width", 64, 16, gradient({0, 0}, {64, 15}), "", kUntouched},
        {"gradient corner beyond the height", 64, 16, gradient({0, 0}, {63, 16}), "", kUntouched},
        {"gradient negative corner", 64, 16, gradient({-1, 0}, {10, 10}), "", kUntouched},
        {"gradient columns out of order", 64, 16, gradient({10, 0}, {9, 5}), "", kUntouched},
        {"gradient rows out of order", 64, 16, gradient({0, 6}, {9, 5}), "", kUntouched},
        {"gradient too wide for the table", 40960, 1, gradient({0, 0}, {16384, 0}), "", kUntouched},
        {"gradient too tall for the table", 1, 17408, gradient({0, 0}, {0, 16384}), "", kUntouched},
        {"gradient on a null window", 64, 16, gradient({0, 0}, {0, 0}), "", kUntouched, GuardCase::kEmpty},
        {"rect beyond the width", 64, 16, rect({0, 0}, {65, 16}), "", kUntouched},
        {"rect beyond the height", 64, 16, rect({0, 0}, {64, 17}), "", kUntouched},
        {"rect negative corner", 64, 16, rect({0, -1}, {5, 5}), "", kUntouched},
        {"rect with b above and left of a", 64, 16, rect({10, 10}, {5, 5}), "", kUntouched},
        {"rect with b above a", 64, 16, rect({5, 10}, {20, 2}), "", kUntouched},
        {"rect on a null window", 64, 16, rect({0, 0}, {0, 0}), "", kUntouched, GuardCase::kEmpty},
        {"line end beyond the width", 64, 16, line({0, 0}, {64, 15}), "", kUntouched},
        {"line end below the last row", 64, 16, line({63, 16}, {0, 0}), "", kUntouched},
        {"line end far negative", 64, 16, line({INT32_MIN, 0}, {0, 0}), "", kUntouched},
        {"point beyond the last pixel", 64, 16, point({64, 15}), "", kUntouched},
        {"point below the last pixel", 64, 16, point({63, 16}), "", kUntouched},
        // Figures well inside, on a surface that may address nothing.
        {"trapezoid without pixels", 64, 16, trapezoid(0, 3, 0, 0, 3, 3), "(0, 3, 0, 0, 3, 3)", kUntouched,
         GuardCase::kNullPixels},
        {"triangle without pixels", 64, 16, triangle(0, 0, 1, 1, 2, 0), "", kUntouched, GuardCase::kNullPixels},
        {"gradient without pixels", 64, 16, gradient({0, 0}, {3, 3}), "", kUntouched, GuardCase::kNullPixels},
        {"rect without pixels", 64, 16, rect({0, 0}, {3, 3}), "", kUntouched, GuardCase::kNullPixels},
        {"line without pixels", 64, 16, line({0, 0}, {9, 3}), "", kUntouched, GuardCase::kNullPixels},
        {"point without pixels", 64, 16, point({1, 1}), "", kUntouched, GuardCase::kNullPixels},
        {"blend without pixels", 64, 16, [](const TracedSurface &d) { d.blend(1, 1, kGreen); }, "", kUntouched,
         GuardCase::kNullPixels},
        {"trapezoid with a short stride", 64, 16, trapezoid(0, 3, 0, 0, 3, 3), "(0, 3, 0, 0, 3, 3)", kUntouched,
         GuardCase::kShortStride},
        {"triangle with a short stride", 64, 16, triangle(0, 0, 1, 1, 2, 0), "", kUntouched,
         GuardCase::kShortStride},
        {"gradient with a short stride", 64, 16, gradient({0, 0}, {3, 3}), "", kUntouched,
         GuardCase::kShortStride},
        {"rect with a short stride", 64, 16, rect({0, 0}, {3, 3}), "", kUntouched, GuardCase::kShortStride},
        {"line with a short stride", 64, 16, line({0, 0}, {9, 3}), "", kUntouched, GuardCase::kShortStride},
        {"point with a short stride", 64, 16, point({1, 1}), "", kUntouched, GuardCase::kShortStride},
        {"blend with a short stride", 64, 16, [](const TracedSurface &d) { d.blend(1, 1, kGreen); }, "",
         kUntouched, GuardCase::kShortStride},
        {"point far negative", 64, 16, point({0, INT32_MIN}), "", kUntouched},
        // Figures right at the limits draw, and stay inside.
        {"trapezoid through the last pixel", 64, 16, trapezoid(0, 15, 0, 63, 63, 63), "(0, 15, 0, 63, 63, 63)",
         kLastPixel},
        {"trapezoid as steep as the table allows", 1, 17408, trapezoid(1024, 17407, 0, 0, 0, 0),
         "(1024, 17407, 0, 0, 0, 0)", kLastPixel},
        {"trapezoid as wide as the table allows", 32768, 1, trapezoid(0, 0, 16384, 32767, 32767, 32767),
         "(0, 0, 16384, 32767, 32767, 32767)", kLastPixel},
        // Larger than the table in one piece, but each trapezoid fits it.
        {"triangle taller than the table in two halves", 1, 17408, triangle(0, 0, 0, 16384, 0, 5),
         "(0, 5, 0, 0, 0, 0)(5, 16384, 0, 0, 0, 0)", kDrawn},
        {"triangle wider than the table in two halves", 30720, 21, triangle(0, 0, 16000, 10, 30000, 20),
         "(0, 10, 0, 15000, 0, 16000)(10, 20, 15000, 30000, 16000, 30000)", kDrawn},
        {"triangle through the last pixel", 64, 16, triangle(0, 15, 63, 0, 63, 15), "(0, 15, 63, 0, 63, 63)",
         kLastPixel},
        {"gradient over the whole window", 64, 16, gradient({0, 0}, {63, 15}), "", kLastPixel},
        {"gradient as wide as the table allows", 40960, 1, gradient({40959 - 16383, 0}, {40959, 0}), "",
         kLastPixel},
        {"rect over the whole window", 64, 16, rect({0, 0}, {64, 16}), "", kLastPixel},
        {"line along the last column", 64, 16, line({63, 15}, {63, 0}), "", kDrawn},
        {"point at the last pixel", 64, 16, point({63, 15}), "", kLastPixel},
    };
    return cases;
}

TEST(Guard, FiguresStayInsideTheBuffer) {
    for (const GuardCase &c : guard_cases()) {
        SCOPED_TRACE(c.name);
        GuardedBuffer window(c.width, c.height);
        ASSERT_TRUE(window.ok());
        memset(window.bytes(), 0x5a, window.size());
        const std::vector<uint8_t> before(window.bytes(), window.bytes() + window.size());

        TracedSurface draw{window.surface()};
        if (c.variant == GuardCase::kEmpty)
            draw.width = draw.height = draw.stride = 0;
        else if (c.variant == GuardCase::kNullPixels)
            draw.pixels = nullptr;
        else if (c.variant == GuardCase::kShortStride)
            draw.stride = draw.width * 4 - 4;
        StreamCapture capture(stdout);
        c.draw(draw);
        EXPECT_EQ(capture.finish(), c.trace);
        if (c.outcome == kUntouched) {
            // The surface's own calls reject it alike, and write nothing.
            draw.traced = false;
            StreamCapture silence(stdout);
            c.draw(draw);
            EXPECT_EQ(silence.finish(), "");
        }

        const std::vector<uint8_t> after(window.bytes(), window.bytes() + window.size());
        if (c.outcome == kUntouched) {
            EXPECT_EQ(after, before) << "drew something";
        } else {
            EXPECT_NE(after, before) << "drew nothing";
        }
        if (c.outcome == kLastPixel) {
            // Green byte of the last pixel.
            EXPECT_EQ(after[after.size() - 3], 255) << "last pixel not drawn";
        }
    }
}

} // namespace

namespace {

// The guarded window of a size that is no whole number of pages, as the
// fuzz target uses it: it ends at the guard page, and the slack in front
// of it shows a write there.
TEST(Guard, WindowOfAnySizeEndsAtTheGuardPage) {
    GuardedBuffer window(3, 5);
    ASSERT_TRUE(window.ok());
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    EXPECT_EQ(window.size(), 60u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(window.bytes() + window.size()) % page, 0u);
    window.surface().rect({0, 0}, {3, 5}, kGreen);
    EXPECT_EQ(window.bytes()[window.size() - 3], 255);
    EXPECT_TRUE(window.intact());
    window.bytes()[-1] = 0;
    EXPECT_FALSE(window.intact());
    EXPECT_FALSE(GuardedBuffer(0, 5).ok());
}

} // namespace
