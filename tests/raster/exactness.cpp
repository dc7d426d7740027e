// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
#include "exactness.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "pixel_buffer.h"

namespace exactness {
namespace {

using Tovi::Color;
using Tovi::simd::Path;

constexpr uint32_t kRun = 256;          // pixels of one sweep step: every old value once
constexpr uint32_t kPixels = kRun + 16; // with untouched pixels either side

std::string describe(const char *what, Path path, uint32_t split, uint32_t step, const uint8_t *got,
                     const uint8_t *want) {
    uint32_t i = 0;
    while (got[i] == want[i])
        ++i;
    char text[200];
    snprintf(text, sizeof text, "%s, %s path, split %u, step %u: byte %u of pixel %u is %u, the rule gives %u",
             what, Tovi::simd::name(path), split, step, i % 4, i / 4, got[i], want[i]);
    return text;
}

// Old pixels for a step: each colour byte takes every value once along the
// run (a different order per byte), the fourth byte varies too.
void old_pixels(uint8_t *pixels, uint32_t step) {
    for (uint32_t i = 0; i < kPixels; ++i) {
        const uint32_t v = i + step;
        pixels[4 * i + 0] = static_cast<uint8_t>(v);
        pixels[4 * i + 1] = static_cast<uint8_t>(255 - v);
        pixels[4 * i + 2] = static_cast<uint8_t>(v * 167 + 13);
        pixels[4 * i + 3] = static_cast<uint8_t>(v * 31 + (step >> 8));
    }
}

// Splits the run into calls at a start that moves with the step, in an
// order that moves too, so runs begin at every position of a vector register
// and end in every tail. Split 0 makes sixteen short runs of odd lengths,
// 1, 3, ..., 31 (they add up to 256); split 1 six long ones, which take the
// paths' long-run code; split 2 sixteen of even lengths, 2, 4, ..., 30 and
// 16, among them the runs of exactly one register of each path, which some
// paths take apart.
template <typename Call>
void in_runs(uint32_t split, uint32_t step, Call call) {
    static const uint32_t long_runs[] = {33, 35, 37, 39, 41, 71};
    const uint32_t start = 4 + step % 8;
    const uint32_t runs = split == 1 ? 6 : 16;
    uint32_t at = 0;
    for (uint32_t k = 0; k < runs; ++k) {
        const uint32_t length = split == 0   ? 2 * ((k + step) % 16) + 1
                                : split == 1 ? long_runs[(k + step) % 6]
                                : k < 15     ? 2 * ((k + step) % 15) + 2
                                             : 16;
        call(start + at, length);
        at += length;
    }
}

enum class Sweep { span, line, gradient_blend, gradient_mix, gradient_alpha };

// One step of a sweep: the edge colours (left and right; the span uses
// left) for step = 256 * u + v.
void colours(Sweep sweep, uint32_t u, uint32_t v, Color &left, Color &right) {
    const auto byte = [](uint32_t x) { return static_cast<uint8_t>(x); };
    switch (sweep) {
    case Sweep::span:
    case Sweep::line:
    case Sweep::gradient_blend:
        // Alpha u, source v in the red lane and shifted copies in the others.
        left = right = Color{byte(v), byte(v + 85), byte(v + 170), byte(u)};
        break;
    case Sweep::gradient_mix:
        left = Color{byte(u), byte(u + 85), byte(u + 170), 255};
        right = Color{byte(v), byte(v + 85), byte(v + 170), 255};
        break;
    case Sweep::gradient_alpha:
        left = Color{byte(v), byte(u * 7), byte(u ^ v), byte(u)};
        right = Color{byte(u), byte(v * 13 + 1), byte(u + v), byte(v)};
        break;
    }
}

std::string sweep_all(Path path, Sweep sweep, const char *what) {
    const Tovi::simd::Routines &table = Tovi::simd::routines(path);
    uint8_t got[4 * kPixels];
    uint8_t want[4 * kPixels];
    int16_t weights[kPixels];
    for (uint32_t split = 0; split < 3; ++split) {
        for (uint32_t step = 0; step < 65536; ++step) {
            Color left, right;
            colours(sweep, step >> 8, step & 255, left, right);
            old_pixels(got, step);
            memcpy(want, got, sizeof got);
            // Every weight once along the run, with noise in the high byte.
            for (uint32_t i = 0; i < kPixels; ++i)
                weights[i] = static_cast<int16_t>(((i * 167 + step) & 255) | (((i * 89 + step) & 255) << 8));

            if (sweep == Sweep::span || sweep == Sweep::line) {
                const Tovi::simd::Blender w = Tovi::simd::prepare(left);
                in_runs(split, step, [&](uint32_t first, uint32_t count) {
                    if (sweep == Sweep::span) {
                        table.rect(got + 4 * first, 0, count, 1, w);
                    } else if (step % 2 == 0) {
                        // A row walked rightwards, pixel by pixel.
                        table.line(got + 4 * first, count, 0, 4, 0, w);
                    } else {
                        // Leftwards from its last pixel.
                        table.line(got + 4 * (first + count - 1), count, 0, -4, 0, w);
                    }
                });
                in_runs(split, step, [&](uint32_t first, uint32_t count) {
                    for (uint32_t i = first; i < first + count; ++i)
                        Tovi::simd::blend_pixel(want + 4 * i, w);
                });
            } else {
                // One row whose edges are left and right: a vertical weight
                // of 0 gives the top corners exactly.
                const Tovi::simd::Corners corners{left, right, left, right};
                const int16_t top = 0;
                in_runs(split, step, [&](uint32_t first, uint32_t count) {
                    table.gradient(got + 4 * first, 0, count, 1, corners, weights + first, &top);
                });
                in_runs(split, step, [&](uint32_t first, uint32_t count) {
                    Tovi::simd::scalar::gradient_row(want + 4 * first, count, left, right, weights + first);
                });
            }
            if (memcmp(got, want, sizeof got) != 0)
                return describe(what, path, split, step, got, want);
        }
    }
    return "";
}

// splitmix64: the same numbers on every machine for a seed.
struct Random {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    int32_t below(uint32_t n) { return static_cast<int32_t>(next() % n); }
    // Mostly inside 0..n-1, sometimes just outside either end.
    int32_t around(uint32_t n) { return below(16) == 0 ? below(n + 4) - 2 : below(n); }
    Color color() {
        const uint64_t bits = next();
        const uint32_t kind = static_cast<uint32_t>(bits >> 40) % 4;
        const uint8_t a = kind == 0 ? 0 : kind == 1 ? 255 : static_cast<uint8_t>(bits >> 24);
        return Color{static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits >> 16),
                     a};
    }
};

// Canvas: Tovi::Surface or the literal form, which take the same calls.
template <typename Canvas>
void draw_figure(const Canvas &draw, Random &random, uint32_t width, uint32_t height) {
    const auto x = [&] { return random.around(width); };
    const auto y = [&] { return random.around(height); };
    const auto u16 = [](int32_t v) { return static_cast<uint16_t>(v); };
    switch (random.below(6)) {
    case 0: {
        Tovi::Coord2 a{x(), y()}, b{x(), y()};
        if (random.below(2)) {
            // Within the window when a is.
            const auto room = [](uint32_t size, int32_t from) {
                const int32_t left = static_cast<int32_t>(size) + 1 - (from > 0 ? from : 0);
                return static_cast<uint32_t>(left > 1 ? left : 1);
            };
            b.x = a.x + random.below(room(width, a.x));
            b.y = a.y + random.below(room(height, a.y));
        }
        draw.rect(a, b, random.color());
        break;
    }
    case 1: {
        int32_t top = y(), bottom = y();
        if (top > bottom) {
            const int32_t t = top;
            top = bottom;
            bottom = t;
        }
        draw.trapezoid(u16(top), u16(bottom), u16(x()), u16(x()), u16(x()), u16(x()), random.color());
        break;
    }
    case 2:
        draw.triangle(Tovi::Triangle{u16(x()), u16(y()), u16(x()), u16(y()), u16(x()), u16(y())}, random.color());
        break;
    case 3: {
        Tovi::Coord2 a{x(), y()}, b{x(), y()};
        if (a.x > b.x) {
            const int32_t t = a.x;
            a.x = b.x;
            b.x = t;
        }
        if (a.y > b.y) {
            const int32_t t = a.y;
            a.y = b.y;
            b.y = t;
        }
        draw.gradient(a, b, random.color(), random.color(), random.color(), random.color());
        break;
    }
    case 4:
        draw.line({x(), y()}, {x(), y()}, random.color());
        break;
    default:
        draw.point({x(), y()}, random.color());
        break;
    }
}

// The geometry of check_edges: a 64-byte aligned buffer with room for the
// runs and guard bytes on every side.
constexpr uint32_t kEdgeRows = 3;
constexpr uint32_t kEdgeWidths = 70;
constexpr uint32_t kEdgeOffsets = 16;
constexpr size_t kEdgeMargin = 64;

constexpr size_t kEdgeStride = 4096; // the widest stride checked

struct EdgeBuffer {
    alignas(64) uint8_t got[2 * kEdgeMargin + kEdgeRows * kEdgeStride];
    uint8_t want[sizeof got];
};

std::string check_edges_at(Path path, size_t stride, EdgeBuffer &buffer) {
    const Tovi::simd::Routines &table = Tovi::simd::routines(path);
    const Tovi::simd::Blender blenders[] = {Tovi::simd::prepare(Color{176, 11, 105, 64}),
                                            Tovi::simd::prepare(Color{255, 255, 255, 254}),
                                            Tovi::simd::prepare(Color{3, 200, 90, 1}),
                                            Tovi::simd::prepare(Color{176, 11, 105, 255}),
                                            Tovi::simd::prepare(Color{9, 8, 7, 0}),
                                            Tovi::simd::Blender{65025, 300, 254, 0},
                                            Tovi::simd::Blender{1, 0, 0, 255}};
    const Tovi::simd::Corners corners{Color{255, 0, 30, 200}, Color{0, 255, 90, 255}, Color{7, 9, 250, 0},
                                      Color{128, 128, 1, 77}};
    int16_t column_weights[kEdgeWidths], row_weights[kEdgeRows];
    Random random{stride};
    for (int16_t &w : column_weights)
        w = static_cast<int16_t>(random.next());
    for (int16_t &w : row_weights)
        w = static_cast<int16_t>(random.next());

    char where[160];
    for (uint32_t width = 0; width <= kEdgeWidths; ++width) {
        for (uint32_t offset = 0; offset < kEdgeOffsets; ++offset) {
            uint8_t *const got = buffer.got + kEdgeMargin + 4 * offset;
            uint8_t *const want = buffer.want + kEdgeMargin + 4 * offset;
            const auto fresh = [&] {
                for (uint8_t &b : buffer.got)
                    b = static_cast<uint8_t>(random.next());
                memcpy(buffer.want, buffer.got, sizeof buffer.got);
            };
            const auto compare = [&](const char *what) -> std::string {
                if (memcmp(buffer.got, buffer.want, sizeof buffer.got) == 0)
                    return "";
                snprintf(where, sizeof where, "%s, width %u at pixel %u, stride %zu", what, width, offset, stride);
                return describe(where, path, 0, 0, buffer.got, buffer.want);
            };
            for (const Tovi::simd::Blender &w : blenders) {
                // A rect of kEdgeRows rows.
                fresh();
                table.rect(got, stride, width, kEdgeRows, w);
                for (uint32_t j = 0; j < kEdgeRows; ++j)
                    for (uint32_t i = 0; i < width; ++i)
                        Tovi::simd::blend_pixel(want + j * stride + 4 * i, w);
                std::string failure = compare("rect");
                if (!failure.empty())
                    return failure;

                // A trapezoid whose rows shift right by one pixel each and
                // whose last row is empty.
                int16_t left[kEdgeRows + 1], right[kEdgeRows + 1];
                for (uint32_t j = 0; j < kEdgeRows; ++j) {
                    left[j] = static_cast<int16_t>(offset + j);
                    right[j] = static_cast<int16_t>(offset + j + width - 1);
                }
                left[kEdgeRows] = static_cast<int16_t>(offset + 1);
                right[kEdgeRows] = static_cast<int16_t>(offset);
                fresh();
                table.trapezoid(buffer.got + kEdgeMargin, stride, left, right, kEdgeRows + 1, w);
                for (uint32_t j = 0; j < kEdgeRows; ++j)
                    for (uint32_t i = 0; i < width; ++i)
                        Tovi::simd::blend_pixel(want + j * stride + 4 * (i + j), w);
                failure = compare("trapezoid");
                if (!failure.empty())
                    return failure;
            }
            fresh();
            table.gradient(got, stride, width, kEdgeRows, corners, column_weights, row_weights);
            for (uint32_t j = 0; j < kEdgeRows; ++j) {
                Color left, right;
                Tovi::simd::row_edges(corners, static_cast<uint8_t>(row_weights[j]), left, right);
                Tovi::simd::scalar::gradient_row(want + j * stride, width, left, right, column_weights);
            }
            const std::string failure = compare("gradient");
            if (!failure.empty())
                return failure;
        }
    }
    return "";
}

} // namespace

