// The portable routines: the plain rule (Tovi/Blend.hpp) pixel by pixel,
// with no instruction beyond plain C++. They are the path of any processor
// without another one, and the reference every other table is held to.
#ifndef TOVI_SIMD_SCALAR_HPP
#define TOVI_SIMD_SCALAR_HPP

#include <stddef.h>
#include <stdint.h>

#include "Tovi/Blend.hpp"
#include "Tovi/simd/Routines.hpp"

namespace Tovi {
namespace simd {
namespace scalar {

// Blends one colour into count consecutive pixels of a row, starting at
// first.
inline void span(uint8_t *first, uint32_t count, const Blender &w) {
    if (is_opaque(w)) {
        const uint32_t word = opaque_word(w);
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t *p = first + 4u * i;
            p[0] = static_cast<uint8_t>(word);
            p[1] = static_cast<uint8_t>(word >> 8);
            p[2] = static_cast<uint8_t>(word >> 16);
            p[3] = 255;
        }
        return;
    }
    if (is_clear(w)) {
        for (uint32_t i = 0; i < count; ++i)
            first[4u * i + 3] = 255;
        return;
    }
    for (uint32_t i = 0; i < count; ++i)
        blend_pixel(first + 4u * i, w);
}

// A line's pixels (see walk_line), each by the rule.
inline void blend_line(uint8_t *p, int64_t span, int64_t minor_span, ptrdiff_t major_step, ptrdiff_t minor_step,
                       const Blender &w) {
    const Blender c = w;
    walk_line(p, span, minor_span, major_step, minor_step, [c](uint8_t *pixel) { blend_pixel(pixel, c); });
}

inline void rect(uint8_t *first, size_t stride, uint32_t width, uint32_t rows, const Blender &w) {
    for (uint32_t j = 0; j < rows; ++j, first += stride)
        span(first, width, w);
}

inline void trapezoid(uint8_t *row, size_t stride, const int16_t *left, const int16_t *right, uint32_t rows,
                      const Blender &w) {
    each_run(row, stride, left, right, rows, [&w](uint8_t *p, uint32_t n) { span(p, n, w); });
}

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

inline void gradient(uint8_t *first, size_t stride, uint32_t width, uint32_t rows, const Corners &corners,
                     const int16_t *column_weights, const int16_t *row_weights) {
    each_gradient_row(first, stride, rows, corners, row_weights, [=](uint8_t *row, Color left, Color right) {
        gradient_row(row, width, left, right, column_weights);
    });
}

inline constexpr Routines table{Path::scalar, &rect, &trapezoid, &gradient, &blend_line};

} // namespace scalar
} // namespace simd
} // namespace Tovi

#endif
