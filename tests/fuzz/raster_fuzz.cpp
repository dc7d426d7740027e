// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// libFuzzer target: the rasterizer against its literal per-pixel model.
//
// Each input picks a window size (1x1 up to 2^18 pixels, as wide as 2^18 x 1
// or as tall as 1 x 65535), a starting picture, and a list of drawing
// operations with arbitrary arguments: in the window, on its edges, or raw
// 32-bit and 16-bit values. Tovi draws into a buffer whose last byte is the
// last byte before an inaccessible page (and whose first is right after one
// when the size is a whole number of pages; otherwise the slack in front of it
// holds a pattern that must survive), so a stray write faults or shows. The
// model draws the same operations into plain memory. Afterwards both buffers
// must agree byte for byte, and the traces written to stdout must be the ones
// the model expects: Tovi draws through its surface, with the trapezoids and
// triangles of Tovi::Draw, traces included (traced_surface.h).
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "literal_draw.h"
#include "pixel_buffer.h"
#include "stream_capture.h"
#include "traced_surface.h"

namespace {

constexpr uint32_t kMaxPixels = 1u << 18;
constexpr int kMaxOperations = 48;

struct Trace {
    std::string text;
    void add(const uint16_t v[6]) {
        char line[96];
        snprintf(line, sizeof line, "(%u, %u, %u, %u, %u, %u)", unsigned(v[0]), unsigned(v[1]), unsigned(v[2]),
                 unsigned(v[3]), unsigned(v[4]), unsigned(v[5]));
        text += line;
    }
};

// Coordinates mostly where the interesting cases are: inside, on the edges,
// just outside; sometimes any value at all.
int32_t coordinate(FuzzedDataProvider &in, uint32_t size) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
    case 1:
        return static_cast<int32_t>(in.ConsumeIntegralInRange<uint32_t>(0, size - 1));
    case 2: {
        const int64_t edges[] = {-1, 0, int64_t(size) - 1, size, int64_t(size) + 1, INT32_MIN, INT32_MAX};
        return static_cast<int32_t>(edges[in.ConsumeIntegralInRange<size_t>(0, 6)]);
    }
    default:
        return in.ConsumeIntegral<int32_t>();
    }
}

uint16_t coordinate16(FuzzedDataProvider &in, uint32_t size) {
    const uint32_t last = size > 65536 ? 65535 : size - 1;
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
    case 1:
        return static_cast<uint16_t>(in.ConsumeIntegralInRange<uint32_t>(0, last));
    case 2: {
        const uint32_t edges[] = {0, last, last + 1, 32767, 32768, 65535};
        return static_cast<uint16_t>(edges[in.ConsumeIntegralInRange<size_t>(0, 5)]);
    }
    default:
        return in.ConsumeIntegral<uint16_t>();
    }
}

Tovi::Color color(FuzzedDataProvider &in) {
    Tovi::Color c;
    c.r = in.ConsumeIntegral<uint8_t>();
    c.g = in.ConsumeIntegral<uint8_t>();
    c.b = in.ConsumeIntegral<uint8_t>();
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
        c.a = 0;
        break;
    case 1:
        c.a = 255;
        break;
    default:
        c.a = in.ConsumeIntegral<uint8_t>();
    }
    return c;
}

// Sizes spread evenly over their orders of magnitude, so that most inputs
// are cheap and the largest windows still come up.
uint32_t any_size(FuzzedDataProvider &in, uint32_t largest) {
    uint32_t bits = 0;
    while ((2u << bits) <= largest)
        ++bits;
    const uint32_t top = in.ConsumeIntegralInRange<uint32_t>(0, bits);
    const uint32_t limit = top >= 31 ? largest : ((2u << top) - 1 < largest ? (2u << top) - 1 : largest);
    return in.ConsumeIntegralInRange<uint32_t>(1u << top > limit ? 1 : 1u << top, limit);
}

void size_from(FuzzedDataProvider &in, uint32_t *width, uint32_t *height) {
    auto fit = [](uint32_t v, uint32_t limit) { return v < limit ? v : limit; };
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0: // small
        *width = in.ConsumeIntegralInRange<uint32_t>(1, 64);
        *height = in.ConsumeIntegralInRange<uint32_t>(1, 64);
        break;
    case 1: // long rows
        *width = any_size(in, kMaxPixels);
        *height = in.ConsumeIntegralInRange<uint32_t>(1, fit(4, kMaxPixels / *width));
        break;
    case 2: // long columns
        *height = any_size(in, 65535);
        *width = in.ConsumeIntegralInRange<uint32_t>(1, fit(4, kMaxPixels / *height));
        break;
    default:
        *width = any_size(in, 1024);
        *height = any_size(in, fit(65535, kMaxPixels / *width));
    }
}

