// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// The blending rule, written out plainly, and nothing else. Every pixel any
// drawing operation changes goes through this rule: the kernels of every
// path (Tovi/simd/), the portable ones of Scalar.hpp as well, must produce
// the same bytes for every input. How
// figures are walked is Tovi/simd/Figures.hpp.
#ifndef TOVI_BLEND_HPP
#define TOVI_BLEND_HPP

#include <stdint.h>

#include "Tovi/Types.hpp"

namespace Tovi {
namespace simd {

// A colour made ready for the blending rule: its channels times its opacity
// and the weight left to the old pixel. Computed once per drawing call. The
// vector and word routines rely on what prepare() guarantees: product + old * keep
// is at most 255 * 255 for every old byte.
struct Blender {
    uint16_t r, g, b;
    uint16_t keep;
};

inline Blender prepare(Color c) {
    return Blender{static_cast<uint16_t>(c.r * c.a), static_cast<uint16_t>(c.g * c.a),
                   static_cast<uint16_t>(c.b * c.a), static_cast<uint16_t>(255 - c.a)};
}

// The blending rule, on the four bytes of one pixel (blue, green, red, X).
// Each sum is at most 255 * 255, so it never leaves 16 bits.
inline void blend_pixel(uint8_t *pixel, const Blender &w) {
    const uint32_t old_b = pixel[0];
    const uint32_t old_g = pixel[1];
    const uint32_t old_r = pixel[2];
    pixel[0] = static_cast<uint8_t>((w.b + old_b * w.keep) / 255u);
    pixel[1] = static_cast<uint8_t>((w.g + old_g * w.keep) / 255u);
    pixel[2] = static_cast<uint8_t>((w.r + old_r * w.keep) / 255u);
    pixel[3] = 255;
}

// The two cases in which the rule needs no arithmetic per pixel. With
// keep = 0 (alpha 255) each channel is c * 255 / 255 = c, whatever the old
// pixel; with keep = 255 and no colour (alpha 0) each channel is
// old * 255 / 255 = old. The checks look at the Blender alone and the
// opaque word divides each product as the rule does, so both stay exact
// even for a Blender that prepare() did not make.
inline bool is_opaque(const Blender &w) {
    return w.keep == 0;
}

inline bool is_clear(const Blender &w) {
    return w.keep == 255 && w.r == 0 && w.g == 0 && w.b == 0;
}

// The four bytes an opaque blend stores, as one little-endian word.
inline uint32_t opaque_word(const Blender &w) {
    return static_cast<uint32_t>(w.b / 255u) | static_cast<uint32_t>(w.g / 255u) << 8 |
           static_cast<uint32_t>(w.r / 255u) << 16 | 0xff000000u;
}

// The horizontal step of a gradient: from towards to by weight / 255,
// rounded down. Both products are of 8-bit values, and so is their sum
// divided by 255.
inline uint8_t mix(uint8_t from, uint8_t to, uint32_t weight) {
    return static_cast<uint8_t>((from * (255u - weight) + to * weight) / 255u);
}

// The four corner colours of a gradient.
struct Corners {
    Color top_left, top_right, bottom_left, bottom_right;
};

// A gradient row's edge colours: each left corner mixed towards the one
// below it by the row's weight t (0..255), and so each right corner.
inline void row_edges(const Corners &c, uint32_t t, Color &left, Color &right) {
    left = Color{mix(c.top_left.r, c.bottom_left.r, t), mix(c.top_left.g, c.bottom_left.g, t),
                 mix(c.top_left.b, c.bottom_left.b, t), mix(c.top_left.a, c.bottom_left.a, t)};
    right = Color{mix(c.top_right.r, c.bottom_right.r, t), mix(c.top_right.g, c.bottom_right.g, t),
                  mix(c.top_right.b, c.bottom_right.b, t), mix(c.top_right.a, c.bottom_right.a, t)};
}

} // namespace simd
} // namespace Tovi

#endif
