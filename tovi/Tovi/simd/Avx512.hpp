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
// row below fetched into the cache as they go. Masks only ever cover a whole
// row: masked ends on longer rows, stored before the next vector is loaded,
// stall that load on the masked store, and even loaded first they measured
// slower than the overlapping vectors.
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

TOVI_INLINE __m512i load16(const uint8_t *p) {
    return _mm512_loadu_si512(p);
}

TOVI_INLINE void store16(uint8_t *p, __m512i v) {
    _mm512_storeu_si512(p, v);
}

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

// The first multiple of 64 after p: p + 64 when p is on one.
TOVI_INLINE uint8_t *next_line(uint8_t *p) {
    return p + (64u - (reinterpret_cast<uintptr_t>(p) & 63u));
}

TOVI_INLINE __m512i x_byte() {
    return _mm512_set1_epi32(static_cast<int32_t>(0xff000000u));
}

// One pixel's four 16-bit lanes as a 64-bit word, repeated.
TOVI_INLINE __m512i pixel_lanes(uint16_t b, uint16_t g, uint16_t r, uint16_t x) {
    return _mm512_set1_epi64(
        static_cast<long long>(uint64_t{b} | uint64_t{g} << 16 | uint64_t{r} << 32 | uint64_t{x} << 48));
}

// The per-figure lanes of the rule: keep, and each channel product plus
// one; the X lanes get keep 0 and 255 * 256 added, which comes out as 255
// (see sse2::lanes).
struct Lanes {
    __m512i keep, add;
};

// (add + old * keep) * 257 >> 16 on eight pixels' lanes.
TOVI_INLINE __m512i blend_lanes(__m512i old, __m512i keep, __m512i add) {
    return _mm512_mulhi_epu16(_mm512_add_epi16(_mm512_mullo_epi16(old, keep), add), _mm512_set1_epi16(257));
}

// The rule on the sixteen pixels of a register. Unpacking and packing both
// work within 128-bit lanes, so the pixels come back in their order.
TOVI_INLINE __m512i blend16(__m512i old, const Lanes &c) {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i lo = blend_lanes(_mm512_unpacklo_epi8(old, zero), c.keep, c.add);
    const __m512i hi = blend_lanes(_mm512_unpackhi_epi8(old, zero), c.keep, c.add);
    return _mm512_packus_epi16(lo, hi);
}

// The words of an opaque fill as an aligned store sees them: a row of a
// window whose stride is no multiple of four starts between two words, and
// then the word is turned by the bytes it is offset by.
TOVI_INLINE __m512i aligned_words(const uint8_t *p, uint32_t word) {
    const uint32_t offset = static_cast<uint32_t>(-reinterpret_cast<uintptr_t>(p)) & 3u;
    if (offset == 0)
        return _mm512_set1_epi32(static_cast<int32_t>(word));
    return _mm512_set1_epi32(static_cast<int32_t>(word >> (8 * offset) | word << (32 - 8 * offset)));
}

// Rows over 32 pixels: the vector at p, the ones from q (on a 64-byte
// boundary when the row is on the four-byte grid, else p + 64) and the one
// over the end. Only neighbours can overlap: the one at p with the one at q,
// and the last one at or after q with the one over the end; each of those is
// loaded before its neighbour is stored. With ahead, the pixels ahead bytes
// further on (the row below) are fetched into the cache as the row goes.
TOVI_INLINE void blend_long(uint8_t *p, uint32_t n, const Lanes &c, size_t ahead) {
    uint8_t *end = p + 4u * n;
    uint8_t *q = reinterpret_cast<uintptr_t>(p) & 3u ? p + 64 : next_line(p);
    const __m512i head = blend16(load16(p), c);
    if (q + 128 > end) {
        // At most one vector between the ends.
        const __m512i tail = blend16(load16(end - 64), c);
        if (q + 64 <= end) {
            const __m512i middle = blend16(load16(q), c);
            store16(p, head);
            store16(q, middle);
        } else {
            store16(p, head);
        }
        store16(end - 64, tail);
        return;
    }
    const __m512i second = blend16(load16(q), c);
    store16(p, head);
    store16(q, second);
    // Vectors that end 64 bytes or more before the end overlap nothing.
    q += 64;
    if (ahead != 0) {
        for (; q + 128 <= end; q += 64) {
            _mm_prefetch(reinterpret_cast<const char *>(q + ahead), _MM_HINT_T0);
            store16(q, blend16(load16(q), c));
        }
    } else {
        for (; q + 128 <= end; q += 64)
            store16(q, blend16(load16(q), c));
    }
    const __m512i last = blend16(load16(q), c);
    if (q + 64 == end) {
        store16(q, last);
        return;
    }
    const __m512i tail = blend16(load16(end - 64), c);
    store16(q, last);
    store16(end - 64, tail);
}

