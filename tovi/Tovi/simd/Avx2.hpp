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

#if defined(__x86_64__)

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

TOVI_INLINE __m256i load8(const uint8_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

TOVI_INLINE void store8(uint8_t *p, __m256i v) {
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(p), v);
}

TOVI_INLINE __m256i x_byte() {
    return _mm256_set1_epi32(static_cast<int32_t>(0xff000000u));
}

// The SSE2 lanes for short runs and the same in both halves for long ones.
struct Lanes {
    sse2::Lanes half;
    __m256i keep, add;
};

TOVI_INLINE Lanes lanes(const Blender &w) {
    const sse2::Lanes c = sse2::lanes(w);
    return Lanes{c, _mm256_broadcastsi128_si256(c.keep), _mm256_broadcastsi128_si256(c.add)};
}

// (add + old * keep) * 257 >> 16 on four pixels' lanes.
TOVI_INLINE __m256i blend_lanes(__m256i old, __m256i keep, __m256i add) {
    return _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_mullo_epi16(old, keep), add), _mm256_set1_epi16(257));
}

// The rule on the eight pixels of a register. Unpacking and packing both
// work within 128-bit halves, so the pixels come back in their order.
TOVI_INLINE __m256i blend8(__m256i old, const Lanes &c) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i lo = blend_lanes(_mm256_unpacklo_epi8(old, zero), c.keep, c.add);
    const __m256i hi = blend_lanes(_mm256_unpackhi_epi8(old, zero), c.keep, c.add);
    return _mm256_packus_epi16(lo, hi);
}

// One to seven pixels, in the SSE2 lanes: the first four and the last four
// (both loaded before either is stored), or fewer as SSE2 takes them.
TOVI_INLINE void blend_few(uint8_t *p, uint32_t n, const sse2::Lanes &c) {
    if (n >= 4) {
        uint8_t *last = p + 4u * (n - 4);
        const __m128i head = sse2::blend4(sse2::load4(p), c);
        const __m128i tail = sse2::blend4(sse2::load4(last), c);
        sse2::store4(p, head);
        sse2::store4(last, tail);
    } else {
        sse2::blend_short(p, n, c);
    }
}

// Eight pixels at a time: a first vector at p, the next ones from q (on a
// 32-byte boundary for long rows, p + 32 for short ones), and a last one
// over the run's end. Only neighbours can overlap: the one at p with the
// one at q, and the last one at or after q with the one over the end. Each
// of those is loaded before its neighbour is stored, so where two overlap
// both take the rule applied to the old pixels; the vectors between them
// are blended in place. Rows are read in order, as the prefetchers expect;
// with ahead, the pixels ahead bytes further on (the row below) are
// fetched into the cache as the row goes.
TOVI_INLINE void blend_vectors(uint8_t *p, uint8_t *end, uint8_t *q, const Lanes &c, size_t ahead) {
    const __m256i head = blend8(load8(p), c);
    if (q + 64 > end) {
        // At most one vector between the ends.
        const __m256i tail = blend8(load8(end - 32), c);
        if (q + 32 <= end) {
            const __m256i middle = blend8(load8(q), c);
            store8(p, head);
            store8(q, middle);
        } else {
            store8(p, head);
        }
        store8(end - 32, tail);
        return;
    }
    const __m256i first = blend8(load8(q), c);
    store8(p, head);
    store8(q, first);
    // Vectors that end 32 bytes or more before the end overlap nothing.
    q += 32;
    if (ahead != 0) {
        for (; q + 64 <= end; q += 32) {
            _mm_prefetch(reinterpret_cast<const char *>(q + ahead), _MM_HINT_T0);
            store8(q, blend8(load8(q), c));
        }
    } else {
        for (; q + 64 <= end; q += 32)
            store8(q, blend8(load8(q), c));
    }
    const __m256i last = blend8(load8(q), c);
    if (q + 32 == end) {
        store8(q, last);
        return;
    }
    const __m256i tail = blend8(load8(end - 32), c);
    store8(q, last);
    store8(end - 32, tail);
}

