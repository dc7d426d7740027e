// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// The NEON kernels. NEON is part of every aarch64 processor; on 32-bit ARM,
// whose baseline (Debian's armhf: ARMv7 with VFPv3-D16) lacks it, they are
// compiled for NEON by a target region and run only where the kernel says
// the processor has it (see Cpu.hpp). Sixteen pixels are loaded split into their four bytes, so each
// channel is one vector; products widen to 16 bits, and x / 255 rounded
// down, for 0 <= x <= 255 * 255, is (y + (y >> 8)) >> 8 with y = x + 1:
// the same value as ((x + 1) * 257) >> 16, without a multiply-high.
#ifndef TOVI_SIMD_NEON_HPP
#define TOVI_SIMD_NEON_HPP

#include "Tovi/simd/Routines.hpp"

// Clang's arm_neon.h (14) refuses to be read without NEON enabled, so a
// 32-bit clang build carries the path only with -mfpu=neon.
#if defined(__aarch64__) || (defined(__arm__) && (defined(__ARM_NEON) || !defined(__clang__)))

#include <arm_neon.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "Tovi/Blend.hpp"
#include "Tovi/simd/Figures.hpp"
#include "Tovi/simd/Scalar.hpp"

// A 32-bit build without -mfpu=neon: everything up to the matching pop is
// compiled for NEON, the lambdas and helpers inside included.
#if !defined(__ARM_NEON)
#define TOVI_NEON_REGION
#pragma GCC push_options
#pragma GCC target("fpu=neon")
#endif

// The row kernels, which Figures.hpp's templates call. Those are compiled
// for no target, so in a target region the kernels cannot be forced into
// them: the table entries' flatten inlines them instead (raster.inline_check
// sees that it did).
#if defined(TOVI_NEON_REGION)
#define TOVI_NEON_ROW inline
#else
#define TOVI_NEON_ROW TOVI_INLINE
#endif

