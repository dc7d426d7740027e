// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// The AVX2 kernels: the SSE2 arithmetic on eight pixels at a time, rows cut
// as Sse2.hpp describes. They are compiled for AVX2 by a target region, so a
// program built with no -m flag carries them and runs them only where the
// processor and the operating system support them (see Cpu.hpp). Runs of
// fewer than eight pixels go through the SSE2 steps, which are always
// inlined and so come out as VEX instructions here: no transition between
// legacy SSE and AVX code.
#ifndef TOVI_SIMD_AVX2_HPP
#define TOVI_SIMD_AVX2_HPP

#include "Tovi/simd/Routines.hpp"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>
#include <stddef.h>
#include <stdint.h>

#include "Tovi/Blend.hpp"
#include "Tovi/simd/Figures.hpp"
#include "Tovi/simd/Sse2.hpp"

namespace Tovi {
namespace simd {
namespace avx2 {

// The processor's instructions and the YMM state saved by the OS. Outside
// the target region: this runs before anyone knows AVX2 may run.
inline bool usable() {
    if ((detail::saved_state() & detail::kYmmState) != detail::kYmmState)
        return false;
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}

} // namespace avx2
} // namespace simd
} // namespace Tovi

// Everything up to the matching pop is compiled for AVX2, the lambdas and
// helpers inside included.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace Tovi {
namespace simd {
namespace avx2 {

// Eight pixels a register, for the row shapes of Shapes.hpp. Unpacking and
// packing both work within 128-bit halves, so the pixels come back in their
// order.
struct V {
    using Vec = __m256i;
    static constexpr uint32_t kPixels = 8;
    static constexpr uint32_t kBytes = 32;

    static TOVI_INLINE Vec load(const uint8_t *p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    }
    static TOVI_INLINE void store(uint8_t *p, Vec v) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v); }
    static TOVI_INLINE void store_aligned(uint8_t *p, Vec v) {
        _mm256_store_si256(reinterpret_cast<__m256i *>(p), v);
    }
    static TOVI_INLINE void stream(uint8_t *p, Vec v) { _mm256_stream_si256(reinterpret_cast<__m256i *>(p), v); }

    static TOVI_INLINE Vec widen_lo(Vec v) { return _mm256_unpacklo_epi8(v, _mm256_setzero_si256()); }
    static TOVI_INLINE Vec widen_hi(Vec v) { return _mm256_unpackhi_epi8(v, _mm256_setzero_si256()); }
    static TOVI_INLINE Vec pack(Vec lo, Vec hi) { return _mm256_packus_epi16(lo, hi); }

    static TOVI_INLINE Vec mullo(Vec a, Vec b) { return _mm256_mullo_epi16(a, b); }
    static TOVI_INLINE Vec mulhi(Vec a, Vec b) { return _mm256_mulhi_epu16(a, b); }
    static TOVI_INLINE Vec add(Vec a, Vec b) { return _mm256_add_epi16(a, b); }
    static TOVI_INLINE Vec sub(Vec a, Vec b) { return _mm256_sub_epi16(a, b); }
    static TOVI_INLINE Vec splat(int16_t x) { return _mm256_set1_epi16(x); }
    static TOVI_INLINE Vec alpha(Vec v) { return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(v, 0xff), 0xff); }

    static TOVI_INLINE Vec words(uint32_t w) { return _mm256_set1_epi32(static_cast<int32_t>(w)); }
    static TOVI_INLINE Vec x_byte() { return words(0xff000000u); }
    static TOVI_INLINE Vec or_(Vec a, Vec b) { return _mm256_or_si256(a, b); }

    // Eight weights in both halves; the spreads pick each one's low byte
    // into its four lanes, for pixels 0, 1, 4, 5 (widen_lo) and 2, 3, 6, 7
    // (widen_hi).
    static TOVI_INLINE Vec weights(const int16_t *w) {
        return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(w)));
    }
    static TOVI_INLINE Vec spread_lo(Vec s) {
        return _mm256_shuffle_epi8(s,
                                   _mm256_setr_epi8(0, -1, 0, -1, 0, -1, 0, -1, 2, -1, 2, -1, 2, -1, 2, -1, //
                                                    8, -1, 8, -1, 8, -1, 8, -1, 10, -1, 10, -1, 10, -1, 10, -1));
    }
    static TOVI_INLINE Vec spread_hi(Vec s) {
        return _mm256_shuffle_epi8(s, _mm256_setr_epi8(4, -1, 4, -1, 4, -1, 4, -1, 6, -1, 6, -1, 6, -1, 6, -1, //
                                                       12, -1, 12, -1, 12, -1, 12, -1, 14, -1, 14, -1, 14, -1, 14,
                                                       -1));
    }
};

#include "Tovi/simd/Shapes.hpp"