// Opaque rows over 32 pixels: a store at each end, aligned stores between.
TOVI_INLINE void fill_long(uint8_t *p, uint32_t n, __m512i word, uint32_t w, size_t ahead) {
    uint8_t *end = p + 4u * n;
    store16(p, word);
    const __m512i inner = aligned_words(p, w);
    uint8_t *q = next_line(p);
    if (ahead != 0) {
        for (; q + 64 <= end; q += 64) {
            _mm_prefetch(reinterpret_cast<const char *>(q + ahead), _MM_HINT_T0);
            _mm512_store_si512(q, inner);
        }
    } else {
        for (; q + 64 <= end; q += 64)
            _mm512_store_si512(q, inner);
    }
    if (q != end)
        store16(end - 64, word);
}

// The gradient's lanes: left * (255 - s) + right * s is left * 255 +
// (right - left) * s, so with base = left * 255 + 1 and slope = right - left
// one multiply gives the mix plus one (see sse2::Ramp).
struct Ramp {
    __m512i base, slope;
};

// Eight gradient pixels in 16-bit lanes: each channel mixed from left
// towards right by its pixel's weight s, then blended over old with the
// mixed alpha (lane 3 of each pixel) as its opacity.
TOVI_INLINE __m512i gradient_lanes(__m512i old, __m512i s, const Ramp &r) {
    const __m512i m257 = _mm512_set1_epi16(257);
    const __m512i value = _mm512_mulhi_epu16(_mm512_add_epi16(r.base, _mm512_mullo_epi16(r.slope, s)), m257);
    const __m512i alpha = _mm512_shufflehi_epi16(_mm512_shufflelo_epi16(value, 0xff), 0xff);
    const __m512i blended = _mm512_add_epi16(
        _mm512_mullo_epi16(value, alpha),
        _mm512_mullo_epi16(old, _mm512_sub_epi16(_mm512_set1_epi16(255), alpha)));
    return _mm512_mulhi_epu16(_mm512_add_epi16(blended, _mm512_set1_epi16(1)), m257);
}

// Sixteen gradient pixels from their old values and their sixteen weights
// (16-bit, in the low half of s).
TOVI_INLINE __m512i gradient16(__m512i old, __m512i s, const Ramp &r) {
    // Unpacking takes pixels 4k, 4k + 1 (lo) and 4k + 2, 4k + 3 (hi) into
    // 128-bit lane k; these pick each one's weight into its four lanes.
    const __m512i pick_lo = _mm512_set_epi16(13, 13, 13, 13, 12, 12, 12, 12, 9, 9, 9, 9, 8, 8, 8, 8, //
                                             5, 5, 5, 5, 4, 4, 4, 4, 1, 1, 1, 1, 0, 0, 0, 0);
    const __m512i pick_hi = _mm512_set_epi16(15, 15, 15, 15, 14, 14, 14, 14, 11, 11, 11, 11, 10, 10, 10, 10, //
                                             7, 7, 7, 7, 6, 6, 6, 6, 3, 3, 3, 3, 2, 2, 2, 2);
    const __m512i low_byte = _mm512_set1_epi16(0xff);
    const __m512i zero = _mm512_setzero_si512();
    const __m512i lo = gradient_lanes(_mm512_unpacklo_epi8(old, zero),
                                      _mm512_and_si512(_mm512_permutexvar_epi16(pick_lo, s), low_byte), r);
    const __m512i hi = gradient_lanes(_mm512_unpackhi_epi8(old, zero),
                                      _mm512_and_si512(_mm512_permutexvar_epi16(pick_hi, s), low_byte), r);
    return _mm512_or_si512(_mm512_packus_epi16(lo, hi), x_byte());
}

TOVI_INLINE __m512i weights16(const int16_t *weights) {
    return _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(weights)));
}

struct Kernels {
    // Rects of one vector's width drawn in rect itself, the rest in
    // rect_wide: the masked rows alone need little set-up.
    using Narrow = Kernels;
    static constexpr uint32_t kNarrow = 17;

    struct Fill {
        explicit Fill(uint32_t w) : vector(_mm512_set1_epi32(static_cast<int32_t>(w))), word(w) {}
        __m512i vector;
        uint32_t word;
    };

