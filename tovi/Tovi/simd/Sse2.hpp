// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// The SSE2 kernels. SSE2 is part of every x86-64 processor; on 32-bit x86,
// whose baseline lacks it, they are compiled for SSE2 by a target region
// and run only where the processor and the OS support it (see Cpu.hpp).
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
//
// The shapes of those rows are Shapes.hpp's, over the vector record V
// below; the AVX2 and AVX-512 paths compile the same shapes over theirs.
#ifndef TOVI_SIMD_SSE2_HPP
#define TOVI_SIMD_SSE2_HPP

#include "Tovi/simd/Routines.hpp"

#if defined(__x86_64__) || defined(__i386__)

#include <emmintrin.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "Tovi/Blend.hpp"
#include "Tovi/simd/Figures.hpp"

// A 32-bit build without -msse2: everything up to the matching pop is
// compiled for SSE2, the lambdas and helpers inside included.
#if !defined(__SSE2__)
#define TOVI_SSE2_REGION
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("sse2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("sse2")
#endif
#endif

namespace Tovi {
namespace simd {
namespace sse2 {

// The helpers below are always inlined, also into the AVX2 routines, where
// they are compiled as VEX instructions: that code never runs legacy SSE
// instructions with the upper halves of the vector registers in use. In a
// target region the row kernels cannot be forced into Figures.hpp's
// templates, which are compiled for no target; there the table entries'
// flatten inlines them instead, as it does AVX2's (raster.inline_check
// sees that it did).
#if defined(TOVI_SSE2_REGION)
#define TOVI_SSE2_STEP inline
#else
#define TOVI_SSE2_STEP inline __attribute__((always_inline))
#endif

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

// Four pixels a register, for the row shapes of Shapes.hpp.
struct V {
    using Vec = __m128i;
    static constexpr uint32_t kPixels = 4;
    static constexpr uint32_t kBytes = 16;

    static TOVI_SSE2_STEP Vec load(const uint8_t *p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    }
    static TOVI_SSE2_STEP void store(uint8_t *p, Vec v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }
    static TOVI_SSE2_STEP void store_aligned(uint8_t *p, Vec v) {
        _mm_store_si128(reinterpret_cast<__m128i *>(p), v);
    }
    static TOVI_SSE2_STEP void stream(uint8_t *p, Vec v) { _mm_stream_si128(reinterpret_cast<__m128i *>(p), v); }

    static TOVI_SSE2_STEP Vec widen_lo(Vec v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
    static TOVI_SSE2_STEP Vec widen_hi(Vec v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }
    static TOVI_SSE2_STEP Vec pack(Vec lo, Vec hi) { return _mm_packus_epi16(lo, hi); }

    static TOVI_SSE2_STEP Vec mullo(Vec a, Vec b) { return _mm_mullo_epi16(a, b); }
    static TOVI_SSE2_STEP Vec mulhi(Vec a, Vec b) { return _mm_mulhi_epu16(a, b); }
    static TOVI_SSE2_STEP Vec add(Vec a, Vec b) { return _mm_add_epi16(a, b); }
    static TOVI_SSE2_STEP Vec sub(Vec a, Vec b) { return _mm_sub_epi16(a, b); }
    static TOVI_SSE2_STEP Vec splat(int16_t x) { return _mm_set1_epi16(x); }
    static TOVI_SSE2_STEP Vec alpha(Vec v) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xff), 0xff); }

    static TOVI_SSE2_STEP Vec words(uint32_t w) { return _mm_set1_epi32(static_cast<int32_t>(w)); }
    static TOVI_SSE2_STEP Vec x_byte() { return words(0xff000000u); }
    static TOVI_SSE2_STEP Vec or_(Vec a, Vec b) { return _mm_or_si128(a, b); }

    // The low bytes of four weights, in the first four 16-bit lanes.
    static TOVI_SSE2_STEP Vec weights(const int16_t *w) {
        return _mm_and_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(w)), _mm_set1_epi16(0xff));
    }
    static TOVI_SSE2_STEP Vec spread_lo(Vec s) {
        const Vec pairs = _mm_unpacklo_epi16(s, s);
        return _mm_unpacklo_epi32(pairs, pairs);
    }
    static TOVI_SSE2_STEP Vec spread_hi(Vec s) {
        const Vec pairs = _mm_unpacklo_epi16(s, s);
        return _mm_unpackhi_epi32(pairs, pairs);
    }
};

