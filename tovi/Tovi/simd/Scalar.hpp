// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// The portable kernels, in plain C++ and nothing else: the path of any
// processor without another one (ppc64el, s390x, and 32-bit x86 and ARM
// without their vector units). They work on machine words: an opaque fill
// stores two pixels a 64-bit word, a blend splits each word into two halves
// of 16-bit lanes, two channels of each pixel in each (Words, below), and a
// gradient pixel takes one 64-bit word for its four channels. They give the
// bytes of the plain rule (Tovi/Blend.hpp) on every input, in either byte
// order; gradient_row below is that rule's gradient written out, which the
// tests hold every path's gradient to.
#ifndef TOVI_SIMD_SCALAR_HPP
#define TOVI_SIMD_SCALAR_HPP

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "Tovi/Blend.hpp"
#include "Tovi/simd/Figures.hpp"
#include "Tovi/simd/Routines.hpp"

namespace Tovi {
namespace simd {
namespace scalar {

// One row of a gradient: pixel i takes left mixed towards right by the low
// byte of weights[i], made ready and blended by the rule. Written plainly,
// as the rule's own gradient; the kernels below draw theirs in lanes.
inline void gradient_row(uint8_t *first, uint32_t count, Color left, Color right, const int16_t *weights) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t s = static_cast<uint8_t>(weights[i]);
        const Color value{mix(left.r, right.r, s), mix(left.g, right.g, s), mix(left.b, right.b, s),
                          mix(left.a, right.a, s)};
        blend_pixel(first + 4u * i, prepare(value));
    }
}

// Pixels in machine words, for the kernels below. A word loaded from memory
// is split into two halves of 16-bit lanes, the bytes at even and at odd
// places (even() and odd()), so that a channel times a weight, plus the
// colour's product, stays within its lane: prepare() keeps every sum at most
// 255 * 255, and the rounding's + 1 and the division below add at most 255
// more, so no lane ever carries into the next. Which byte of a pixel lands
// in which lane depends on the processor's byte order; the words of
// constants are built by loading bytes that number themselves (lane_byte),
// so the same code is exact in either order.
template <typename W>
struct Words {
    static constexpr uint32_t kPixels = sizeof(W) / 4;
    static constexpr W kLanes = static_cast<W>(~W{0}) / 0xffffu * 0xffu; // 0x00ff00ff...

    static TOVI_INLINE W load(const uint8_t *p) {
        W w;
        memcpy(&w, p, sizeof w);
        return w;
    }
    static TOVI_INLINE void store(uint8_t *p, W w) { memcpy(p, &w, sizeof w); }
    static TOVI_INLINE W even(W w) { return w & kLanes; }
    static TOVI_INLINE W odd(W w) { return (w >> 8) & kLanes; }

    // x / 255 rounded down in every lane, given y = x + 1 for 0 <= x <=
    // 255 * 255 + 1: (y + (y >> 8)) >> 8, each lane's sum at most 65281.
    // low() puts the quotients in the low bytes of the lanes, as even()
    // found them; high() in the high bytes, where odd()'s bytes belong.
    static TOVI_INLINE W sums(W y) { return y + ((y >> 8) & kLanes); }
    static TOVI_INLINE W low(W y) { return (sums(y) >> 8) & kLanes; }
    static TOVI_INLINE W high(W y) { return sums(y) & (kLanes << 8); }

    // The place in memory, within its word, of the byte that lane `lane` of
    // even() (of odd() when odd_half) holds.
    static TOVI_INLINE uint32_t lane_byte(bool odd_half, uint32_t lane) {
        uint8_t places[sizeof(W)];
        for (uint32_t k = 0; k < sizeof(W); ++k)
            places[k] = static_cast<uint8_t>(k);
        const W w = load(places);
        return static_cast<uint32_t>(((odd_half ? odd(w) : even(w)) >> (16 * lane)) & 0xffu);
    }

    // A half's lanes, each the value of its byte's place in the pixel:
    // value[0] for blue, [1] green, [2] red, [3] the fourth byte. Added, not
    // ORed, so that a value may be negative: the lanes are then right modulo
    // 2^(8 * sizeof(W)), which is all a sum that ends in range needs.
    static TOVI_INLINE W lanes(bool odd_half, const int32_t value[4]) {
        W w = 0;
        for (uint32_t lane = 0; lane < 2 * kPixels; ++lane)
            w += static_cast<W>(static_cast<W>(value[lane_byte(odd_half, lane) % 4]) << (16 * lane));
        return w;
    }

