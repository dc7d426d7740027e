// The blending rule, written out plainly. Every pixel any drawing operation
// changes goes through this rule: the portable routines (Tovi/simd/Scalar.hpp)
// apply it pixel by pixel, and the instruction-set versions beside them must
// produce the same bytes for every input.
#ifndef TOVI_BLEND_HPP
#define TOVI_BLEND_HPP

#include <stddef.h>
#include <stdint.h>

#include "Tovi/Types.hpp"

namespace Tovi {
namespace simd {

// A colour made ready for the blending rule: its channels times its opacity
// and the weight left to the old pixel. Computed once per drawing call. The
// vector routines rely on what prepare() guarantees: product + old * keep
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

// One Bresenham walk along a line's major axis: span pixels from the one at
// p, each given to blend_one, the address stepped by major_step bytes per
// pixel and by minor_step more when the decision term is strictly positive.
// The decision term gets 64 bits so that no window size can overflow it.
// Each path instantiates it with its own one-pixel blend, so that call is
// inlined and only the choice of the whole walk goes through the dispatch.
template <typename BlendOne>
inline __attribute__((always_inline)) void walk_line(uint8_t *p, int64_t span, int64_t minor_span,
                                                     ptrdiff_t major_step, ptrdiff_t minor_step,
                                                     BlendOne blend_one) {
    int64_t D = 2 * minor_span - span;
    for (int64_t n = 0; n < span; ++n) {
        blend_one(p);
        if (n + 1 == span)
            break;
        p += major_step;
        if (D > 0) {
            p += minor_step;
            D += 2 * (minor_span - span);
        } else {
            D += 2 * minor_span;
        }
    }
}

// A trapezoid's runs, one a row, from left[i] to right[i] inclusive (a row
// whose left lies right of its right is empty), each given to fill as its
// first pixel and its count. Like walk_line, each path instantiates it with
// its own row routine. (AVX2's writes its loops out: a lambda inside a
// target("avx2") function is not compiled for AVX2.)
template <typename Fill>
inline __attribute__((always_inline)) void each_run(uint8_t *row, size_t stride, const int16_t *left,
                                                    const int16_t *right, uint32_t rows, Fill fill) {
    for (uint32_t i = 0; i < rows; ++i, row += stride) {
        if (left[i] <= right[i])
            fill(row + 4u * static_cast<uint32_t>(left[i]), static_cast<uint32_t>(right[i] - left[i] + 1));
    }
}

// A gradient's rows: row j's edge colours are row_edges() by the low byte of
// row_weights[j], given to fill_row with the row's first pixel.
template <typename FillRow>
inline __attribute__((always_inline)) void each_gradient_row(uint8_t *first, size_t stride, uint32_t rows,
                                                             const Corners &corners, const int16_t *row_weights,
                                                             FillRow fill_row) {
    for (uint32_t j = 0; j < rows; ++j, first += stride) {
        Color left, right;
        row_edges(corners, static_cast<uint8_t>(row_weights[j]), left, right);
        fill_row(first, left, right);
    }
}

} // namespace simd
} // namespace Tovi

#endif
