// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// The portable kernels: the plain rule (Tovi/Blend.hpp) pixel by pixel,
// with no instruction beyond plain C++. They are the path of any processor
// without another one, and the reference every other table is held to.
#ifndef TOVI_SIMD_SCALAR_HPP
#define TOVI_SIMD_SCALAR_HPP

#include <stddef.h>
#include <stdint.h>

#include "Tovi/Blend.hpp"
#include "Tovi/simd/Figures.hpp"
#include "Tovi/simd/Routines.hpp"

namespace Tovi {
namespace simd {
namespace scalar {

// One row of a gradient: pixel i takes left mixed towards right by the low
// byte of weights[i], made ready and blended by the rule.
inline void gradient_row(uint8_t *first, uint32_t count, Color left, Color right, const int16_t *weights) {
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t s = static_cast<uint8_t>(weights[i]);
        const Color value{mix(left.r, right.r, s), mix(left.g, right.g, s), mix(left.b, right.b, s),
                          mix(left.a, right.a, s)};
        blend_pixel(first + 4u * i, prepare(value));
    }
}

struct Kernels {
    using Fill = uint32_t;

    static TOVI_INLINE void fill_row(uint8_t *p, uint32_t n, Fill word, size_t) {
        for (uint32_t i = 0; i < n; ++i, p += 4) {
            p[0] = static_cast<uint8_t>(word);
            p[1] = static_cast<uint8_t>(word >> 8);
            p[2] = static_cast<uint8_t>(word >> 16);
            p[3] = 255;
        }
    }

    static constexpr bool kStreams = false;
    static TOVI_INLINE void stream_row(uint8_t *p, uint32_t n, Fill word) { fill_row(p, n, word, 0); }
    static TOVI_INLINE void stream_end() {}

    static TOVI_INLINE void clear_row(uint8_t *p, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i)
            p[4u * i + 3] = 255;
    }

    using Lanes = Blender;

    static TOVI_INLINE void blend_row(uint8_t *p, uint32_t n, const Lanes &w, size_t) {
        for (uint32_t i = 0; i < n; ++i)
            blend_pixel(p + 4u * i, w);
    }

    struct Ramp {
        Ramp(Color l, Color r) : left(l), right(r) {}
        Color left, right;
    };

    static TOVI_INLINE void gradient_row(uint8_t *p, uint32_t n, const int16_t *weights, const Ramp &r) {
        scalar::gradient_row(p, n, r.left, r.right, weights);
    }

    using Pixel = Blender;
    static TOVI_INLINE void blend_one(uint8_t *p, const Pixel &w) { blend_pixel(p, w); }
};

TOVI_FIGURE_ENTRIES(Kernels)
TOVI_LINE_ENTRY(Kernels)

inline constexpr Routines table{Path::scalar, &rect, &trapezoid, &gradient, &blend_line};

// Plain C++ runs anywhere.
inline constexpr Build kBuild{&table, &runs_everywhere};

} // namespace scalar
} // namespace simd
} // namespace Tovi

#endif