// Rows of kLongRow pixels or more are blended in aligned vectors after the
// first. Measured over translucent squares of sides 8 to 2048 at scattered
// positions: shorter rows lose more to the extra vector than they gain
// (sides 12 to 24 by up to 8%); longer ones gain up to a tenth.
constexpr uint32_t kLongRow = 32;

// Opaque rows shorter than kWideFill take the SSE2 form, with 16-byte stores.
constexpr uint32_t kWideFill = 16;

// Opaque: a store at each end, aligned stores between them.
TOVI_INLINE void fill_vectors(uint8_t *p, uint32_t n, __m256i word, size_t ahead) {
    uint8_t *end = p + 4u * n;
    store8(p, word);
    const __m256i inner = reinterpret_cast<uintptr_t>(p) & 3u
                              ? _mm256_broadcastsi128_si256(sse2::aligned_words(p, _mm256_castsi256_si128(word)))
                              : word;
    uint8_t *q = sse2::next_aligned(p, 32);
    if (ahead != 0) {
        for (; q + 32 <= end; q += 32) {
            _mm_prefetch(reinterpret_cast<const char *>(q + ahead), _MM_HINT_T0);
            _mm256_store_si256(reinterpret_cast<__m256i *>(q), inner);
        }
    } else {
        for (; q + 32 <= end; q += 32)
            _mm256_store_si256(reinterpret_cast<__m256i *>(q), inner);
    }
    if (q != end)
        store8(end - 32, word);
}

struct Kernels {
    // Rects narrower than a vector in the SSE2 kernels (see rect_wide).
    using Narrow = sse2::Kernels;
    static constexpr uint32_t kNarrow = 8;

    struct Fill {
        explicit Fill(uint32_t w) : word(_mm256_set1_epi32(static_cast<int32_t>(w))) {}
        __m256i word;
    };

    static void fill_row(uint8_t *p, uint32_t n, const Fill &f, size_t ahead) {
        if (n < kWideFill)
            sse2::fill_row(p, n, _mm256_castsi256_si128(f.word));
        else
            fill_vectors(p, n, f.word, ahead);
    }

    // As fill_row, with non-temporal stores between the ends.
    static constexpr bool kStreams = true;
    static void stream_row(uint8_t *p, uint32_t n, const Fill &f) {
        const __m256i word = f.word;
        uint8_t *end = p + 4u * n;
        store8(p, word);
        const __m256i inner = reinterpret_cast<uintptr_t>(p) & 3u
                                  ? _mm256_broadcastsi128_si256(
                                        sse2::aligned_words(p, _mm256_castsi256_si128(word)))
                                  : word;
        for (uint8_t *q = sse2::next_aligned(p, 32); q + 32 <= end; q += 32)
            _mm256_stream_si256(reinterpret_cast<__m256i *>(q), inner);
        store8(end - 32, word);
    }
    static void stream_end() { _mm_sfence(); }

    // Only the fourth byte set, which may be done twice (see sse2::clear_row).
    static void clear_row(uint8_t *p, uint32_t n) {
        if (n < 8) {
            sse2::clear_row(p, n);
            return;
        }
        const __m256i x = x_byte();
        const uint32_t whole = n & ~7u;
        for (uint32_t i = 0; i < whole; i += 8)
            store8(p + 4u * i, _mm256_or_si256(load8(p + 4u * i), x));
        uint8_t *last = p + 4u * (n - 8);
        store8(last, _mm256_or_si256(load8(last), x));
    }

    struct Lanes : avx2::Lanes {
        explicit Lanes(const Blender &w) : avx2::Lanes(avx2::lanes(w)) {}
    };

    static void blend_row(uint8_t *p, uint32_t n, const Lanes &c, size_t ahead) {
        if (n < 8) {
            blend_few(p, n, c.half);
            return;
        }
        uint8_t *end = p + 4u * n;
        if (n < kLongRow) {
            blend_vectors(p, end, p + 32, c, 0);
            return;
        }
        // (Pixels of a row that starts between two words would lie across
        // the lanes of an aligned vector.)
        blend_vectors(p, end, reinterpret_cast<uintptr_t>(p) & 3u ? p + 32 : sse2::next_aligned(p, 32), c, ahead);
    }