#include "Tovi/simd/Shapes.hpp"

// The rows of opaque rects kStringFill pixels wide or more are one string
// store each (rep stosd), which the processor writes in chunks wider than
// this path's 16-byte stores, but starts up slower. Measured on fills of 1
// to 20 MB against fill_lines' stores: rows of 2000 to 3840 pixels 1.08 to
// 1.26 times as fast, of 1600 1.02 to 1.1, of 1200 0.8 to 1.02, of 800 down
// to 0.72 times; squares of side 1536 at scattered positions 0.9 times.
constexpr uint32_t kStringFill = 1536;

TOVI_SSE2_STEP void fill_string(uint8_t *p, uint32_t n, uint32_t word) {
    uint8_t *to = p;
    size_t count = n;
    __asm__ volatile("rep stosl" : "+D"(to), "+c"(count) : "a"(word) : "memory");
}

// Opaque rows of kLinedFill pixels or more take fill_lines, which stores a
// cache line's worth a turn. Measured over squares at scattered positions
// against one store a turn: sides 96 to 256 2.4 times as fast, 64 a tenth;
// sides 16 to 32 up to a seventh slower.
constexpr uint32_t kLinedFill = 64;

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

TOVI_SSE2_STEP void blend1(uint8_t *pixel, const Lanes &c) {
    const __m128i v = blend_lanes(V::widen_lo(load_pixel(pixel)), c.keep, c.add);
    store_pixel(pixel, _mm_packus_epi16(v, v));
}

// A gradient row's edges in the lanes of two pixels (see gradient_lanes).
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

struct Kernels {
    struct Fill {
        explicit Fill(uint32_t w) : words(V::words(w)), word(w) {}
        static constexpr uint32_t kLong = kStringFill; // see fill_long
        __m128i words;
        uint32_t word;
    };

    // The rows of wide rects, one string store each (kept out of the
    // figures of short runs, where its test cost small triangles a tenth).
    static TOVI_SSE2_STEP void fill_long(uint8_t *p, uint32_t n, const Fill &f) { fill_string(p, n, f.word); }

    // Opaque. Runs shorter than a register take two overlapping halves (the
    // same two when n is 2), or the one pixel.
    static TOVI_SSE2_STEP void fill_row(uint8_t *p, uint32_t n, const Fill &f, size_t) {
        if (n < 4) {
            if (n >= 2) {
                store2(p, f.words);
                store2(p + 4u * (n - 2), f.words);
            } else if (n == 1) {
                store_pixel(p, f.words);
            }
            return;
        }
        fill_from(p, n, f.words, f.word, 0);
    }

    static constexpr bool kStreams = true;
    static TOVI_SSE2_STEP void stream_row(uint8_t *p, uint32_t n, const Fill &f) {
        stream_from(p, n, f.words, f.word);
    }
    static TOVI_SSE2_STEP void stream_end() { _mm_sfence(); }

    static TOVI_SSE2_STEP void clear_row(uint8_t *p, uint32_t n) {
        if (n < 4) {
            if (n >= 2) {
                const __m128i x = V::x_byte();
                uint8_t *last = p + 4u * (n - 2);
                store2(p, _mm_or_si128(load2(p), x));
                store2(last, _mm_or_si128(load2(last), x));
            } else if (n == 1) {
                p[3] = 255;
            }
            return;
        }
        clear_from(p, n);
    }

    struct Lanes : sse2::Lanes {
        explicit Lanes(const Blender &w) : sse2::Lanes(sse2::lanes(w)) {}
    };

    // One to three pixels: the first two and the last two in one register
    // (the same two when n is 2), or the one.
    static TOVI_SSE2_STEP void blend_short(uint8_t *p, uint32_t n, const sse2::Lanes &c) {
        if (n >= 2) {
            uint8_t *last = p + 4u * (n - 2);
            const __m128i v = blend_vec(_mm_unpacklo_epi64(load2(p), load2(last)), c.keep, c.add);
            store2(p, v);
            store2(last, _mm_unpackhi_epi64(v, v));
        } else if (n == 1) {
            blend1(p, c);
        }
    }

