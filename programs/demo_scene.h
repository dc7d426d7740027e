/* SPDX-License-Identifier: MIT */
/* Copyright (c) 2026 the tiliq authors */
// The demo's scene, written once: raster_demo draws it into its window, the
// benchmarks time it and the tests take raster_demo's expected output from
// it (tests/support/demo_output.h). Header-only, so that the program needs
// nothing else.
#ifndef PROGRAMS_DEMO_SCENE_H
#define PROGRAMS_DEMO_SCENE_H

#include <stdint.h>
#include <stdio.h>

#include <string>

#include "Tovi/Surface.hpp"

namespace demo {

constexpr uint32_t kWidth = 800, kHeight = 480;

// The colours, apart from the figures, so that a benchmark can hand them
// over as values the compiler does not know.
struct Palette {
    Tovi::Color translucent, green;
    Tovi::Color gradient_top_left, gradient_top_right, gradient_bottom_left, gradient_bottom_right;
};
constexpr Palette kPalette{{176, 11, 105, 64}, {0, 255, 0, 255}, {255, 0, 0, 255},
                           {0, 0, 255, 255},   {0, 0, 0, 0},     {255, 0, 0, 255}};

// The figures, in the order they are drawn.
constexpr Tovi::Coord2 kRectFrom{69, 69}, kRectTo{420, 420};
constexpr Tovi::Coord2 kGradientFrom{200, 200}, kGradientTo{600, 400};
// Top and bottom row, then the left edge's and the right edge's x on each.
struct Trapezoid {
    uint16_t top_y, bottom_y, left_top_x, left_bottom_x, right_top_x, right_bottom_x;
};
constexpr Trapezoid kTrapezoid{300, 400, 360, 380, 600, 400};
constexpr Tovi::Triangle kTriangle{200, 100, 240, 200, 320, 300};
constexpr Tovi::Coord2 kPoint{387, 43};
// Steep, shallow, both directions, downwards and upwards.
constexpr Tovi::Coord2 kLines[][2] = {
    {{300, 100}, {250, 469}}, {{250, 100}, {300, 469}}, {{300, 100}, {469, 250}}, {{469, 100}, {300, 250}},
    {{100, 300}, {250, 469}}, {{250, 300}, {100, 469}}, {{100, 300}, {469, 250}}, {{469, 300}, {100, 250}},
};

// The first line the demo prints, before it opens its window: all that a
// run without a compositor writes.
inline const std::string &colour_line() {
    static const std::string line = [] {
        const Tovi::Color c = kPalette.translucent;
        char text[64];
        snprintf(text, sizeof text, "r: %u, g:%u, b:%u, a:%u\n", c.r, c.g, c.b, c.a);
        return std::string(text);
    }();
    return line;
}

inline void print_colour_line() {
    fputs(colour_line().c_str(), stdout);
}

// The second, once the window exists, with its width, height and stride.
inline void print_surface_line(uint32_t width, uint32_t height, uint32_t stride) {
    printf("surface: %ux%u stride=%u\n", width, height, stride);
}

// The background: red grows to the right, blue downwards.
inline void paint_background(uint8_t *pixels, uint32_t width, uint32_t height, uint32_t stride) {
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t *pixel = pixels + static_cast<uint64_t>(y) * stride + x * 4u;
            pixel[0] = static_cast<uint8_t>(y * 255u / height);
            pixel[1] = 0;
            pixel[2] = static_cast<uint8_t>(x * 255u / width);
            pixel[3] = 255;
        }
    }
}

// The figures over the background, through any canvas with Tovi's operations
// (Tovi::Draw, Tovi::Surface, the literal form of the rules). Through Draw,
// the trapezoid and the triangle write their traces to stdout.
template <typename Canvas>
void draw_scene(const Canvas &canvas, const Palette &p = kPalette) {
    canvas.rect(kRectFrom, kRectTo, p.translucent);
    canvas.gradient(kGradientFrom, kGradientTo, p.gradient_top_left, p.gradient_top_right, p.gradient_bottom_left,
                    p.gradient_bottom_right);
    const Trapezoid &t = kTrapezoid;
    canvas.trapezoid(t.top_y, t.bottom_y, t.left_top_x, t.left_bottom_x, t.right_top_x, t.right_bottom_x, p.green);
    canvas.triangle(kTriangle, p.green);
    canvas.point(kPoint, p.green);
    for (const auto &line : kLines)
        canvas.line(line[0], line[1], p.green);
}

} // namespace demo

#endif
