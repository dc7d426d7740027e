// Rasterizer throughput in an 800 x 480 buffer with the demo's figures,
// drawn through the tests' memory window, so the numbers are the drawing
// code's alone.
#include <stdio.h>

#include <benchmark/benchmark.h>

#include "Tovi/Tovi.hpp"
#include "harness.h"
#include "memory_window.h"
#include "stream_capture.h"

namespace {

const Tovi::Color kTranslucent{176, 11, 105, 64};
const Tovi::Color kGreen{0, 255, 0, 255};

struct DemoWindow {
    MemoryWindow window{800, 480};
    Tovi::Draw draw = window.draw();
    uint8_t *pixels = draw.pixels;
    DemoWindow() { window.fill(Pixel{0x40, 0x40, 0x40, 0x40}); }
};

void BM_Span(benchmark::State &state) {
    DemoWindow w;
    const uint32_t count = static_cast<uint32_t>(state.range(0));
    const Tovi::simd::Blender blender = Tovi::simd::prepare(kTranslucent);
    for (auto _ : state) {
        Tovi::simd::current().rect(w.pixels + 4 * 69, 0, count, 1, blender);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_Span)->Arg(21)->Arg(351)->Arg(800);

void BM_Blend(benchmark::State &state) {
    DemoWindow w;
    for (auto _ : state) {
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
        w.draw.rect({69, 69}, {420, 420}, kTranslucent);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 351 * 351);
}
BENCHMARK(BM_Rect);

void BM_Gradient(benchmark::State &state) {
    DemoWindow w;
    for (auto _ : state) {
        w.draw.gradient({200, 200}, {600, 400}, {255, 0, 0, 255}, {0, 0, 255, 255}, {0, 0, 0, 0}, {255, 0, 0, 255});
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 401 * 201);
}
BENCHMARK(BM_Gradient);

void BM_Trapezoid(benchmark::State &state) {
    DemoWindow w;
    // The fills write their trace to stdout; it goes to /dev/null while
    // timing, flushed so the reporter's own output is not mixed into it.
    const StreamCapture quiet(stdout, StreamCapture::nothing);
    for (auto _ : state) {
        w.draw.trapezoid(300, 400, 360, 380, 600, 400, kGreen);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Trapezoid);

void BM_Triangle(benchmark::State &state) {
    DemoWindow w;
    // The fills write their trace to stdout; it goes to /dev/null while
    // timing, flushed so the reporter's own output is not mixed into it.
    const StreamCapture quiet(stdout, StreamCapture::nothing);
    for (auto _ : state) {
        w.draw.triangle({200, 100, 240, 200, 320, 300}, kGreen);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Triangle);

void BM_DemoLines(benchmark::State &state) {
    DemoWindow w;
    static const Tovi::Coord2 lines[][2] = {
        {{300, 100}, {250, 469}}, {{250, 100}, {300, 469}}, {{300, 100}, {469, 250}}, {{469, 100}, {300, 250}},
        {{100, 300}, {250, 469}}, {{250, 300}, {100, 469}}, {{100, 300}, {469, 250}}, {{469, 300}, {100, 250}},
    };
    for (auto _ : state) {
        for (const auto &l : lines)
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
    state.SetItemsProcessed(state.iterations() * 799);
}
BENCHMARK(BM_LongLine);

void BM_Bresenham(benchmark::State &state) {
    int16_t table[401];
    for (auto _ : state) {
        Tovi::Helpers::bresenham(600, 100, 400, table);
        Tovi::Helpers::bresenham(0, 400, 255, table);
        benchmark::DoNotOptimize(table);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Bresenham);

// The whole scene of the demo, background excluded.
void BM_DemoScene(benchmark::State &state) {
    DemoWindow w;
    // The fills write their trace to stdout; it goes to /dev/null while
    // timing, flushed so the reporter's own output is not mixed into it.
    const StreamCapture quiet(stdout, StreamCapture::nothing);
    for (auto _ : state) {
        const Tovi::Draw &d = w.draw;
        d.rect({69, 69}, {420, 420}, kTranslucent);
        d.gradient({200, 200}, {600, 400}, {255, 0, 0, 255}, {0, 0, 255, 255}, {0, 0, 0, 0}, {255, 0, 0, 255});
        d.trapezoid(300, 400, 360, 380, 600, 400, kGreen);
        d.triangle({200, 100, 240, 200, 320, 300}, kGreen);
        d.point({387, 43}, kGreen);
        d.line({300, 100}, {250, 469}, kGreen);
        d.line({250, 100}, {300, 469}, kGreen);
        d.line({300, 100}, {469, 250}, kGreen);
        d.line({469, 100}, {300, 250}, kGreen);
        d.line({100, 300}, {250, 469}, kGreen);
        d.line({250, 300}, {100, 469}, kGreen);
        d.line({100, 300}, {469, 250}, kGreen);
        d.line({469, 300}, {100, 250}, kGreen);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_DemoScene);

} // namespace

BENCHMARK_MAIN();