    // The fourth byte of every pixel, 255, and nothing else.
    static TOVI_INLINE W x_bytes() {
        const int32_t x[4] = {0, 0, 0, 255};
        return lanes(false, x) | lanes(true, x) << 8;
    }

    // The bytes a row of opaque pixels holds, as the word loaded from
    // `offset` bytes into one of them; word is the pixel as one
    // little-endian word (opaque_word()), taken apart byte by byte.
    static TOVI_INLINE W repeated(uint32_t word, uint32_t offset) {
        uint8_t bytes[sizeof(W) + 4];
        for (uint32_t k = 0; k < sizeof bytes; ++k)
            bytes[k] = static_cast<uint8_t>(word >> (8 * ((k + offset) % 4)));
        return load(bytes);
    }
};

// The rule on the pixels of one word: each lane old * keep + product + 1,
// divided. The fourth byte's lanes are masked off the old pixels and get
// 255 * 255 + 1 added, which divides to 255: the byte is set with no
// operation of its own.
template <typename W>
struct WordRule {
    using Ws = Words<W>;
    explicit WordRule(const Blender &w) : keep(w.keep) {
        const int32_t add[4] = {w.b + 1, w.g + 1, w.r + 1, 255 * 255 + 1};
        const int32_t colour[4] = {0xff, 0xff, 0xff, 0};
        even_add = Ws::lanes(false, add);
        odd_add = Ws::lanes(true, add);
        even_mask = Ws::lanes(false, colour);
        odd_mask = Ws::lanes(true, colour);
    }
    // On the one word at p.
    TOVI_INLINE void apply_at(uint8_t *p) const { Ws::store(p, apply(Ws::load(p))); }
    TOVI_INLINE W apply(W old) const {
        return Ws::low((old & even_mask) * keep + even_add) | Ws::high((old >> 8 & odd_mask) * keep + odd_add);
    }
    W keep, even_add, odd_add, even_mask, odd_mask;
};

// The widest word whose arithmetic the processor has: two pixels on a
// 64-bit processor, one on a 32-bit one.
#if UINTPTR_MAX > 0xffffffffu
using Wide = uint64_t;
#else
using Wide = uint32_t;
#endif

struct Kernels {
    // An opaque colour's pixel, and its word as it looks from each of the
    // four bytes of a pixel: a row of a window whose stride is no multiple
    // of four starts off the words' boundary.
    struct Fill {
        explicit Fill(uint32_t word) : pixel(Words<uint32_t>::repeated(word, 0)) {
            for (uint32_t offset = 0; offset < 4; ++offset)
                turned[offset] = Words<Wide>::repeated(word, offset);
        }
        uint32_t pixel;
        Wide turned[4];
    };

    // A word at each end and aligned words between them. The ends may
    // overlap the words between: storing an opaque pixel twice is harmless.
    // A row of no pixels stores nothing.
    static TOVI_INLINE void fill_row(uint8_t *p, uint32_t n, const Fill &fill, size_t) {
        using Ws = Words<Wide>;
        if (n < Ws::kPixels) {
            if (n != 0)
                Words<uint32_t>::store(p, fill.pixel);
            return;
        }
        uint8_t *const end = p + 4u * n;
        Ws::store(p, fill.turned[0]);
        const uint32_t off = static_cast<uint32_t>(-reinterpret_cast<uintptr_t>(p)) & (sizeof(Wide) - 1);
        const Wide inner = fill.turned[off % 4];
        uint8_t *q = p + off;
        // Two words a turn: one store a turn left the loop's own
        // instructions the limit.
        for (; q + 2 * sizeof(Wide) <= end; q += 2 * sizeof(Wide)) {
            Ws::store(q, inner);
            Ws::store(q + sizeof(Wide), inner);
        }
        if (q + sizeof(Wide) <= end) {
            Ws::store(q, inner);
            q += sizeof(Wide);
        }
        if (q != end)
            Ws::store(end - sizeof(Wide), fill.turned[0]);
    }

    static constexpr bool kStreams = false;
    static TOVI_INLINE void stream_row(uint8_t *p, uint32_t n, const Fill &fill) { fill_row(p, n, fill, 0); }
    static TOVI_INLINE void stream_end() {}

    static TOVI_INLINE void clear_row(uint8_t *p, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i)
            p[4u * i + 3] = 255;
    }

    // The rule on a word of pixels and on one pixel alone.
    struct Lanes {
        explicit Lanes(const Blender &w) : wide(w), one(w) {}
        WordRule<Wide> wide;
        WordRule<uint32_t> one;
    };

