// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// Rasterizer throughput in an 800 x 480 buffer with the demo's figures
// (programs/demo_scene.h), drawn through a surface over a buffer of its own,
// so the numbers are the drawing code's alone.
#include <stdint.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "Tovi/Surface.hpp"
#include "demo_scene.h"
#include "harness.h"

namespace {

// Times single drawing operations, the line-stepping helper and the whole demo scene with Google
// Benchmark. Benchmarks that draw build their own DemoWindow outside the timed loop, then repeat
// the same drawing over the previous result, so the buffer is not reset between iterations. Where
// items are reported they are pixels, from counts written by hand that must follow the demo's
// geometry if it changes.
const Tovi::Color kTranslucent = demo::kPalette.translucent;
const Tovi::Color kGreen = demo::kPalette.green;

// The demo's size, every byte 0x40.
struct DemoWindow {
    // Members initialise in declaration order, so bytes must stay ahead of pixels, and pixels
    // ahead of draw. A copied DemoWindow would still point into the source's buffer.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(size_t{demo::kWidth} * demo::kHeight * 4, 0x40);
    uint8_t *pixels = bytes.data();
    Tovi::Surface draw{pixels, demo::kWidth, demo::kHeight, demo::kWidth * 4};
};

void BM_Span(benchmark::State &state) {
    DemoWindow w;
    const uint32_t count = static_cast<uint32_t>(state.range(0));
    const Tovi::simd::Blender blender = Tovi::simd::prepare(kTranslucent);
    for (auto _ : state) {
        // Calls the routine directly, past the surface. A stride of 0 will do because there is a
        // single row, and the blender is prepared before the loop to keep that cost out of the
        // timing.
        Tovi::simd::current().rect(w.pixels + 4 * 69, 0, count, 1, blender);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
// Starting at pixel 69, the 800 case ends at pixel 869, which runs 69 pixels into the second row
// but stays well inside the buffer.
BENCHMARK(BM_Span)->Arg(21)->Arg(351)->Arg(800);

void BM_Blend(benchmark::State &state) {
    DemoWindow w;
    for (auto _ : state) {
        // Covers 420 - 69 = 351 pixels one call at a time, the same count as the middle BM_Span
        // case, so the two rates can be compared.
        for (int32_t x = 69; x < 420; ++x)
            w.draw.blend(x, 100, kTranslucent);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 351);
}
BENCHMARK(BM_Blend);

void BM_Rect(benchmark::State &state) {
    DemoWindow w;
    for (auto _ : state) {
        w.draw.rect(demo::kRectFrom, demo::kRectTo, kTranslucent);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 351 * 351);
}
BENCHMARK(BM_Rect);

void BM_Gradient(benchmark::State &state) {
    DemoWindow w;
    const demo::Palette &p = demo::kPalette;
    for (auto _ : state) {
        w.draw.gradient(demo::kGradientFrom, demo::kGradientTo, p.gradient_top_left, p.gradient_top_right,
                        p.gradient_bottom_left, p.gradient_bottom_right);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 401 * 201);
}
BENCHMARK(BM_Gradient);

void BM_Trapezoid(benchmark::State &state) {
    DemoWindow w;
    const demo::Trapezoid &t = demo::kTrapezoid;
    for (auto _ : state) {
        w.draw.trapezoid(t.top_y, t.bottom_y, t.left_top_x, t.left_bottom_x, t.right_top_x, t.right_bottom_x,
                         kGreen);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Trapezoid);

void BM_Triangle(benchmark::State &state) {
    DemoWindow w;
    for (auto _ : state) {
        w.draw.triangle(demo::kTriangle, kGreen);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Triangle);

void BM_DemoLines(benchmark::State &state) {
    DemoWindow w;
    for (auto _ : state) {
        for (const auto &l : demo::kLines)
            w.draw.line(l[0], l[1], kGreen);
        benchmark::ClobberMemory();
    }
    // 369 + 369 + 169 + 169 + 169 + 169 + 369 + 369 pixels.
    state.SetItemsProcessed(state.iterations() * 2152);
}
BENCHMARK(BM_DemoLines);

void BM_LongLine(benchmark::State &state) {
    DemoWindow w;
    for (auto _ : state) {
        w.draw.line({0, 0}, {799, 479}, kTranslucent);
        benchmark::ClobberMemory();
    }
    // The count is the distance along the longer axis: 799 in x against 479 in y.
    state.SetItemsProcessed(state.iterations() * 799);
}
BENCHMARK(BM_LongLine);

void BM_Bresenham(benchmark::State &state) {
    int16_t table[401];
    for (auto _ : state) {
        Tovi::Helpers::bresenham(600, 100, 400, table);
        Tovi::Helpers::bresenham(0, 400, 255, table);
        // Exposes the local table's address, so that the clobber after it counts the stores as
        // visible; otherwise the compiler could drop work whose result is not read.
        benchmark::DoNotOptimize(table);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Bresenham);

// The whole scene of the demo, background excluded.
void BM_DemoScene(benchmark::State &state) {
    DemoWindow w;
    for (auto _ : state) {
        demo::draw_scene(w.draw);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DemoScene);

} // namespace

// Expands to main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