namespace Tovi {
namespace simd {
namespace neon {

// (x + 1) / 255 as above, x + 1 given; the result fits 8 bits.
TOVI_INLINE uint8x8_t divide(uint16x8_t y) {
    return vshrn_n_u16(vsraq_n_u16(y, y, 8), 8);
}

// One channel of sixteen pixels: (product + 1 + old * keep) / 255.
TOVI_INLINE uint8x16_t blend_channel(uint8x16_t old, uint8x8_t keep, uint16x8_t add) {
    const uint8x8_t lo = divide(vmlal_u8(add, vget_low_u8(old), keep));
    const uint8x8_t hi = divide(vmlal_u8(add, vget_high_u8(old), keep));
    return vcombine_u8(lo, hi);
}

// The rule on one pixel in the lanes of a half vector: blue, green, red
// take (product + 1 + old * keep) / 255; the X lane gets keep 0 and nothing
// added, so it comes out 0 and the OR makes it 255.
struct Pixel1 {
    uint8x8_t keep;
    uint16x8_t add;
};

TOVI_INLINE Pixel1 pixel1(const Blender &w) {
    const uint8_t k = static_cast<uint8_t>(w.keep);
    const uint8_t keep[8] = {k, k, k, 0, k, k, k, 0};
    const uint16_t b = static_cast<uint16_t>(w.b + 1), g = static_cast<uint16_t>(w.g + 1),
                   r = static_cast<uint16_t>(w.r + 1);
    const uint16_t add[8] = {b, g, r, 0, b, g, r, 0};
    return Pixel1{vld1_u8(keep), vld1q_u16(add)};
}

TOVI_INLINE void blend1(uint8_t *pixel, const Pixel1 &c) {
    uint32_t word;
    memcpy(&word, pixel, 4);
    const uint8x8_t v = divide(vmlal_u8(c.add, vreinterpret_u8_u32(vdup_n_u32(word)), c.keep));
    word = vget_lane_u32(vreinterpret_u32_u8(v), 0) | 0xff000000u;
    memcpy(pixel, &word, 4);
}

// The per-figure lanes: for sixteen pixels split by channel, and for two
// pixels side by side.
struct Lanes {
    uint8x8_t keep;
    uint16x8_t add_b, add_g, add_r;
    Pixel1 pair;
};

TOVI_INLINE Lanes lanes(const Blender &w) {
    return Lanes{vdup_n_u8(static_cast<uint8_t>(w.keep)), vdupq_n_u16(static_cast<uint16_t>(w.b + 1)),
                 vdupq_n_u16(static_cast<uint16_t>(w.g + 1)), vdupq_n_u16(static_cast<uint16_t>(w.r + 1)),
                 pixel1(w)};
}

TOVI_INLINE uint8x16x4_t blend16(uint8x16x4_t p, const Lanes &c) {
    p.val[0] = blend_channel(p.val[0], c.keep, c.add_b);
    p.val[1] = blend_channel(p.val[1], c.keep, c.add_g);
    p.val[2] = blend_channel(p.val[2], c.keep, c.add_r);
    p.val[3] = vdupq_n_u8(255);
    return p;
}

TOVI_INLINE uint8x8_t load2(const uint8_t *p) {
    uint64_t v;
    memcpy(&v, p, 8);
    return vreinterpret_u8_u64(vdup_n_u64(v));
}

TOVI_INLINE void store2(uint8_t *p, uint8x8_t v) {
    const uint64_t word = vget_lane_u64(vreinterpret_u64_u8(v), 0);
    memcpy(p, &word, 8);
}

// Two pixels by the rule (the X lanes come out 0 and are set by the OR).
TOVI_INLINE uint8x8_t blend2(uint8x8_t old, const Pixel1 &c) {
    return vorr_u8(divide(vmlal_u8(c.add, old, c.keep)), vreinterpret_u8_u32(vdup_n_u32(0xff000000u)));
}

// One channel of sixteen gradient values: from mixed towards to by s.
TOVI_INLINE uint8x16_t mix_channel(uint8x8_t from, uint8x8_t to, uint8x16_t s, uint8x16_t rest) {
    const uint16x8_t one = vdupq_n_u16(1);
    const uint8x8_t lo = divide(vmlal_u8(vmlal_u8(one, from, vget_low_u8(rest)), to, vget_low_u8(s)));
    const uint8x8_t hi = divide(vmlal_u8(vmlal_u8(one, from, vget_high_u8(rest)), to, vget_high_u8(s)));
    return vcombine_u8(lo, hi);
}

// One channel of sixteen pixels blended with per-pixel opacities.
TOVI_INLINE uint8x16_t blend_varying(uint8x16_t value, uint8x16_t alpha, uint8x16_t old) {
    const uint16x8_t one = vdupq_n_u16(1);
    const uint8x16_t keep = vsubq_u8(vdupq_n_u8(255), alpha);
    const uint16x8_t lo = vmlal_u8(vmlal_u8(one, vget_low_u8(value), vget_low_u8(alpha)), vget_low_u8(old),
                                   vget_low_u8(keep));
    const uint16x8_t hi = vmlal_u8(vmlal_u8(one, vget_high_u8(value), vget_high_u8(alpha)), vget_high_u8(old),
                                   vget_high_u8(keep));
    return vcombine_u8(divide(lo), divide(hi));
}

// The low bytes of sixteen 16-bit weights, in order. 32-bit ARM has no
// UZP1 alone: its unzip gives both halves, the even bytes first.
TOVI_INLINE uint8x16_t low_bytes(int16x8_t a, int16x8_t b) {
#if defined(__aarch64__)
    return vuzp1q_u8(vreinterpretq_u8_s16(a), vreinterpretq_u8_s16(b));
#else
    return vuzpq_u8(vreinterpretq_u8_s16(a), vreinterpretq_u8_s16(b)).val[0];
#endif
}

struct Kernels {
    using Fill = uint32_t;

    // Opaque: four pixels at a time, the last four over the run's end.
    static TOVI_NEON_ROW void fill_row(uint8_t *p, uint32_t n, Fill word, size_t) {
        if (n < 4) {
            if (n >= 2) {
                const uint64_t two = static_cast<uint64_t>(word) << 32 | word;
                memcpy(p, &two, 8);
                memcpy(p + 4u * (n - 2), &two, 8);
            } else if (n == 1) {
                memcpy(p, &word, 4);
            }
            return;
        }
        const uint8x16_t words = vreinterpretq_u8_u32(vdupq_n_u32(word));
        for (uint32_t i = 0; i + 4 <= n; i += 4)
            vst1q_u8(p + 4u * i, words);
        vst1q_u8(p + 4u * (n - 4), words);
    }