    struct Ramp {
        Ramp(Color left, Color right)
            : half(sse2::ramp(left, right)), base(_mm256_broadcastsi128_si256(half.base)),
              slope(_mm256_broadcastsi128_si256(half.slope)) {}
        sse2::Ramp half;
        __m256i base, slope;
    };

    static void gradient_row(uint8_t *p, uint32_t n, const int16_t *weights, const Ramp &r);
};

// As sse2::gradient_lanes, on four pixels.
TOVI_INLINE __m256i gradient_lanes(__m256i old, __m256i s, __m256i base, __m256i slope) {
    const __m256i c255 = _mm256_set1_epi16(255);
    const __m256i m257 = _mm256_set1_epi16(257);
    const __m256i value = _mm256_mulhi_epu16(_mm256_add_epi16(base, _mm256_mullo_epi16(slope, s)), m257);
    const __m256i alpha = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(value, 0xff), 0xff);
    const __m256i blended = _mm256_add_epi16(_mm256_mullo_epi16(value, alpha),
                                             _mm256_mullo_epi16(old, _mm256_sub_epi16(c255, alpha)));
    return _mm256_mulhi_epu16(_mm256_add_epi16(blended, _mm256_set1_epi16(1)), m257);
}

// Eight gradient pixels from their old values and their eight weights.
TOVI_INLINE __m256i gradient8(__m256i old, const int16_t *weights, __m256i base, __m256i slope) {
    const __m256i zero = _mm256_setzero_si256();
    // Eight pixels are unpacked as pixels 0, 1, 4, 5 and 2, 3, 6, 7; these
    // pick each one's weight, low byte only, into its four lanes.
    const __m256i pick_lo = _mm256_setr_epi8(0, -1, 0, -1, 0, -1, 0, -1, 2, -1, 2, -1, 2, -1, 2, -1, //
                                             8, -1, 8, -1, 8, -1, 8, -1, 10, -1, 10, -1, 10, -1, 10, -1);
    const __m256i pick_hi = _mm256_setr_epi8(4, -1, 4, -1, 4, -1, 4, -1, 6, -1, 6, -1, 6, -1, 6, -1, //
                                             12, -1, 12, -1, 12, -1, 12, -1, 14, -1, 14, -1, 14, -1, 14, -1);
    const __m256i s = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(weights)));
    const __m256i lo = gradient_lanes(_mm256_unpacklo_epi8(old, zero), _mm256_shuffle_epi8(s, pick_lo), base,
                                      slope);
    const __m256i hi = gradient_lanes(_mm256_unpackhi_epi8(old, zero), _mm256_shuffle_epi8(s, pick_hi), base,
                                      slope);
    return _mm256_or_si256(_mm256_packus_epi16(lo, hi), x_byte());
}

// As blend_row, without the alignment: vectors that follow on, the last one
// over the row's end, each loaded before the one before it is stored.
inline void Kernels::gradient_row(uint8_t *p, uint32_t n, const int16_t *weights, const Ramp &r) {
    if (n < 8) {
        sse2::gradient_row(p, n, weights, r.half);
        return;
    }
    const __m256i base = r.base, slope = r.slope;
    uint8_t *end = p + 4u * n;
    uint8_t *at = p;
    __m256i pending = gradient8(load8(p), weights, base, slope);
    uint32_t i = 8;
    for (; i + 8 <= n; i += 8) {
        const __m256i next = gradient8(load8(p + 4u * i), weights + i, base, slope);
        store8(at, pending);
        pending = next;
        at = p + 4u * i;
    }
    if (at + 32 == end) {
        store8(at, pending);
        return;
    }
    const __m256i tail = gradient8(load8(end - 32), weights + n - 8, base, slope);
    store8(at, pending);
    store8(end - 32, tail);
}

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

#endif // __x86_64__

#endif
