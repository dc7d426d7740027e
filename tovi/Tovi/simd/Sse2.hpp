// SSE2 versions of the span routines (SSE2 is part of every x86-64
// processor). Pixels are widened to 16-bit lanes, blue, green, red and X per
// pixel, and divided by 255 exactly: for 0 <= x <= 255 * 255,
// x / 255 rounded down is ((x + 1) * 257) >> 16, one multiply-high per lane.
#ifndef TOVI_SIMD_SSE2_HPP
#define TOVI_SIMD_SSE2_HPP

#if defined(__x86_64__)

#include <emmintrin.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "Tovi/Blend.hpp"
#include "Tovi/simd/Routines.hpp"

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

TOVI_SSE2_STEP __m128i x_byte() {
    return _mm_set1_epi32(static_cast<int32_t>(0xff000000u));
}

// The per-call lanes of the rule for two pixels: keep, and each channel
// product plus one. The X lanes get keep 0 and nothing added, so they come
// out 0 and the final OR makes them 255.
struct Lanes {
    __m128i keep, add;
};

TOVI_SSE2_STEP Lanes lanes(const Blender &w) {
    const int16_t k = static_cast<int16_t>(w.keep);
    const int16_t b = static_cast<int16_t>(w.b + 1), g = static_cast<int16_t>(w.g + 1),
                  r = static_cast<int16_t>(w.r + 1);
    return Lanes{_mm_setr_epi16(k, k, k, 0, k, k, k, 0), _mm_setr_epi16(b, g, r, 0, b, g, r, 0)};
}

// The rule on two pixels in 16-bit lanes: (add + old * keep) * 257 >> 16.
TOVI_SSE2_STEP __m128i blend_lanes(__m128i old, __m128i keep, __m128i add) {
    return _mm_mulhi_epu16(_mm_add_epi16(_mm_mullo_epi16(old, keep), add), _mm_set1_epi16(257));
}

TOVI_SSE2_STEP void blend4(uint8_t *pixels, const Lanes &c) {
    const __m128i zero = _mm_setzero_si128();
    __m128i *p = reinterpret_cast<__m128i *>(pixels);
    const __m128i old = _mm_loadu_si128(p);
    const __m128i lo = blend_lanes(_mm_unpacklo_epi8(old, zero), c.keep, c.add);
    const __m128i hi = blend_lanes(_mm_unpackhi_epi8(old, zero), c.keep, c.add);
    _mm_storeu_si128(p, _mm_or_si128(_mm_packus_epi16(lo, hi), x_byte()));
}

TOVI_SSE2_STEP void blend1(uint8_t *pixel, const Lanes &c) {
    const __m128i v = blend_lanes(_mm_unpacklo_epi8(load_pixel(pixel), _mm_setzero_si128()), c.keep, c.add);
    store_pixel(pixel, _mm_or_si128(_mm_packus_epi16(v, v), x_byte()));
}

TOVI_SSE2_STEP void clear4(uint8_t *pixels) {
    __m128i *p = reinterpret_cast<__m128i *>(pixels);
    _mm_storeu_si128(p, _mm_or_si128(_mm_loadu_si128(p), x_byte()));
}

inline void blend_span(uint8_t *first, uint32_t count, const Blender &w) {
    uint32_t i = 0;
    if (is_opaque(w)) {
        const __m128i word = _mm_set1_epi32(static_cast<int32_t>(opaque_word(w)));
        for (; i + 4 <= count; i += 4)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(first + 4u * i), word);
        for (; i < count; ++i)
            store_pixel(first + 4u * i, word);
        return;
    }
    if (is_clear(w)) {
        for (; i + 4 <= count; i += 4)
            clear4(first + 4u * i);
        for (; i < count; ++i)
            first[4u * i + 3] = 255;
        return;
    }
    const Lanes c = lanes(w);
    for (; i + 4 <= count; i += 4)
        blend4(first + 4u * i, c);
    for (; i < count; ++i)
        blend1(first + 4u * i, c);
}

// A line's pixels (see walk_line), each blended alone in the lanes. The
// AVX2 path uses this one as well: the walk is kept out of any AVX2
// function, so these legacy SSE instructions never meet dirty upper halves
// of the vector registers (the AVX2 routines end with vzeroupper).
inline void blend_line(uint8_t *p, int64_t span, int64_t minor_span, ptrdiff_t major_step, ptrdiff_t minor_step,
                       const Blender &w) {
    const Lanes c = lanes(w);
    walk_line(p, span, minor_span, major_step, minor_step, [c](uint8_t *pixel) { blend1(pixel, c); });
}

