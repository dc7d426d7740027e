// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// The AVX-512 kernels (F and BW): the SSE2 arithmetic on sixteen pixels at
// a time. Compiled for AVX-512 by a target region, so a program built with
// no -m flag carries them and runs them only where the processor and the
// operating system support them (see Cpu.hpp).
//
// Rows are cut by length. Sixteen pixels or fewer are one vector under a
// mask: the masked-off pixels are neither read nor written. Seventeen to 32
// are two vectors, the second laid over the row's end, both loaded before
// either is stored (see Sse2.hpp for why a blend needs that order). Longer
// rows take a vector at each end and aligned vectors between them, with the
// row below fetched into the cache as they go. In windows whose stride is a
// multiple of 4 KiB, rows of 17 to 40 take AVX2's cut (see blend_paged).
// Masks only ever cover a whole row: masked ends on longer rows, stored
// before the next vector is loaded, stall that load on the masked store,
// and even loaded first they measured slower than the overlapping vectors.
#ifndef TOVI_SIMD_AVX512_HPP
#define TOVI_SIMD_AVX512_HPP

#include "Tovi/simd/Routines.hpp"

#if defined(__x86_64__)

#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>

#include "Tovi/Blend.hpp"
#include "Tovi/simd/Avx2.hpp"
#include "Tovi/simd/Figures.hpp"
#include "Tovi/simd/Sse2.hpp"

namespace Tovi {
namespace simd {
namespace avx512 {

// AVX-512 F and BW (CPUID leaf 7: EBX bits 16 and 30), with AVX2 beside
// them, and the ZMM and opmask state saved. Outside the target region, as
// avx2::usable is.
inline bool usable() {
    if ((detail::saved_state() & detail::kZmmState) != detail::kZmmState || !avx2::usable())
        return false;
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
        return false;
    return (ebx & bit_AVX512F) && (ebx & bit_AVX512BW);
}

} // namespace avx512
} // namespace simd
} // namespace Tovi

// Everything up to the matching pop is compiled for AVX-512 F and BW (and
// so AVX2), the lambdas and helpers inside included.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,avx512f,avx512bw"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,avx512f,avx512bw")
#endif

namespace Tovi {
namespace simd {
namespace avx512 {

// Sixteen pixels a register, for the row shapes of Shapes.hpp. Unpacking
// and packing both work within 128-bit lanes, so the pixels come back in
// their order.
struct V {
    using Vec = __m512i;
    static constexpr uint32_t kPixels = 16;
    static constexpr uint32_t kBytes = 64;

    static TOVI_INLINE Vec load(const uint8_t *p) { return _mm512_loadu_si512(p); }
    static TOVI_INLINE void store(uint8_t *p, Vec v) { _mm512_storeu_si512(p, v); }
    static TOVI_INLINE void store_aligned(uint8_t *p, Vec v) { _mm512_store_si512(p, v); }
    static TOVI_INLINE void stream(uint8_t *p, Vec v) { _mm512_stream_si512(reinterpret_cast<__m512i *>(p), v); }

    static TOVI_INLINE Vec widen_lo(Vec v) { return _mm512_unpacklo_epi8(v, _mm512_setzero_si512()); }
    static TOVI_INLINE Vec widen_hi(Vec v) { return _mm512_unpackhi_epi8(v, _mm512_setzero_si512()); }
    static TOVI_INLINE Vec pack(Vec lo, Vec hi) { return _mm512_packus_epi16(lo, hi); }

    static TOVI_INLINE Vec mullo(Vec a, Vec b) { return _mm512_mullo_epi16(a, b); }
    static TOVI_INLINE Vec mulhi(Vec a, Vec b) { return _mm512_mulhi_epu16(a, b); }
    static TOVI_INLINE Vec add(Vec a, Vec b) { return _mm512_add_epi16(a, b); }
    static TOVI_INLINE Vec sub(Vec a, Vec b) { return _mm512_sub_epi16(a, b); }
    static TOVI_INLINE Vec splat(int16_t x) { return _mm512_set1_epi16(x); }
    static TOVI_INLINE Vec alpha(Vec v) { return _mm512_shufflehi_epi16(_mm512_shufflelo_epi16(v, 0xff), 0xff); }

    static TOVI_INLINE Vec words(uint32_t w) { return _mm512_set1_epi32(static_cast<int32_t>(w)); }
    static TOVI_INLINE Vec x_byte() { return words(0xff000000u); }
    static TOVI_INLINE Vec or_(Vec a, Vec b) { return _mm512_or_si512(a, b); }