// Text for the log, as printf writes it.
__attribute__((format(printf, 1, 2))) std::string text(const char *format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    return line;
}

// The operations an input lists, each read from it and then applied to both
// canvases through one call: Tovi's and the literal model's take the same
// calls. The traces Tovi must write are gathered as each operation is read.
class Operations {
public:
    Operations(FuzzedDataProvider &input, uint32_t width, uint32_t height, const TracedSurface &tovi,
               const Literal::Canvas &model, std::string &log)
        : in(input), width_(width), height_(height), tovi_(tovi), model_(model), log_(log) {}

    // Reads one operation and draws it.
    void next() { (this->*kOperations[in.ConsumeIntegralInRange<int>(0, kCount - 1)])(); }

    Trace expected;

private:
    // Logs the operation, then draws it on both canvases.
    template <typename Draw>
    void apply(const std::string &line, Draw draw) {
        log_ += line;
        draw(tovi_);
        draw(model_);
    }

    void line() {
        const Tovi::Coord2 p0{coordinate(in, width_), coordinate(in, height_)};
        const Tovi::Coord2 p1{coordinate(in, width_), coordinate(in, height_)};
        const Tovi::Color c = color(in);
        apply(text("line (%d, %d) (%d, %d)\n", p0.x, p0.y, p1.x, p1.y),
              [&](const auto &canvas) { canvas.line(p0, p1, c); });
    }

    void trapezoid() {
        uint16_t v[6];
        v[0] = coordinate16(in, height_);
        v[1] = coordinate16(in, height_);
        for (int i = 2; i < 6; ++i)
            v[i] = coordinate16(in, width_);
        const Tovi::Color c = color(in);
        apply(text("trapezoid %u %u %u %u %u %u\n", v[0], v[1], v[2], v[3], v[4], v[5]),
              [&](const auto &canvas) { canvas.trapezoid(v[0], v[1], v[2], v[3], v[4], v[5], c); });
        expected.add(v);
    }

    void triangle() {
        Tovi::Triangle t;
        t.x0 = coordinate16(in, width_);
        t.y0 = coordinate16(in, height_);
        t.x1 = coordinate16(in, width_);
        t.y1 = coordinate16(in, height_);
        t.x2 = coordinate16(in, width_);
        t.y2 = coordinate16(in, height_);
        const Tovi::Color c = color(in);
        apply(text("triangle (%u, %u) (%u, %u) (%u, %u)\n", t.x0, t.y0, t.x1, t.y1, t.x2, t.y2),
              [&](const auto &canvas) { canvas.triangle(t, c); });
        // A triangle with a vertex outside writes no trace: only one inside
        // is split into the trapezoids it must trace, and only when it can
        // draw every one of them.
        if (!model_.inside(t.x0, t.y0) || !model_.inside(t.x1, t.y1) || !model_.inside(t.x2, t.y2))
            return;
        const Literal::Canvas::Split split = Literal::Canvas::split(t);
        for (int k = 0; k < split.count; ++k)
            if (!model_.trapezoid_fits(split.t[k][0], split.t[k][1], split.t[k][2], split.t[k][3], split.t[k][4],
                                       split.t[k][5]))
                return;
        for (int k = 0; k < split.count; ++k)
            expected.add(split.t[k]);
    }

    void rect() {
        const Tovi::Coord2 a{coordinate(in, width_ + 1), coordinate(in, height_ + 1)};
        const Tovi::Coord2 b{coordinate(in, width_ + 1), coordinate(in, height_ + 1)};
        const Tovi::Color c = color(in);
        apply(text("rect (%d, %d) (%d, %d)\n", a.x, a.y, b.x, b.y),
              [&](const auto &canvas) { canvas.rect(a, b, c); });
    }

    void gradient() {
        const Tovi::Coord2 a{coordinate(in, width_), coordinate(in, height_)};
        const Tovi::Coord2 b{coordinate(in, width_), coordinate(in, height_)};
        const Tovi::Color tl = color(in), tr = color(in), bl = color(in), br = color(in);
        apply(text("gradient (%d, %d) (%d, %d)\n", a.x, a.y, b.x, b.y),
              [&](const auto &canvas) { canvas.gradient(a, b, tl, tr, bl, br); });
    }