PathScope::PathScope(Path path) : previous_(Tovi::simd::active()) {
    Tovi::simd::use(path);
}

PathScope::~PathScope() {
    Tovi::simd::use(previous_);
}

std::string check_span(Path path) {
    return sweep_all(path, Sweep::span, "span");
}

std::string check_line(Path path) {
    return sweep_all(path, Sweep::line, "line");
}

std::string check_gradient(Path path) {
    std::string failure = sweep_all(path, Sweep::gradient_blend, "gradient, equal edges");
    if (failure.empty())
        failure = sweep_all(path, Sweep::gradient_mix, "gradient, opaque edges");
    if (failure.empty())
        failure = sweep_all(path, Sweep::gradient_alpha, "gradient, edge alphas");
    return failure;
}

std::string check_edges(Path path) {
    // Rows 64 bytes apart plus 4 (each on another start in the line), plus
    // 1, 2 and 3 (the later rows between two words, as a stride that is no
    // multiple of four puts them, each pixel's bytes then falling on every
    // place of a word), and a page apart (each at the same offset in its
    // page, which the paths may walk in another order).
    static EdgeBuffer buffer;
    for (size_t stride :
         {size_t{4 * 96 + 4}, size_t{4 * 96 + 1}, size_t{4 * 96 + 2}, size_t{4 * 96 + 3}, kEdgeStride}) {
        const std::string failure = check_edges_at(path, stride, buffer);
        if (!failure.empty())
            return failure;
    }
    return "";
}