    // Sixteen weights, 16-bit, in the low half. Unpacking takes pixels 4k,
    // 4k + 1 (widen_lo) and 4k + 2, 4k + 3 (widen_hi) into 128-bit lane k;
    // the spreads pick each one's low byte into its four lanes.
    static TOVI_INLINE Vec weights(const int16_t *w) {
        return _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(w)));
    }
    static TOVI_INLINE Vec spread_lo(Vec s) {
        const Vec pick = _mm512_set_epi16(13, 13, 13, 13, 12, 12, 12, 12, 9, 9, 9, 9, 8, 8, 8, 8, //
                                          5, 5, 5, 5, 4, 4, 4, 4, 1, 1, 1, 1, 0, 0, 0, 0);
        return _mm512_and_si512(_mm512_permutexvar_epi16(pick, s), _mm512_set1_epi16(0xff));
    }
    static TOVI_INLINE Vec spread_hi(Vec s) {
        const Vec pick = _mm512_set_epi16(15, 15, 15, 15, 14, 14, 14, 14, 11, 11, 11, 11, 10, 10, 10, 10, //
                                          7, 7, 7, 7, 6, 6, 6, 6, 3, 3, 3, 3, 2, 2, 2, 2);
        return _mm512_and_si512(_mm512_permutexvar_epi16(pick, s), _mm512_set1_epi16(0xff));
    }
};

#include "Tovi/simd/Shapes.hpp"

// The first n pixels of a vector, 1 <= n <= 16.
TOVI_INLINE __mmask16 first(uint32_t n) {
    return static_cast<__mmask16>((1u << n) - 1u);
}

TOVI_INLINE __m512i load_first(const uint8_t *p, __mmask16 m) {
    return _mm512_maskz_loadu_epi32(m, p);
}

TOVI_INLINE void store_first(uint8_t *p, __mmask16 m, __m512i v) {
    _mm512_mask_storeu_epi32(p, m, v);
}

// One pixel's four 16-bit lanes as a 64-bit word, repeated.
TOVI_INLINE __m512i pixel_lanes(uint16_t b, uint16_t g, uint16_t r, uint16_t x) {
    return _mm512_set1_epi64(
        static_cast<long long>(uint64_t{b} | uint64_t{g} << 16 | uint64_t{r} << 32 | uint64_t{x} << 48));
}

// The low 256 bits of v. (GCC 12's _mm512_castsi512_si256 warns that its
// upper half may be used uninitialized where it is inlined.)
TOVI_INLINE __m256i low_half(const __m512i &v) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(&v));
}

// Every row is AVX-512's (its masks cover the short ones); the fence after
// streamed stores is inherited, as AVX2 inherits it from SSE2.
struct Kernels : avx2::Kernels {
    // Rects of one vector's width drawn in rect itself, the rest in
    // rect_wide: the masked rows alone need little set-up.
    using Narrow = Kernels;
    static constexpr uint32_t kNarrow = 17;

    struct Fill {
        explicit Fill(uint32_t w) : words(V::words(w)), word(w) {}
        __m512i words;
        uint32_t word;
    };

    static void fill_row(uint8_t *p, uint32_t n, const Fill &f, size_t ahead) {
        if (n <= 16) {
            store_first(p, first(n), f.words);
        } else if (n <= 32) {
            V::store(p, f.words);
            V::store(p + 4u * n - 64, f.words);
        } else {
            fill_from(p, n, f.words, f.word, ahead);
        }
    }

    // As fill_row, with non-temporal stores between the ends (n >= 64).
    static void stream_row(uint8_t *p, uint32_t n, const Fill &f) { stream_from(p, n, f.words, f.word); }

    static void clear_row(uint8_t *p, uint32_t n) {
        if (n <= 16) {
            const __mmask16 m = first(n);
            store_first(p, m, _mm512_or_si512(load_first(p, m), V::x_byte()));
            return;
        }
        clear_from(p, n);
    }

    // The per-figure lanes of the rule: keep, and each channel product plus
    // one; the X lanes get keep 0 and 255 * 256 added, which comes out as
    // 255 (see sse2::lanes).
    struct Lanes {
        explicit Lanes(const Blender &w)
            : keep(pixel_lanes(w.keep, w.keep, w.keep, 0)),
              add(pixel_lanes(static_cast<uint16_t>(w.b + 1), static_cast<uint16_t>(w.g + 1),
                              static_cast<uint16_t>(w.r + 1), 255 * 256)) {}
        static constexpr uint32_t kPaged = 17, kPagedWide = 40; // see blend_paged
        __m512i keep, add;
    };

    // Translucent rows of kPaged to kPagedWide pixels in a window whose
    // stride is a multiple of 4 KiB: AVX2's cut (avx2::Kernels::blend_paged),
    // 32-byte vectors on 32-byte boundaries, on the low halves of the lanes.
    // There every row falls in the same sets of the level-1 cache, and the
    // two overlapping 64-byte vectors of a row cross a line in every row.
    // Measured over squares at scattered positions in windows 2048 pixels
    // wide: sides 17 to 32 1.25-1.7 times as fast as those two vectors, 33
    // 1.5 times and 40 1.15 times as fast as blend_row. Cut so up to 64, 47
    // and 48 were the same and 56 and 63 up to a tenth slower, so longer
    // rows take blend_row (the bound is the hook's, not a test in every
    // row: that cost 33 and 40 up to a tenth, and the longer rows 5-10%).
    static void blend_paged(uint8_t *p, uint32_t n, const Lanes &c, size_t ahead) {
        static_assert(Lanes::kPaged >= avx2::Kernels::Lanes::kPaged, "AVX2's cut takes these rows");
        paged_cut(p, n, low_half(c.keep), low_half(c.add), ahead);
    }

