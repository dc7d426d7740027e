// NEON versions of the span routines (NEON is part of every aarch64
// processor). Sixteen pixels are loaded split into their four bytes, so each
// channel is one vector; products widen to 16 bits, and x / 255 rounded
// down, for 0 <= x <= 255 * 255, is (y + (y >> 8)) >> 8 with y = x + 1:
// the same value as ((x + 1) * 257) >> 16, without a multiply-high.
#ifndef TOVI_SIMD_NEON_HPP
#define TOVI_SIMD_NEON_HPP

#if defined(__aarch64__)

#include <arm_neon.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "Tovi/Blend.hpp"
#include "Tovi/simd/Routines.hpp"
#include "Tovi/simd/Scalar.hpp"

namespace Tovi {
namespace simd {
namespace neon {

// (x + 1) / 255 as above, x + 1 given; the result fits 8 bits.
inline uint8x8_t divide(uint16x8_t y) {
    return vshrn_n_u16(vsraq_n_u16(y, y, 8), 8);
}

// One channel of sixteen pixels: (product + 1 + old * keep) / 255.
inline uint8x16_t blend_channel(uint8x16_t old, uint8x8_t keep, uint16x8_t add) {
    const uint8x8_t lo = divide(vmlal_u8(add, vget_low_u8(old), keep));
    const uint8x8_t hi = divide(vmlal_u8(add, vget_high_u8(old), keep));
    return vcombine_u8(lo, hi);
}

inline void blend_span(uint8_t *first, uint32_t count, const Blender &w) {
    uint32_t i = 0;
    if (is_opaque(w)) {
        const uint32_t word = opaque_word(w);
        const uint8x16_t words = vreinterpretq_u8_u32(vdupq_n_u32(word));
        for (; i + 4 <= count; i += 4)
            vst1q_u8(first + 4u * i, words);
        for (; i < count; ++i)
            memcpy(first + 4u * i, &word, 4);
        return;
    }
    if (is_clear(w)) {
        const uint8x16_t x_byte = vreinterpretq_u8_u32(vdupq_n_u32(0xff000000u));
        for (; i + 4 <= count; i += 4)
            vst1q_u8(first + 4u * i, vorrq_u8(vld1q_u8(first + 4u * i), x_byte));
        for (; i < count; ++i)
            first[4u * i + 3] = 255;
        return;
    }
    const uint8x8_t keep = vdup_n_u8(static_cast<uint8_t>(w.keep));
    const uint16x8_t add_b = vdupq_n_u16(static_cast<uint16_t>(w.b + 1));
    const uint16x8_t add_g = vdupq_n_u16(static_cast<uint16_t>(w.g + 1));
    const uint16x8_t add_r = vdupq_n_u16(static_cast<uint16_t>(w.r + 1));
    for (; i + 16 <= count; i += 16) {
        uint8x16x4_t p = vld4q_u8(first + 4u * i);
        p.val[0] = blend_channel(p.val[0], keep, add_b);
        p.val[1] = blend_channel(p.val[1], keep, add_g);
        p.val[2] = blend_channel(p.val[2], keep, add_r);
        p.val[3] = vdupq_n_u8(255);
        vst4q_u8(first + 4u * i, p);
    }
    for (; i < count; ++i)
        blend_pixel(first + 4u * i, w);
}

// The rule on one pixel in the lanes of a half vector: blue, green, red
// take (product + 1 + old * keep) / 255; the X lane gets keep 0 and nothing
// added, so it comes out 0 and the OR makes it 255.
struct Pixel1 {
    uint8x8_t keep;
    uint16x8_t add;
};

inline Pixel1 pixel1(const Blender &w) {
    const uint8_t k = static_cast<uint8_t>(w.keep);
    const uint8_t keep[8] = {k, k, k, 0, k, k, k, 0};
    const uint16_t b = static_cast<uint16_t>(w.b + 1), g = static_cast<uint16_t>(w.g + 1),
                   r = static_cast<uint16_t>(w.r + 1);
    const uint16_t add[8] = {b, g, r, 0, b, g, r, 0};
    return Pixel1{vld1_u8(keep), vld1q_u16(add)};
}

inline void blend1(uint8_t *pixel, const Pixel1 &c) {
    uint32_t word;
    memcpy(&word, pixel, 4);
    const uint8x8_t v = divide(vmlal_u8(c.add, vreinterpret_u8_u32(vdup_n_u32(word)), c.keep));
    word = vget_lane_u32(vreinterpret_u32_u8(v), 0) | 0xff000000u;
    memcpy(pixel, &word, 4);
}

// A line's pixels (see walk_line), each blended alone in the lanes.
inline void blend_line(uint8_t *p, int64_t span, int64_t minor_span, ptrdiff_t major_step, ptrdiff_t minor_step,
                       const Blender &w) {
    const Pixel1 c = pixel1(w);
    walk_line(p, span, minor_span, major_step, minor_step, [c](uint8_t *pixel) { blend1(pixel, c); });
}

// One channel of sixteen gradient values: from mixed towards to by s.
inline uint8x16_t mix_channel(uint8x8_t from, uint8x8_t to, uint8x16_t s, uint8x16_t rest) {
    const uint16x8_t one = vdupq_n_u16(1);
    const uint8x8_t lo = divide(vmlal_u8(vmlal_u8(one, from, vget_low_u8(rest)), to, vget_low_u8(s)));
    const uint8x8_t hi = divide(vmlal_u8(vmlal_u8(one, from, vget_high_u8(rest)), to, vget_high_u8(s)));
    return vcombine_u8(lo, hi);
}

// One channel of sixteen pixels blended with per-pixel opacities.
inline uint8x16_t blend_varying(uint8x16_t value, uint8x16_t alpha, uint8x16_t old) {
    const uint16x8_t one = vdupq_n_u16(1);
    const uint8x16_t keep = vsubq_u8(vdupq_n_u8(255), alpha);
    const uint16x8_t lo = vmlal_u8(vmlal_u8(one, vget_low_u8(value), vget_low_u8(alpha)), vget_low_u8(old),
                                   vget_low_u8(keep));
    const uint16x8_t hi = vmlal_u8(vmlal_u8(one, vget_high_u8(value), vget_high_u8(alpha)), vget_high_u8(old),
                                   vget_high_u8(keep));
    return vcombine_u8(divide(lo), divide(hi));
}

inline void gradient_span(uint8_t *first, uint32_t count, Color left, Color right, const int16_t *weights) {
    uint32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        // The low bytes of sixteen weights.
        const uint8x16_t s = vuzp1q_u8(vreinterpretq_u8_s16(vld1q_s16(weights + i)),
                                       vreinterpretq_u8_s16(vld1q_s16(weights + i + 8)));
        const uint8x16_t rest = vsubq_u8(vdupq_n_u8(255), s);
        const uint8x16_t alpha = mix_channel(vdup_n_u8(left.a), vdup_n_u8(right.a), s, rest);
        uint8x16x4_t p = vld4q_u8(first + 4u * i);
        p.val[0] = blend_varying(mix_channel(vdup_n_u8(left.b), vdup_n_u8(right.b), s, rest), alpha, p.val[0]);
        p.val[1] = blend_varying(mix_channel(vdup_n_u8(left.g), vdup_n_u8(right.g), s, rest), alpha, p.val[1]);
        p.val[2] = blend_varying(mix_channel(vdup_n_u8(left.r), vdup_n_u8(right.r), s, rest), alpha, p.val[2]);
        p.val[3] = vdupq_n_u8(255);
        vst4q_u8(first + 4u * i, p);
    }
    if (i < count)
        scalar::gradient_span(first + 4u * i, count - i, left, right, weights + i);
}

inline constexpr Routines table{Path::neon, &blend_span, &gradient_span, &blend_line};

} // namespace neon
} // namespace simd
} // namespace Tovi

#endif // __aarch64__

#endif