std::string check_operations(Path path, uint64_t seed, int windows) {
    static const uint32_t sizes[][2] = {{1, 1}, {3, 5}, {7, 1}, {1, 9}, {37, 29}, {97, 61}, {131, 3}, {45, 83}};
    Random random{seed};
    for (int n = 0; n < windows; ++n) {
        const uint32_t *size = sizes[random.below(sizeof sizes / sizeof sizes[0])];
        // Any padding, so rows start at any byte offset.
        const uint32_t padding = static_cast<uint32_t>(random.below(13));
        PixelBuffer fast(size[0], size[1], padding);
        PixelBuffer plain(size[0], size[1], padding);
        for (uint32_t yy = 0; yy < size[1]; ++yy) {
            for (uint32_t xx = 0; xx < size[0]; ++xx) {
                const uint64_t bits = random.next();
                const Pixel p{uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
                fast.set(int32_t(xx), int32_t(yy), p);
                plain.set(int32_t(xx), int32_t(yy), p);
            }
        }
        Random literal = random;
        {
            PathScope scope(path);
            for (int f = 0; f < 12; ++f)
                draw_figure(fast.surface(), random, size[0], size[1]);
        }
        for (int f = 0; f < 12; ++f)
            draw_figure(plain.literal(), literal, size[0], size[1]);
        if (fast.bytes() != plain.bytes()) {
            std::string failure = describe("operations", path, 0, static_cast<uint32_t>(n), fast.bytes().data(),
                                           plain.bytes().data());
            return failure + " (seed " + std::to_string(seed) + ", window " + std::to_string(size[0]) + "x" +
                   std::to_string(size[1]) + " + " + std::to_string(padding) + ")";
        }
    }
    return "";
}

} // namespace exactness