// A gradient row in the lanes of two pixels: left * (255 - s) + right * s
// is left * 255 + (right - left) * s, so with base = left * 255 + 1 and
// slope = right - left one multiply gives the mix plus one. The lanes
// compute modulo 2^16, which is exact because the result is 1..65026.
struct Ramp {
    __m128i base, slope;
};

TOVI_SSE2_STEP Ramp ramp(Color left, Color right) {
    const auto base = [](uint8_t l) { return static_cast<int16_t>(l * 255 + 1); };
    const auto slope = [](uint8_t l, uint8_t r) { return static_cast<int16_t>(r - l); };
    const int16_t bb = base(left.b), bg = base(left.g), br = base(left.r), ba = base(left.a);
    const int16_t sb = slope(left.b, right.b), sg = slope(left.g, right.g), sr = slope(left.r, right.r),
                  sa = slope(left.a, right.a);
    return Ramp{_mm_setr_epi16(bb, bg, br, ba, bb, bg, br, ba), _mm_setr_epi16(sb, sg, sr, sa, sb, sg, sr, sa)};
}

// Two gradient pixels in 16-bit lanes: each channel mixed from left towards
// right by its pixel's weight s, then blended over old with the mixed alpha
// (lane 3 of each pixel) as its opacity.
TOVI_SSE2_STEP __m128i gradient_lanes(__m128i old, __m128i s, const Ramp &ramp) {
    const __m128i c255 = _mm_set1_epi16(255);
    const __m128i m257 = _mm_set1_epi16(257);
    const __m128i value = _mm_mulhi_epu16(_mm_add_epi16(ramp.base, _mm_mullo_epi16(ramp.slope, s)), m257);
    const __m128i alpha = _mm_shufflehi_epi16(_mm_shufflelo_epi16(value, 0xff), 0xff);
    const __m128i blended =
        _mm_add_epi16(_mm_mullo_epi16(value, alpha), _mm_mullo_epi16(old, _mm_sub_epi16(c255, alpha)));
    return _mm_mulhi_epu16(_mm_add_epi16(blended, _mm_set1_epi16(1)), m257);
}

TOVI_SSE2_STEP void gradient4(uint8_t *pixels, const int16_t *weights, const Ramp &ramp) {
    const __m128i zero = _mm_setzero_si128();
    // Four weights, their low bytes only, each spread over its pixel's lanes.
    const __m128i s = _mm_and_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(weights)),
                                    _mm_set1_epi16(0xff));
    const __m128i pairs = _mm_unpacklo_epi16(s, s);
    __m128i *p = reinterpret_cast<__m128i *>(pixels);
    const __m128i old = _mm_loadu_si128(p);
    const __m128i lo = gradient_lanes(_mm_unpacklo_epi8(old, zero), _mm_unpacklo_epi32(pairs, pairs), ramp);
    const __m128i hi = gradient_lanes(_mm_unpackhi_epi8(old, zero), _mm_unpackhi_epi32(pairs, pairs), ramp);
    _mm_storeu_si128(p, _mm_or_si128(_mm_packus_epi16(lo, hi), x_byte()));
}

TOVI_SSE2_STEP void gradient1(uint8_t *pixel, int16_t weight, const Ramp &ramp) {
    const __m128i s = _mm_set1_epi16(static_cast<uint8_t>(weight));
    const __m128i v = gradient_lanes(_mm_unpacklo_epi8(load_pixel(pixel), _mm_setzero_si128()), s, ramp);
    store_pixel(pixel, _mm_or_si128(_mm_packus_epi16(v, v), x_byte()));
}

inline void gradient_span(uint8_t *first, uint32_t count, Color left, Color right, const int16_t *weights) {
    const Ramp r = ramp(left, right);
    uint32_t i = 0;
    for (; i + 4 <= count; i += 4)
        gradient4(first + 4u * i, weights + i, r);
    for (; i < count; ++i)
        gradient1(first + 4u * i, weights[i], r);
}

inline constexpr Routines table{Path::sse2, &blend_span, &gradient_span, &blend_line};

#undef TOVI_SSE2_STEP

} // namespace sse2
} // namespace simd
} // namespace Tovi

#endif // __x86_64__

#endif