    static void fill_row(uint8_t *p, uint32_t n, const Fill &f, size_t ahead) {
        if (n <= 16) {
            store_first(p, first(n), f.vector);
        } else if (n <= 32) {
            store16(p, f.vector);
            store16(p + 4u * n - 64, f.vector);
        } else {
            fill_long(p, n, f.vector, f.word, ahead);
        }
    }

    // As fill_row, with non-temporal stores between the ends (n >= 64).
    static constexpr bool kStreams = true;
    static void stream_row(uint8_t *p, uint32_t n, const Fill &f) {
        uint8_t *end = p + 4u * n;
        store16(p, f.vector);
        const __m512i inner = aligned_words(p, f.word);
        for (uint8_t *q = next_line(p); q + 64 <= end; q += 64)
            _mm512_stream_si512(reinterpret_cast<__m512i *>(q), inner);
        store16(end - 64, f.vector);
    }
    static void stream_end() { _mm_sfence(); }

    // Only the fourth byte set, which may be done twice, so the vectors may
    // overlap in any order.
    static void clear_row(uint8_t *p, uint32_t n) {
        const __m512i x = x_byte();
        if (n <= 16) {
            const __mmask16 m = first(n);
            store_first(p, m, _mm512_or_si512(load_first(p, m), x));
            return;
        }
        const uint32_t whole = n & ~15u;
        for (uint32_t i = 0; i < whole; i += 16)
            store16(p + 4u * i, _mm512_or_si512(load16(p + 4u * i), x));
        uint8_t *last = p + 4u * (n - 16);
        store16(last, _mm512_or_si512(load16(last), x));
    }

    struct Lanes : avx512::Lanes {
        explicit Lanes(const Blender &w)
            : avx512::Lanes{pixel_lanes(w.keep, w.keep, w.keep, 0),
                            pixel_lanes(static_cast<uint16_t>(w.b + 1), static_cast<uint16_t>(w.g + 1),
                                        static_cast<uint16_t>(w.r + 1), 255 * 256)} {}
    };

    static void blend_row(uint8_t *p, uint32_t n, const Lanes &c, size_t ahead) {
        if (n <= 16) {
            const __mmask16 m = first(n);
            store_first(p, m, blend16(load_first(p, m), c));
        } else if (n <= 32) {
            uint8_t *last = p + 4u * n - 64;
            const __m512i head = blend16(load16(p), c);
            const __m512i tail = blend16(load16(last), c);
            store16(p, head);
            store16(last, tail);
        } else {
            blend_long(p, n, c, ahead);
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
            h.head = blend16(load_first(p, first(n)), c);
        } else {
            h.head = blend16(load16(p), c);
            h.tail = blend16(load16(p + 4u * n - 64), c);
        }
    }
    static void store_held(uint8_t *p, uint32_t n, const Held &h) {
        if (n <= 16) {
            store_first(p, first(n), h.head);
        } else {
            store16(p, h.head);
            store16(p + 4u * n - 64, h.tail);
        }
    }

    struct Ramp : avx512::Ramp {
        Ramp(Color l, Color r)
            : avx512::Ramp{pixel_lanes(base(l.b), base(l.g), base(l.r), base(l.a)),
                           pixel_lanes(slope(l.b, r.b), slope(l.g, r.g), slope(l.r, r.r), slope(l.a, r.a))} {}
        static uint16_t base(uint8_t l) { return static_cast<uint16_t>(l * 255 + 1); }
        static uint16_t slope(uint8_t l, uint8_t r) { return static_cast<uint16_t>(r - l); }
    };

    // Cut as blend_row, without the alignment: vectors that follow on, the
    // last one over the row's end, each loaded before the one before it is
    // stored.
    static void gradient_row(uint8_t *p, uint32_t n, const int16_t *weights, const Ramp &r) {
        if (n <= 16) {
            const __mmask16 m = first(n);
            const __m512i s = _mm512_maskz_loadu_epi16(static_cast<__mmask32>((1u << n) - 1u), weights);
            store_first(p, m, gradient16(load_first(p, m), s, r));
            return;
        }
        uint8_t *end = p + 4u * n;
        uint8_t *at = p;
        __m512i pending = gradient16(load16(p), weights16(weights), r);
        for (uint32_t i = 16; i + 16 <= n; i += 16) {
            const __m512i next = gradient16(load16(p + 4u * i), weights16(weights + i), r);
            store16(at, pending);
            pending = next;
            at = p + 4u * i;
        }
        if (at + 64 == end) {
            store16(at, pending);
            return;
        }
        const __m512i tail = gradient16(load16(end - 64), weights16(weights + n - 16), r);
        store16(at, pending);
        store16(end - 64, tail);
    }
};

TOVI_FIGURE_ENTRIES(Kernels)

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
