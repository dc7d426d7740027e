// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// The SSE2 kernels (SSE2 is part of every x86-64 processor).
// Pixels are widened to 16-bit lanes, blue, green, red and X per pixel, and
// divided by 255 exactly: for 0 <= x <= 255 * 255, x / 255 rounded down is
// ((x + 1) * 257) >> 16, one multiply-high per lane.
//
// A row is cut into whole vectors with no single pixels at either end: when
// the run does not fill its last vector, one more vector is laid over its
// last pixels, overlapping the one before. Storing an opaque word twice is
// harmless, and so is setting the fourth byte twice. A blend is not, so each
// vector's old pixels are loaded before the vector before it is stored: a
// pixel stored twice gets the rule applied to its old value both times.
// Runs shorter than a vector take two overlapping halves the same way.
#ifndef TOVI_SIMD_SSE2_HPP
#define TOVI_SIMD_SSE2_HPP

#include "Tovi/simd/Routines.hpp"

#if defined(__x86_64__)

#include <emmintrin.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "Tovi/Blend.hpp"
#include "Tovi/simd/Figures.hpp"

namespace Tovi {
namespace simd {
namespace sse2 {

// The helpers below are always inlined, also into the AVX2 routines, where
// they are compiled as VEX instructions: that code never runs legacy SSE
// instructions with the upper halves of the vector registers in use.
#define TOVI_SSE2_STEP inline __attribute__((always_inline))

TOVI_SSE2_STEP __m128i load_pixel(const uint8_t *p) {
    int32_t v;
    memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}

TOVI_SSE2_STEP void store_pixel(uint8_t *p, __m128i v) {
    const int32_t word = _mm_cvtsi128_si32(v);
    memcpy(p, &word, 4);
}

TOVI_SSE2_STEP __m128i load2(const uint8_t *p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
}

TOVI_SSE2_STEP void store2(uint8_t *p, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p), v);
}

TOVI_SSE2_STEP __m128i load4(const uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

TOVI_SSE2_STEP void store4(uint8_t *p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

// The first multiple of alignment (a power of two) after p: p + alignment
// when p is on one.
TOVI_SSE2_STEP uint8_t *next_aligned(uint8_t *p, uintptr_t alignment) {
    return p + (alignment - (reinterpret_cast<uintptr_t>(p) & (alignment - 1)));
}

TOVI_SSE2_STEP __m128i x_byte() {
    return _mm_set1_epi32(static_cast<int32_t>(0xff000000u));
}

// The per-figure lanes of the rule for two pixels: keep, and each channel
// product plus one. The X lanes get keep 0 and 255 * 256 added, which comes
// out as 65280 * 257 >> 16 = 255: the fourth byte without an OR per vector.
struct Lanes {
    __m128i keep, add;
};

// One pixel's four 16-bit lanes as a 64-bit word, repeated: fewer steps
// than setting eight lanes one by one, which small figures notice, and no
// lanes stored apart and loaded together (a stall per figure, or per
// gradient row).
TOVI_SSE2_STEP __m128i pixel_lanes(uint16_t b, uint16_t g, uint16_t r, uint16_t x) {
    return _mm_set1_epi64x(
        static_cast<long long>(uint64_t{b} | uint64_t{g} << 16 | uint64_t{r} << 32 | uint64_t{x} << 48));
}

TOVI_SSE2_STEP Lanes lanes(const Blender &w) {
    const uint16_t k = w.keep;
    return Lanes{pixel_lanes(k, k, k, 0),
                 pixel_lanes(static_cast<uint16_t>(w.b + 1), static_cast<uint16_t>(w.g + 1),
                             static_cast<uint16_t>(w.r + 1), 255 * 256)};
}

// The rule on two pixels in 16-bit lanes: (add + old * keep) * 257 >> 16.
TOVI_SSE2_STEP __m128i blend_lanes(__m128i old, __m128i keep, __m128i add) {
    return _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(old, keep), add), _mm_set1_epi16(257));
}

// The rule on the four pixels of a register.
TOVI_SSE2_STEP __m128i blend4(__m128i old, const Lanes &c) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = blend_lanes(_mm_unpacklo_epi8(old, zero), c.keep, c.add);
    const __m128i hi = blend_lanes(_mm_unpackhi_epi8(old, zero), c.keep, c.add);
    return _mm_packus_epi16(lo, hi);
}

TOVI_SSE2_STEP void blend1(uint8_t *pixel, const Lanes &c) {
    const __m128i v = blend_lanes(_mm_unpacklo_epi8(load_pixel(pixel), _mm_setzero_si128()), c.keep, c.add);
    store_pixel(pixel, _mm_packus_epi16(v, v));
}

// One to three pixels: the first two and the last two in one register (the
// same two when n is 2), or the one.
TOVI_SSE2_STEP void blend_short(uint8_t *p, uint32_t n, const Lanes &c) {
    if (n >= 2) {
        uint8_t *last = p + 4u * (n - 2);
        const __m128i v = blend4(_mm_unpacklo_epi64(load2(p), load2(last)), c);
        store2(p, v);
        store2(last, _mm_unpackhi_epi64(v, v));
    } else if (n == 1) {
        blend1(p, c);
    }
}