    static constexpr bool kStreams = false;
    static TOVI_NEON_ROW void stream_row(uint8_t *p, uint32_t n, Fill word) { fill_row(p, n, word, 0); }
    static TOVI_NEON_ROW void stream_end() {}

    // Only the fourth byte set, which may be done twice.
    static TOVI_NEON_ROW void clear_row(uint8_t *p, uint32_t n) {
        if (n < 4) {
            for (uint32_t i = 0; i < n; ++i)
                p[4u * i + 3] = 255;
            return;
        }
        const uint8x16_t x_byte = vreinterpretq_u8_u32(vdupq_n_u32(0xff000000u));
        for (uint32_t i = 0; i + 4 <= n; i += 4)
            vst1q_u8(p + 4u * i, vorrq_u8(vld1q_u8(p + 4u * i), x_byte));
        uint8_t *last = p + 4u * (n - 4);
        vst1q_u8(last, vorrq_u8(vld1q_u8(last), x_byte));
    }

    struct Lanes : neon::Lanes {
        explicit Lanes(const Blender &w) : neon::Lanes(neon::lanes(w)) {}
    };

    // Sixteen pixels at a time and, when the run does not fill its last block,
    // one more block over its last pixels, blended from their old values before
    // anything is stored (see Sse2.hpp). Shorter runs go by pairs, the last pair
    // overlapping the one before when the count is odd.
    static TOVI_NEON_ROW void blend_row(uint8_t *p, uint32_t n, const neon::Lanes &c, size_t) {
        if (n >= 16) {
            uint8_t *last = p + 4u * (n - 16);
            const uint8x16x4_t tail = blend16(vld4q_u8(last), c);
            const uint32_t whole = n & ~15u;
            for (uint32_t i = 0; i < whole; i += 16)
                vst4q_u8(p + 4u * i, blend16(vld4q_u8(p + 4u * i), c));
            if (whole != n)
                vst4q_u8(last, tail);
            return;
        }
        if (n < 2) {
            if (n == 1)
                blend1(p, c.pair);
            return;
        }
        uint8_t *last = p + 4u * (n - 2);
        const uint8x8_t tail = blend2(load2(last), c.pair);
        for (uint32_t i = 0; i + 2 <= n; i += 2)
            store2(p + 4u * i, blend2(load2(p + 4u * i), c.pair));
        store2(last, tail);
    }

    struct Ramp {
        Ramp(Color l, Color r) : left(l), right(r) {}
        Color left, right;
    };

    // Sixteen pixels at a time, split by channel; the rest by the rule's own
    // row (Scalar.hpp).
    static TOVI_NEON_ROW void gradient_row(uint8_t *first, uint32_t count, const int16_t *weights, const Ramp &r) {
        const Color left = r.left, right = r.right;
        uint32_t i = 0;
        for (; i + 16 <= count; i += 16) {
            // The low bytes of sixteen weights.
            const uint8x16_t s = low_bytes(vld1q_s16(weights + i), vld1q_s16(weights + i + 8));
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
            scalar::gradient_row(first + 4u * i, count - i, left, right, weights + i);
    }

    // A line's pixels are blended one at a time in the lanes.
    struct Pixel : Pixel1 {
        explicit Pixel(const Blender &w) : Pixel1(pixel1(w)) {}
    };
    static TOVI_NEON_ROW void blend_one(uint8_t *p, const Pixel &c) { blend1(p, c); }
};

TOVI_FIGURE_ENTRIES(Kernels)
TOVI_LINE_ENTRY(Kernels)

inline constexpr Routines table{Path::neon, &rect, &trapezoid, &gradient, &blend_line};
inline constexpr Build kBuild{&table, &detail::neon_runs};

} // namespace neon
} // namespace simd
} // namespace Tovi

#undef TOVI_NEON_ROW
#if defined(TOVI_NEON_REGION)
#undef TOVI_NEON_REGION
#pragma GCC pop_options
#endif

#else

namespace Tovi::simd::neon {
inline constexpr Build kBuild{nullptr, nullptr};
} // namespace Tovi::simd::neon

#endif // __aarch64__ || __arm__ with NEON or GCC

#endif