    // One to eight pixels: four to eight in two registers (Shapes.hpp's
    // two_over), fewer as blend_short takes them.
    static TOVI_SSE2_STEP void blend_few(uint8_t *p, uint32_t n, const sse2::Lanes &c) {
        if (n >= 4)
            two_over(
                p, n, [&](const uint8_t *q) __attribute__((always_inline)) {
                    return blend_vec(V::load(q), c.keep, c.add);
                });
        else
            blend_short(p, n, c);
    }

    // Four pixels at a time, in place (Shapes.hpp's blend_in_place), or up
    // to eight as blend_few takes them, with no loop to set up.
    static TOVI_SSE2_STEP void blend_row(uint8_t *p, uint32_t n, const sse2::Lanes &c, size_t ahead) {
        if (n <= 8) {
            blend_few(p, n, c);
            return;
        }
        blend_in_place(p, n, p, c.keep, c.add, ahead);
    }

    struct Ramp : sse2::Ramp {
        Ramp(Color left, Color right) : sse2::Ramp(sse2::ramp(left, right)) {}
    };

    static TOVI_SSE2_STEP void gradient_row(uint8_t *p, uint32_t n, const int16_t *weights, const sse2::Ramp &r) {
        if (n >= 4) {
            follow_on(
                p, n, [&](const uint8_t *q, uint32_t i) __attribute__((always_inline)) {
                    return gradient_vec(V::load(q), V::weights(weights + i), r.base, r.slope);
                });
        } else if (n >= 2) {
            uint8_t *last = p + 4u * (n - 2);
            const __m128i s = _mm_and_si128(
                _mm_setr_epi16(weights[0], weights[1], weights[n - 2], weights[n - 1], 0, 0, 0, 0),
                _mm_set1_epi16(0xff));
            const __m128i v = gradient_vec(_mm_unpacklo_epi64(load2(p), load2(last)), s, r.base, r.slope);
            store2(p, v);
            store2(last, _mm_unpackhi_epi64(v, v));
        } else if (n == 1) {
            store_pixel(p, gradient_vec(load_pixel(p), _mm_cvtsi32_si128(static_cast<uint8_t>(weights[0])), r.base,
                                        r.slope));
        }
    }

    // A line's pixels are blended one at a time in the lanes. The AVX2 and
    // AVX-512 paths take this line as well: the walk is kept out of their
    // target regions, so these legacy SSE instructions never meet dirty
    // upper halves of the vector registers (their routines end with
    // vzeroupper).
    using Pixel = Lanes;
    static TOVI_SSE2_STEP void blend_one(uint8_t *p, const Pixel &c) { blend1(p, c); }
};

// The SSE2 path's own figures: Kernels, but for the opaque rows of
// kLinedFill pixels or more, which take fill_lines. (The AVX2 path takes
// Kernels' opaque rows for its narrow figures and paged windows, and keeps
// one store a turn there.)
struct Own : Kernels {
    static TOVI_SSE2_STEP void fill_row(uint8_t *p, uint32_t n, const Fill &f, size_t ahead) {
        if (n < kLinedFill)
            Kernels::fill_row(p, n, f, ahead);
        else
            fill_lines(p, n, f.words, f.word, 0);
    }
};

TOVI_FIGURE_ENTRIES(Own)
TOVI_LINE_ENTRY(Kernels)

inline constexpr Routines table{Path::sse2, &rect, &trapezoid, &gradient, &blend_line};
inline constexpr Build kBuild{&table, &detail::sse2_runs};

#undef TOVI_SSE2_STEP

} // namespace sse2
} // namespace simd
} // namespace Tovi

#if defined(TOVI_SSE2_REGION)
#undef TOVI_SSE2_REGION
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

#else

namespace Tovi::simd::sse2 {
inline constexpr Build kBuild{nullptr, nullptr};
} // namespace Tovi::simd::sse2

#endif // __x86_64__ || __i386__

#endif