// Four pixels at a time, the vectors following on from p and a last one
// over the run's end; each is loaded before the one before it is stored.
TOVI_SSE2_STEP void blend_row(uint8_t *p, uint32_t n, const Lanes &c) {
    if (n < 4) {
        blend_short(p, n, c);
        return;
    }
    uint8_t *end = p + 4u * n;
    uint8_t *at = p;
    __m128i pending = blend4(load4(p), c);
    for (uint8_t *q = p + 16; q + 16 <= end; q += 16) {
        const __m128i next = blend4(load4(q), c);
        store4(at, pending);
        pending = next;
        at = q;
    }
    if (at + 16 == end) {
        store4(at, pending);
        return;
    }
    const __m128i tail = blend4(load4(end - 16), c);
    store4(at, pending);
    store4(end - 16, tail);
}

// The words of an opaque fill as an aligned store at q sees them: a row of
// a window whose stride is no multiple of four starts between two words,
// and then the word is turned by the bytes it is offset by.
TOVI_SSE2_STEP __m128i aligned_words(const uint8_t *p, __m128i word) {
    const uint32_t offset = static_cast<uint32_t>(-reinterpret_cast<uintptr_t>(p)) & 3u;
    if (offset == 0)
        return word;
    const uint32_t w = static_cast<uint32_t>(_mm_cvtsi128_si32(word));
    return _mm_set1_epi32(static_cast<int32_t>(w >> (8 * offset) | w << (32 - 8 * offset)));
}

// Opaque: a store at each end, aligned stores between them.
TOVI_SSE2_STEP void fill_row(uint8_t *p, uint32_t n, __m128i word) {
    if (n < 4) {
        if (n >= 2) {
            store2(p, word);
            store2(p + 4u * (n - 2), word);
        } else if (n == 1) {
            store_pixel(p, word);
        }
        return;
    }
    uint8_t *end = p + 4u * n;
    store4(p, word);
    const __m128i inner = aligned_words(p, word);
    uint8_t *q = next_aligned(p, 16);
    for (; q + 16 <= end; q += 16)
        _mm_store_si128(reinterpret_cast<__m128i *>(q), inner);
    if (q != end)
        store4(end - 16, word);
}

// As fill_row, with non-temporal stores between the ends (n >= 4).
TOVI_SSE2_STEP void stream_row(uint8_t *p, uint32_t n, __m128i word) {
    uint8_t *end = p + 4u * n;
    store4(p, word);
    const __m128i inner = aligned_words(p, word);
    for (uint8_t *q = next_aligned(p, 16); q + 16 <= end; q += 16)
        _mm_stream_si128(reinterpret_cast<__m128i *>(q), inner);
    store4(end - 16, word);
}

// Alpha 0 with no colour: only the fourth byte is set, which may be done
// twice, so the ends overlap in any order.
TOVI_SSE2_STEP void clear_row(uint8_t *p, uint32_t n) {
    const __m128i x = x_byte();
    if (n < 4) {
        if (n >= 2) {
            uint8_t *last = p + 4u * (n - 2);
            store2(p, _mm_or_si128(load2(p), x));
            store2(last, _mm_or_si128(load2(last), x));
        } else if (n == 1) {
            p[3] = 255;
        }
        return;
    }
    const uint32_t whole = n & ~3u;
    for (uint32_t i = 0; i < whole; i += 4)
        store4(p + 4u * i, _mm_or_si128(load4(p + 4u * i), x));
    uint8_t *last = p + 4u * (n - 4);
    store4(last, _mm_or_si128(load4(last), x));
}

// A gradient row in the lanes of two pixels: left * (255 - s) + right * s
// is left * 255 + (right - left) * s, so with base = left * 255 + 1 and
// slope = right - left one multiply gives the mix plus one. The lanes
// compute modulo 2^16, which is exact because the result is 1..65026.
struct Ramp {
    __m128i base, slope;
};

TOVI_SSE2_STEP Ramp ramp(Color left, Color right) {
    const auto base = [](uint8_t l) { return static_cast<uint16_t>(l * 255 + 1); };
    const auto slope = [](uint8_t l, uint8_t r) { return static_cast<uint16_t>(r - l); };
    return Ramp{pixel_lanes(base(left.b), base(left.g), base(left.r), base(left.a)),
                pixel_lanes(slope(left.b, right.b), slope(left.g, right.g), slope(left.r, right.r),
                            slope(left.a, right.a))};
}

// Two gradient pixels in 16-bit lanes: each channel mixed from left towards
// right by its pixel's weight s, then blended over old with the mixed alpha
// (lane 3 of each pixel) as its opacity.
TOVI_SSE2_STEP __m128i gradient_lanes(__m128i old, __m128i s, const Ramp &ramp) {
    const __m128i c255 = _mm_set1_epi16(255);
    const __m128i m257 = _mm_set1_epi16(257);
    const __m128i value = _mm_mulhi_epu16(_mm_add_epi16(ramp.base, _mm_mullo_epi16(ramp.slope, s)), m257);
    const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(value, 0xff), 0xff);
    const __m128i blended = _mm_add_epi16(_mm_mullo_epi16(value, alpha),
                                          _mm_mullo_epi16(old, _mm_sub_epi16(c255, alpha)));
    return _mm_mulhi_epu16(_mm_add_epi16(blended, _mm_set1_epi16(1)), m257);
}