    void point() {
        const Tovi::Coord2 p{coordinate(in, width_), coordinate(in, height_)};
        const Tovi::Color c = color(in);
        apply(text("point (%d, %d)\n", p.x, p.y), [&](const auto &canvas) { canvas.point(p, c); });
    }

    // blend checks nothing: its caller keeps to the window.
    void blend() {
        const int32_t x = static_cast<int32_t>(in.ConsumeIntegralInRange<uint32_t>(0, width_ - 1));
        const int32_t y = static_cast<int32_t>(in.ConsumeIntegralInRange<uint32_t>(0, height_ - 1));
        const Tovi::Color c = color(in);
        apply(text("blend (%d, %d)\n", x, y), [&](const auto &canvas) { canvas.blend(x, y, c); });
    }

    FuzzedDataProvider &in;
    const uint32_t width_, height_;
    const TracedSurface &tovi_;
    const Literal::Canvas &model_;
    std::string &log_;

    using Operation = void (Operations::*)();
    // Numbered as inputs pick them: the corpus depends on it.
    static constexpr Operation kOperations[] = {&Operations::line, &Operations::trapezoid, &Operations::triangle,
                                                &Operations::rect, &Operations::gradient,  &Operations::point,
                                                &Operations::blend};
    static constexpr int kCount = static_cast<int>(sizeof kOperations / sizeof kOperations[0]);
};

struct Fault {
    std::string log;
    void operator()(const char *what) const {
        fprintf(stderr, "raster_fuzz: %s\noperations:\n%s", what, log.c_str());
        abort();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Each input runs on one of the span routines this machine has, picked
    // by its first byte (which the provider reads last, if at all).
    const auto &paths = Tovi::simd::kAllPaths;
    const Tovi::simd::Path path = paths[(size ? data[0] : 0) % (sizeof paths / sizeof paths[0])];
    Tovi::simd::use(Tovi::simd::available(path) ? path : Tovi::simd::Path::scalar);

    FuzzedDataProvider in(data, size);
    uint32_t width = 1, height = 1;
    size_from(in, &width, &height);

    GuardedBuffer guarded(width, height);
    if (!guarded.ok())
        abort();
    PixelBuffer plain(width, height);
    // A starting picture with every byte value, the fourth byte included: a
    // pseudo-random run whose length is prime, so rows do not repeat it.
    uint32_t seed = in.ConsumeIntegral<uint32_t>();
    static uint8_t pattern[4093];
    for (uint8_t &b : pattern) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    for (size_t at = 0; at < guarded.size(); at += sizeof pattern) {
        const size_t n = guarded.size() - at < sizeof pattern ? guarded.size() - at : sizeof pattern;
        memcpy(guarded.bytes() + at, pattern, n);
        memcpy(plain.data() + at, pattern, n);
    }

    const TracedSurface tovi{guarded.surface()};
    const Literal::Canvas model = plain.literal();

    Fault fault;
    fault.log = "window " + std::to_string(width) + "x" + std::to_string(height) + ", " +
                Tovi::simd::name(Tovi::simd::active()) + " spans\n";
    Operations operations(in, width, height, tovi, model, fault.log);
    StreamCapture written(stdout);
    for (int n = 0; n < kMaxOperations && in.remaining_bytes() > 0; ++n)
        operations.next();
    const std::string trace = written.finish();
    // To see what an input does: TILIQ_FUZZ_LOG=1 raster_fuzz input
    static const bool show = getenv("TILIQ_FUZZ_LOG") != nullptr;
    if (show)
        fprintf(stderr, "%s----\n", fault.log.c_str());

    if (!guarded.intact())
        fault("a byte in front of the buffer changed");
    const uint8_t *model_bytes = plain.bytes().data();
    if (memcmp(guarded.bytes(), model_bytes, guarded.size()) != 0) {
        size_t i = 0;
        while (guarded.bytes()[i] == model_bytes[i])
            ++i;
        char what[160];
        snprintf(what, sizeof what, "pixel (%zu, %zu) byte %zu is %u, the model has %u", (i / 4) % width,
                 i / 4 / width, i % 4, guarded.bytes()[i], model_bytes[i]);
        fault(what);
    }
    if (trace != operations.expected.text)
        fault(("trace\n  " + trace + "\nexpected\n  " + operations.expected.text + "\n").c_str());
    return 0;
}