    // Rows over 32 pixels: the vector at p, the ones from q (on a 64-byte
    // boundary when the row is on the four-byte grid, else p + 64) and the
    // one over the end (Shapes.hpp's blend_from).
    static void blend_row(uint8_t *p, uint32_t n, const Lanes &c, size_t ahead) {
        if (n <= 16) {
            const __mmask16 m = first(n);
            store_first(p, m, blend_vec(load_first(p, m), c.keep, c.add));
        } else if (n <= 32) {
            two_over(
                p, n, [&](const uint8_t *q) __attribute__((always_inline)) {
                    return blend_vec(V::load(q), c.keep, c.add);
                });
        } else {
            blend_from(p, p + 4u * n, reinterpret_cast<uintptr_t>(p) & 3u ? p + 64 : next_aligned(p, 64), c.keep,
                       c.add, ahead);
        }
    }

    // Rows of up to 32 pixels held blended: one vector under a mask, or two
    // overlapping ones.
    static constexpr uint32_t kHeldRow = 32;
    struct Held {
        __m512i head, tail;
    };
    static void blend_held(const uint8_t *p, uint32_t n, const Lanes &c, Held &h) {
        if (n <= 16) {
            h.head = blend_vec(load_first(p, first(n)), c.keep, c.add);
        } else {
            h.head = blend_vec(V::load(p), c.keep, c.add);
            h.tail = blend_vec(V::load(p + 4u * n - 64), c.keep, c.add);
        }
    }
    static void store_held(uint8_t *p, uint32_t n, const Held &h) {
        if (n <= 16) {
            store_first(p, first(n), h.head);
        } else {
            V::store(p, h.head);
            V::store(p + 4u * n - 64, h.tail);
        }
    }

    // A gradient row's edges (see Shapes.hpp's gradient_lanes).
    struct Ramp {
        Ramp(Color l, Color r)
            : base(pixel_lanes(base_of(l.b), base_of(l.g), base_of(l.r), base_of(l.a))),
              slope(pixel_lanes(slope_of(l.b, r.b), slope_of(l.g, r.g), slope_of(l.r, r.r), slope_of(l.a, r.a))) {}
        static uint16_t base_of(uint8_t l) { return static_cast<uint16_t>(l * 255 + 1); }
        static uint16_t slope_of(uint8_t l, uint8_t r) { return static_cast<uint16_t>(r - l); }
        __m512i base, slope;
    };

    // Cut as blend_row, without the alignment: vectors that follow on, the
    // last one over the row's end.
    static void gradient_row(uint8_t *p, uint32_t n, const int16_t *weights, const Ramp &r) {
        if (n <= 16) {
            const __mmask16 m = first(n);
            const __m512i s = _mm512_maskz_loadu_epi16(static_cast<__mmask32>((1u << n) - 1u), weights);
            store_first(p, m, gradient_vec(load_first(p, m), s, r.base, r.slope));
            return;
        }
        follow_on(
            p, n, [&](const uint8_t *q, uint32_t i) __attribute__((always_inline)) {
                return gradient_vec(V::load(q), V::weights(weights + i), r.base, r.slope);
            });
    }
};

// The kernels of rects of kNarrow pixels or more: in a window whose stride
// is a multiple of 4 KiB, where every row of a figure falls in the same sets
// of the level-1 cache, their opaque rows below kPaged take the SSE2 path's
// 16-byte stores, as AVX2's do (see avx2::Kernels::fill_paged). Measured
// over squares at scattered positions in windows 2048 pixels wide: side 24
// a quarter faster than AVX-512's own rows, 32 to 64 1.6 to 2 times as
// fast, 96 a tenth; the narrow rects keep their one masked store, which is
// faster there.
struct Wide : Kernels {
    struct Fill : Kernels::Fill {
        using Kernels::Fill::Fill;
        static constexpr uint32_t kPaged = 128; // see fill_paged
    };
    static void fill_paged(uint8_t *p, uint32_t n, const Fill &f) {
        sse2::Own::fill_row(p, n, sse2::Kernels::Fill(f.word), 0);
    }
};

TOVI_FIGURE_ENTRIES(Wide)

// The line walk is SSE2's: one pixel at a time gains nothing from the wider
// registers, and that walk is kept out of AVX-512 code (see sse2::Kernels).
inline constexpr Routines table{Path::avx512, &rect, &trapezoid, &gradient, &sse2::blend_line};

} // namespace avx512
} // namespace simd
} // namespace Tovi

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace Tovi::simd::avx512 {
inline constexpr Build kBuild{&table, &usable};
} // namespace Tovi::simd::avx512

#else

namespace Tovi::simd::avx512 {
inline constexpr Build kBuild{nullptr, nullptr};
} // namespace Tovi::simd::avx512

#endif // __x86_64__

#endif