    // One pixel first when that puts the words on their boundary, then
    // whole words, two a turn (a twelfth faster than one), then the pixel
    // left over.
    static TOVI_INLINE void blend_row(uint8_t *p, uint32_t n, const Lanes &c, size_t) {
        using Ws = Words<Wide>;
        if (Ws::kPixels > 1 && n != 0 && (reinterpret_cast<uintptr_t>(p) & 7u) == 4u) {
            c.one.apply_at(p);
            p += 4;
            --n;
        }
        for (; n >= 2 * Ws::kPixels; n -= 2 * Ws::kPixels, p += 2 * sizeof(Wide)) {
            const Wide first = c.wide.apply(Ws::load(p));
            const Wide second = c.wide.apply(Ws::load(p + sizeof(Wide)));
            Ws::store(p, first);
            Ws::store(p + sizeof(Wide), second);
        }
        for (; n >= Ws::kPixels; n -= Ws::kPixels, p += sizeof(Wide))
            Ws::store(p, c.wide.apply(Ws::load(p)));
        if (n != 0)
            c.one.apply_at(p);
    }

    // A gradient pixel's four channels in the four lanes of one 64-bit
    // word: even()'s two, then odd()'s.
    static TOVI_INLINE uint64_t quad(uint32_t even, uint32_t odd) { return even | uint64_t{odd} << 32; }

    // The edges' lanes: left * 255 + 1, and right - left, so that a pixel's
    // mix plus one is base + slope * s, one multiply (each lane ends in
    // 1..65026, so the negative slopes come out right modulo 2^64).
    struct Ramp {
        Ramp(Color l, Color r) : left(l), right(r), x(Words<uint32_t>::x_bytes()) {
            const int32_t base_of[4] = {l.b * 255 + 1, l.g * 255 + 1, l.r * 255 + 1, l.a * 255 + 1};
            const int32_t slope_of[4] = {r.b - l.b, r.g - l.g, r.r - l.r, r.a - l.a};
            base = slope = 0;
            for (uint32_t lane = 0; lane < 4; ++lane) {
                const uint32_t place = Words<uint32_t>::lane_byte(lane >= 2, lane % 2);
                base += static_cast<uint64_t>(base_of[place]) << (16 * lane);
                slope += static_cast<uint64_t>(static_cast<int64_t>(slope_of[place])) << (16 * lane);
                if (place == 3)
                    alpha_shift = 16 * lane;
            }
        }
        Color left, right;
        uint64_t base, slope;
        uint32_t alpha_shift = 0, x;
    };

    // Pixel by pixel: the mixed colour, its alpha from the fourth byte's
    // lane, and the rule with that alpha, each pixel's four channels in one
    // word. A 32-bit processor takes several instructions for each 64-bit
    // multiply, and the plain form is the faster one there.
    static TOVI_INLINE void gradient_row(uint8_t *p, uint32_t n, const int16_t *weights, const Ramp &r) {
        if (sizeof(Wide) < sizeof(uint64_t)) {
            scalar::gradient_row(p, n, r.left, r.right, weights);
            return;
        }
        using Ws = Words<uint32_t>;
        using Qs = Words<uint64_t>;
        for (uint32_t i = 0; i < n; ++i, p += 4) {
            const uint32_t s = static_cast<uint8_t>(weights[i]);
            const uint64_t mixed = Qs::low(r.base + r.slope * s);
            const uint32_t a = static_cast<uint32_t>(mixed >> r.alpha_shift) & 0xffu;
            const uint32_t old = Ws::load(p);
            const uint64_t blended = Qs::low(mixed * a + quad(Ws::even(old), Ws::odd(old)) * (255 - a) +
                                             0x0001000100010001u);
            Ws::store(p, static_cast<uint32_t>(blended) | static_cast<uint32_t>(blended >> 32) << 8 | r.x);
        }
    }

    // A line's pixels one at a time, by the rule itself: a pixel alone gains
    // nothing from the lanes, whose bytes are split and joined again.
    using Pixel = Blender;
    static TOVI_INLINE void blend_one(uint8_t *p, const Pixel &w) { blend_pixel(p, w); }
};

TOVI_FIGURE_ENTRIES(Kernels)
TOVI_LINE_ENTRY(Kernels)

inline constexpr Routines table{Path::scalar, &rect, &trapezoid, &gradient, &blend_line};

// Plain C++ runs anywhere.
inline constexpr Build kBuild{&table, &runs_everywhere};

} // namespace scalar
} // namespace simd
} // namespace Tovi

#endif