// Rows of kLongRow pixels or more are blended in aligned vectors after the
// first. Measured over translucent squares of sides 8 to 2048 at scattered
// positions: shorter rows lose more to the extra vector than they gain
// (sides 12 to 24 by up to 8%); longer ones gain up to a tenth.
constexpr uint32_t kLongRow = 32;

// Opaque rows shorter than kWideFill take the SSE2 form, with 16-byte stores.
constexpr uint32_t kWideFill = 16;

// The SSE2 lanes for short runs and the same in both halves for long ones.
struct Lanes {
    explicit Lanes(const Blender &w)
        : half(sse2::lanes(w)), keep(_mm256_broadcastsi128_si256(half.keep)),
          add(_mm256_broadcastsi128_si256(half.add)) {}
    sse2::Lanes half;
    __m256i keep, add;
};

// Rects exactly one vector wide (see TOVI_FIGURE_ENTRIES): the SSE2 kernels,
// but for the blended rows, each one AVX2 vector rather than two SSE2 ones.
struct One : sse2::Kernels {
    using Lanes = avx2::Lanes;
    static void blend_row(uint8_t *p, uint32_t, const Lanes &c, size_t) {
        V::store(p, blend_vec(V::load(p), c.keep, c.add));
    }
};

// Runs shorter than a vector, and opaque ones shorter than kWideFill, take
// the SSE2 kernels; the rest are AVX2's. What AVX2 does not do wider (the
// fence after streamed stores) is SSE2's, inherited.
struct Kernels : sse2::Kernels {
    using Narrower = sse2::Kernels;

    // Rects narrower than a vector in the SSE2 kernels, and those of
    // exactly one in One (see rect_wide).
    using Narrow = Narrower;
    static constexpr uint32_t kNarrow = V::kPixels;
    using One = avx2::One;
    static constexpr uint32_t kOne = V::kPixels;

    struct Fill {
        explicit Fill(uint32_t w) : half(w), words(V::words(w)) {}
        static constexpr uint32_t kPaged = 128;          // see fill_paged
        static constexpr uint32_t kFar = kUnfetchedFill; // see fill_far
        Narrower::Fill half;
        __m256i words;
    };

    // Opaque rows: below kWideFill the SSE2 form, below kFetchedFill one
    // store a turn, from there a cache line a turn, the row below fetched
    // in fills of any size (those of kFetchedFillBytes or more are
    // fill_far's). Measured over squares at scattered positions against one
    // store a turn, fetched as before (only below kUnfetchedFill or in the
    // largest fills): sides 96 to 128 up to a tenth faster, 512 to 1536 a
    // twentieth to a tenth, the 800x480 window a twentieth.
    static void fill_row(uint8_t *p, uint32_t n, const Fill &f, size_t ahead) {
        if (n < kWideFill)
            Narrower::fill_row(p, n, f.half, 0);
        else if (n < kFetchedFill)
            fill_from(p, n, f.words, f.half.word, ahead);
        else
            fill_lines(p, n, f.words, f.half.word, ahead);
    }

    // The rows of fills of kFetchedFillBytes or more, from kFar pixels
    // wide: one store a turn and a fetch with each, which there beats the
    // line a turn with one fetch (a 4K window, in bare loops: 20.5 against
    // 17.1 Gpix/s), and loses below it (squares of 768 to 1536: 12-35%).
    static void fill_far(uint8_t *p, uint32_t n, const Fill &f, size_t ahead) {
        fill_from(p, n, f.words, f.half.word, ahead);
    }

    static void stream_row(uint8_t *p, uint32_t n, const Fill &f) { stream_from(p, n, f.words, f.half.word); }

    // Rows of a window whose stride is a multiple of 4 KiB all fall in the
    // same sets of the level-1 cache, so the stores of a narrow figure miss
    // it, and there the SSE2 rows' 16-byte stores (a line a turn from
    // sse2::kLinedFill) are faster than 32-byte ones. Measured over squares
    // at scattered positions in windows 2048 pixels wide: sides 24 to 48
    // about twice as fast, 64 a half; 96 to 112 a tenth to a fifth faster
    // than 32-byte lines with the row below fetched, 128 level, wider ones
    // slower; in other windows the 32-byte stores are faster, up to a third.
    static void fill_paged(uint8_t *p, uint32_t n, const Fill &f) { sse2::Own::fill_row(p, n, f.half, 0); }

    static void clear_row(uint8_t *p, uint32_t n) {
        if (n < V::kPixels)
            Narrower::clear_row(p, n);
        else
            clear_from(p, n);
    }

    struct Lanes : avx2::Lanes {
        explicit Lanes(const Blender &w) : avx2::Lanes(w) {}
        static constexpr uint32_t kPaged = 17; // see blend_paged
    };

