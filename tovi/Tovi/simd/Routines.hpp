// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// The table of routines that each instruction-set header exports (Scalar.hpp,
// Sse2.hpp, Avx2.hpp, Avx512.hpp, Neon.hpp) and Dispatch.hpp picks one of. A
// drawing operation is one call through the table: the routine, one of the
// figures of Figures.hpp over that set's row kernels, loops over the
// figure's rows itself and prepares the colour's lanes once. Every routine
// of every table gives the bytes the plain rule (Tovi/Blend.hpp) gives, on
// every input; the scalar table is the one in plain C++.
#ifndef TOVI_SIMD_ROUTINES_HPP
#define TOVI_SIMD_ROUTINES_HPP

#include <stddef.h>
#include <stdint.h>

#include "Tovi/Blend.hpp"
#include "Tovi/Types.hpp"
#include "Tovi/simd/Cpu.hpp"

namespace Tovi {
namespace simd {

struct Routines {
    Path path;

    // Blends one colour into rows rows of width pixels each, the first row
    // starting at first and each one stride bytes after the one before,
    // every pixel as blend_pixel does.
    void (*rect)(uint8_t *first, size_t stride, uint32_t width, uint32_t rows, const Blender &w);

    // Blends one colour into rows rows, row i starting at row + i * stride:
    // its columns left[i] to right[i], none when left[i] > right[i].
    void (*trapezoid)(uint8_t *row, size_t stride, const int16_t *left, const int16_t *right, uint32_t rows,
                      const Blender &w);

    // A gradient of rows rows of width pixels (first and stride as for
    // rect): row j's edge colours are row_edges() by the low byte of
    // row_weights[j], and its pixel i takes left mixed towards right by the
    // low byte of column_weights[i] (mix), made ready and blended by the rule.
    void (*gradient)(uint8_t *first, size_t stride, uint32_t width, uint32_t rows, const Corners &corners,
                     const int16_t *column_weights, const int16_t *row_weights);

    // The pixels of one line, from p along its major axis (walk_line), each
    // blended as blend_pixel does.
    void (*line)(uint8_t *p, int64_t span, int64_t minor_span, ptrdiff_t major_step, ptrdiff_t minor_step,
                 const Blender &w);
};

// What a path's file gives its row of Dispatch.hpp's table: its routines,
// null where this build carries none (a path of another processor), and
// whether this processor and its operating system run them.
struct Build {
    const Routines *table;
    bool (*usable)();
};

// The usable() of a path that every processor it is built for runs.
inline bool runs_everywhere() {
    return true;
}

} // namespace simd
} // namespace Tovi

#endif