// The four pixels of a register with the weights in the low bytes of the
// first four 16-bit lanes of s, each spread over its pixel's lanes.
TOVI_SSE2_STEP __m128i gradient4(__m128i old, __m128i s, const Ramp &ramp) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i pairs = _mm_unpacklo_epi16(s, s);
    const __m128i lo = gradient_lanes(_mm_unpacklo_epi8(old, zero), _mm_unpacklo_epi32(pairs, pairs), ramp);
    const __m128i hi = gradient_lanes(_mm_unpackhi_epi8(old, zero), _mm_unpackhi_epi32(pairs, pairs), ramp);
    return _mm_or_si128(_mm_packus_epi16(lo, hi), x_byte());
}

TOVI_SSE2_STEP __m128i weights4(const int16_t *weights) {
    return _mm_and_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(weights)), _mm_set1_epi16(0xff));
}

TOVI_SSE2_STEP void gradient_row(uint8_t *p, uint32_t n, const int16_t *weights, const Ramp &ramp) {
    if (n < 4) {
        if (n >= 2) {
            uint8_t *last = p + 4u * (n - 2);
            const __m128i s = _mm_and_si128(
                _mm_setr_epi16(weights[0], weights[1], weights[n - 2], weights[n - 1], 0, 0, 0, 0),
                _mm_set1_epi16(0xff));
            const __m128i v = gradient4(_mm_unpacklo_epi64(load2(p), load2(last)), s, ramp);
            store2(p, v);
            store2(last, _mm_unpackhi_epi64(v, v));
        } else if (n == 1) {
            store_pixel(p, gradient4(load_pixel(p), _mm_cvtsi32_si128(static_cast<uint8_t>(weights[0])), ramp));
        }
        return;
    }
    uint8_t *end = p + 4u * n;
    uint8_t *at = p;
    __m128i pending = gradient4(load4(p), weights4(weights), ramp);
    for (uint32_t i = 4; i + 4 <= n; i += 4) {
        const __m128i next = gradient4(load4(p + 4u * i), weights4(weights + i), ramp);
        store4(at, pending);
        pending = next;
        at = p + 4u * i;
    }
    if (at + 16 == end) {
        store4(at, pending);
        return;
    }
    const __m128i tail = gradient4(load4(end - 16), weights4(weights + n - 4), ramp);
    store4(at, pending);
    store4(end - 16, tail);
}

struct Kernels {
    struct Fill {
        explicit Fill(uint32_t w) : word(_mm_set1_epi32(static_cast<int32_t>(w))) {}
        __m128i word;
    };
    static TOVI_INLINE void fill_row(uint8_t *p, uint32_t n, const Fill &f, size_t) {
        sse2::fill_row(p, n, f.word);
    }

    static constexpr bool kStreams = true;
    static TOVI_INLINE void stream_row(uint8_t *p, uint32_t n, const Fill &f) { sse2::stream_row(p, n, f.word); }
    static TOVI_INLINE void stream_end() { _mm_sfence(); }

    static TOVI_INLINE void clear_row(uint8_t *p, uint32_t n) { sse2::clear_row(p, n); }

    struct Lanes : sse2::Lanes {
        explicit Lanes(const Blender &w) : sse2::Lanes(sse2::lanes(w)) {}
    };
    static TOVI_INLINE void blend_row(uint8_t *p, uint32_t n, const Lanes &c, size_t) { sse2::blend_row(p, n, c); }

    struct Ramp : sse2::Ramp {
        Ramp(Color left, Color right) : sse2::Ramp(sse2::ramp(left, right)) {}
    };
    static TOVI_INLINE void gradient_row(uint8_t *p, uint32_t n, const int16_t *weights, const Ramp &r) {
        sse2::gradient_row(p, n, weights, r);
    }

    // A line's pixels are blended one at a time in the lanes. The AVX2 and
    // AVX-512 paths take this line as well: the walk is kept out of their
    // target regions, so these legacy SSE instructions never meet dirty
    // upper halves of the vector registers (their routines end with
    // vzeroupper).
    using Pixel = Lanes;
    static TOVI_INLINE void blend_one(uint8_t *p, const Pixel &c) { blend1(p, c); }
};

TOVI_FIGURE_ENTRIES(Kernels)
TOVI_LINE_ENTRY(Kernels)

inline constexpr Routines table{Path::sse2, &rect, &trapezoid, &gradient, &blend_line};

// Every x86-64 processor has SSE2.
inline bool usable() {
    return true;
}

inline constexpr Build kBuild{&table, &usable};

#undef TOVI_SSE2_STEP

} // namespace sse2
} // namespace simd
} // namespace Tovi

#else

namespace Tovi::simd::sse2 {
inline constexpr Build kBuild{nullptr, nullptr};
} // namespace Tovi::simd::sse2

#endif // __x86_64__

#endif