    // Eight pixels at a time, in place (Shapes.hpp's blend_in_place): from
    // p, or for long rows a first vector at p and the rest from a 32-byte
    // boundary, and a last one over the run's end. (Pixels of a row that
    // starts between two words would lie across the lanes of an aligned
    // vector.)
    static void blend_row(uint8_t *p, uint32_t n, const Lanes &c, size_t ahead) {
        if (n < V::kPixels) {
            Narrower::blend_few(p, n, c.half);
            return;
        }
        // Short rows are not fetched ahead (see blend_ahead).
        blend_in_place(p, n, n < kLongRow ? p : aligned_cut(p), c.keep, c.add, ahead);
    }

    // The first register of a row cut on 32-byte boundaries after the one at
    // p: on the four-byte grid, the first boundary after p, else p.
    static TOVI_INLINE uint8_t *aligned_cut(uint8_t *p) {
        return reinterpret_cast<uintptr_t>(p) & 3u ? p : next_aligned(p, 32);
    }

    // Rows of kPaged pixels or more in a window whose stride is a multiple
    // of 4 KiB, all cut on 32-byte boundaries after the first vector. There
    // every row falls in the same sets of the level-1 cache, and the
    // vectors that cross a line cost more than in other windows: measured
    // over squares at scattered positions in windows 2048 pixels wide, side
    // 24 a quarter faster than the rows held in three vectors (Figures.hpp's
    // held_rows), and 17 to 23 up to a tenth; side 16, cut so, was a tenth
    // slower. In other windows the cut loses rows of 12 to 24 up to a tenth
    // (see kLongRow). Rows of up to 24 pixels on the four-byte grid take
    // three or four vectors, the one at p, one or two aligned ones and the
    // one over the end, all loaded before any is stored and stored in the
    // order of their addresses: at sides 17 to 24 3-4% faster there than in
    // the loop's order.
    static void blend_paged(uint8_t *p, uint32_t n, const Lanes &c, size_t ahead) {
        paged_cut(p, n, c.keep, c.add, ahead);
    }

    // blend_paged's rows, with the lanes in registers: the AVX-512 kernels
    // take them too (see avx512::Kernels::blend_paged).
    static TOVI_INLINE void paged_cut(uint8_t *p, uint32_t n, __m256i keep, __m256i add, size_t ahead) {
        uint8_t *const q = aligned_cut(p);
        if (n > 24 || q == p) {
            blend_in_place(p, n, q, keep, add, ahead);
            return;
        }
        // q is at most 32 bytes on from p, so from 16 pixels up its vector
        // lies within the row, and up to 24 one more aligned one reaches
        // the vector over the end.
        static_assert(Lanes::kPaged >= 16, "the aligned vector lies within the row");
        uint8_t *const last = p + 4u * n - 32;
        const __m256i head = blend_vec(V::load(p), keep, add);
        const __m256i first = blend_vec(V::load(q), keep, add);
        if (q + 32 < last) {
            const __m256i second = blend_vec(V::load(q + 32), keep, add);
            const __m256i tail = blend_vec(V::load(last), keep, add);
            V::store(p, head);
            V::store(q, first);
            V::store(q + 32, second);
            V::store(last, tail);
        } else {
            const __m256i tail = blend_vec(V::load(last), keep, add);
            V::store(p, head);
            V::store(q, first);
            V::store(last, tail);
        }
    }

    struct Ramp {
        Ramp(Color left, Color right)
            : half(sse2::ramp(left, right)), base(_mm256_broadcastsi128_si256(half.base)),
              slope(_mm256_broadcastsi128_si256(half.slope)) {}
        sse2::Ramp half;
        __m256i base, slope;
    };

    // As blend_row, without the alignment: vectors that follow on, the last
    // one over the row's end.
    static void gradient_row(uint8_t *p, uint32_t n, const int16_t *weights, const Ramp &r) {
        if (n < V::kPixels) {
            Narrower::gradient_row(p, n, weights, r.half);
            return;
        }
        // In registers for the whole row.
        const __m256i base = r.base, slope = r.slope;
        follow_on(
            p, n, [&](const uint8_t *q, uint32_t i) __attribute__((always_inline)) {
                return gradient_vec(V::load(q), V::weights(weights + i), base, slope);
            });
    }
};

TOVI_FIGURE_ENTRIES(Kernels)

// The line walk is SSE2's: one pixel at a time gains nothing from the wider
// registers, and that walk is kept out of AVX2 code (see sse2::Kernels).
inline constexpr Routines table{Path::avx2, &rect, &trapezoid, &gradient, &sse2::blend_line};

} // namespace avx2
} // namespace simd
} // namespace Tovi

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

namespace Tovi::simd::avx2 {
inline constexpr Build kBuild{&table, &usable};
} // namespace Tovi::simd::avx2

#else

namespace Tovi::simd::avx2 {
inline constexpr Build kBuild{nullptr, nullptr};
} // namespace Tovi::simd::avx2

#endif // __x86_64__ || __i386__

#endif
