// Rasterizer throughput in an 800 x 480 buffer with the demo's figures.
// The window accessors are defined here over plain memory, so the numbers
// are the drawing code's alone.
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <vector>

#include <benchmark/benchmark.h>

#include "Tovi/Tovi.hpp"

struct tiliq_window {
    uint32_t width, height, stride;
    uint8_t *pixels;
};

extern "C" {
uint32_t tiliq_get_width(const tiliq_window *w) { return w ? w->width : 0; }
uint32_t tiliq_get_height(const tiliq_window *w) { return w ? w->height : 0; }
uint32_t tiliq_get_stride(const tiliq_window *w) { return w ? w->stride : 0; }
uint8_t *tiliq_get_pixels(const tiliq_window *w) { return w ? w->pixels : nullptr; }
}

namespace {

const Tovi::Color kTranslucent{176, 11, 105, 64};
const Tovi::Color kGreen{0, 255, 0, 255};

struct DemoWindow {
    std::vector<uint8_t> buffer = std::vector<uint8_t>(800 * 4 * 480, 0x40);
    tiliq_window window{800, 480, 800 * 4, buffer.data()};
    Tovi::Draw draw{buffer.data(), &window};
};

// The fills write their trace to stdout; send it to /dev/null while timing,
// flushed so the reporter's own output is not mixed into it.
class QuietStdout {
public:
    QuietStdout() {
        fflush(stdout);
        saved_ = dup(1);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, 1);
        close(null);
    }
    ~QuietStdout() {
        fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
    }

private:
    int saved_;
};

void BM_Span(benchmark::State &state) {
    DemoWindow w;
    const uint32_t count = static_cast<uint32_t>(state.range(0));
    const Tovi::simd::Blender blender = Tovi::simd::prepare(kTranslucent);
    for (auto _ : state) {
        Tovi::simd::current().span(w.buffer.data() + 4 * 69, count, blender);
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
    QuietStdout quiet;
    for (auto _ : state) {
        w.draw.trapezoid(300, 400, 360, 380, 600, 400, kGreen);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Trapezoid);

void BM_Triangle(benchmark::State &state) {
    DemoWindow w;
    QuietStdout quiet;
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
    QuietStdout quiet;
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
