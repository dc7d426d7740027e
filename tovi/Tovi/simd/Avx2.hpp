// AVX2 versions of the span routines: the SSE2 arithmetic on eight pixels at
// a time. They are compiled for AVX2 by attribute, so a program built with
// no -m flag carries them and runs them only where the processor and the
// operating system support them (see Dispatch.hpp). The last few pixels go
// through the SSE2 steps, which are always inlined and so come out as VEX
// instructions here: no transition between legacy SSE and AVX code.
#ifndef TOVI_SIMD_AVX2_HPP
#define TOVI_SIMD_AVX2_HPP

#if defined(__x86_64__)

#include <immintrin.h>
#include <stdint.h>

#include "Tovi/Blend.hpp"
#include "Tovi/simd/Routines.hpp"
#include "Tovi/simd/Sse2.hpp"

#define TOVI_AVX2 __attribute__((target("avx2")))
#define TOVI_AVX2_STEP inline __attribute__((target("avx2"), always_inline))

namespace Tovi {
namespace simd {
namespace avx2 {

TOVI_AVX2_STEP __m256i x_byte() {
    return _mm256_set1_epi32(static_cast<int32_t>(0xff000000u));
}

// (add + old * keep) * 257 >> 16 on four pixels' lanes.
TOVI_AVX2_STEP __m256i blend_lanes(__m256i old, __m256i keep, __m256i add) {
    return _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_mullo_epi16(old, keep), add), _mm256_set1_epi16(257));
}

TOVI_AVX2 inline void blend_span(uint8_t *first, uint32_t count, const Blender &w) {
    uint32_t i = 0;
    if (is_opaque(w)) {
        const __m256i word = _mm256_set1_epi32(static_cast<int32_t>(opaque_word(w)));
        for (; i + 8 <= count; i += 8)
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(first + 4u * i), word);
        for (; i < count; ++i)
            sse2::store_pixel(first + 4u * i, _mm256_castsi256_si128(word));
        return;
    }
    if (is_clear(w)) {
        for (; i + 8 <= count; i += 8) {
            __m256i *p = reinterpret_cast<__m256i *>(first + 4u * i);
            _mm256_storeu_si256(p, _mm256_or_si256(_mm256_loadu_si256(p), x_byte()));
        }
        for (; i < count; ++i)
            first[4u * i + 3] = 255;
        return;
    }

    const sse2::Lanes c = sse2::lanes(w);
    const __m256i keep = _mm256_broadcastsi128_si256(c.keep);
    const __m256i add = _mm256_broadcastsi128_si256(c.add);
    const __m256i zero = _mm256_setzero_si256();
    // On long runs, up to seven pixels one by one first, so that the stores
    // below do not straddle cache lines (about a tenth faster on a row of a
    // window; short runs lose more than they gain).
    if (count >= 32) {
        for (; i < 7 && (reinterpret_cast<uintptr_t>(first + 4u * i) & 31u) != 0; ++i)
            sse2::blend1(first + 4u * i, c);
    }
    for (; i + 8 <= count; i += 8) {
        // Unpacking and packing both work within 128-bit halves, so the
        // pixels come back in their order.
        __m256i *p = reinterpret_cast<__m256i *>(first + 4u * i);
        const __m256i old = _mm256_loadu_si256(p);
        const __m256i lo = blend_lanes(_mm256_unpacklo_epi8(old, zero), keep, add);
        const __m256i hi = blend_lanes(_mm256_unpackhi_epi8(old, zero), keep, add);
        _mm256_storeu_si256(p, _mm256_or_si256(_mm256_packus_epi16(lo, hi), x_byte()));
    }
    if (i + 4 <= count) {
        sse2::blend4(first + 4u * i, c);
        i += 4;
    }
    for (; i < count; ++i)
        sse2::blend1(first + 4u * i, c);
}

// As sse2::gradient_lanes, on four pixels.
TOVI_AVX2_STEP __m256i gradient_lanes(__m256i old, __m256i s, __m256i base, __m256i slope) {
    const __m256i c255 = _mm256_set1_epi16(255);
    const __m256i m257 = _mm256_set1_epi16(257);
    const __m256i value = _mm256_mulhi_epu16(_mm256_add_epi16(base, _mm256_mullo_epi16(slope, s)), m257);
    const __m256i alpha = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(value, 0xff), 0xff);
    const __m256i blended = _mm256_add_epi16(_mm256_mullo_epi16(value, alpha),
                                             _mm256_mullo_epi16(old, _mm256_sub_epi16(c255, alpha)));
    return _mm256_mulhi_epu16(_mm256_add_epi16(blended, _mm256_set1_epi16(1)), m257);
}

TOVI_AVX2 inline void gradient_span(uint8_t *first, uint32_t count, Color left, Color right,
                                    const int16_t *weights) {
    const sse2::Ramp ramp = sse2::ramp(left, right);
    const __m256i base = _mm256_broadcastsi128_si256(ramp.base);
    const __m256i slope = _mm256_broadcastsi128_si256(ramp.slope);
    const __m256i zero = _mm256_setzero_si256();
    // Eight pixels are unpacked as pixels 0, 1, 4, 5 and 2, 3, 6, 7; these
    // pick each one's weight, low byte only, into its four lanes.
    const __m256i pick_lo = _mm256_setr_epi8(0, -1, 0, -1, 0, -1, 0, -1, 2, -1, 2, -1, 2, -1, 2, -1, //
                                             8, -1, 8, -1, 8, -1, 8, -1, 10, -1, 10, -1, 10, -1, 10, -1);
    const __m256i pick_hi = _mm256_setr_epi8(4, -1, 4, -1, 4, -1, 4, -1, 6, -1, 6, -1, 6, -1, 6, -1, //
                                             12, -1, 12, -1, 12, -1, 12, -1, 14, -1, 14, -1, 14, -1, 14, -1);
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i s =
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(weights + i)));
        __m256i *p = reinterpret_cast<__m256i *>(first + 4u * i);
        const __m256i old = _mm256_loadu_si256(p);
        const __m256i lo =
            gradient_lanes(_mm256_unpacklo_epi8(old, zero), _mm256_shuffle_epi8(s, pick_lo), base, slope);
        const __m256i hi =
            gradient_lanes(_mm256_unpackhi_epi8(old, zero), _mm256_shuffle_epi8(s, pick_hi), base, slope);
        _mm256_storeu_si256(p, _mm256_or_si256(_mm256_packus_epi16(lo, hi), x_byte()));
    }
    if (i + 4 <= count) {
        sse2::gradient4(first + 4u * i, weights + i, ramp);
        i += 4;
    }
    for (; i < count; ++i)
        sse2::gradient1(first + 4u * i, weights[i], ramp);
}

// The line walk is SSE2's: one pixel at a time gains nothing from the wider
// registers, and that walk is kept out of AVX2 code (see sse2::blend_line).
inline constexpr Routines table{Path::avx2, &blend_span, &gradient_span, &sse2::blend_line};

} // namespace avx2
} // namespace simd
} // namespace Tovi

#undef TOVI_AVX2_STEP
#undef TOVI_AVX2

#endif // __x86_64__

#endif
