// The table of routines that each instruction-set header exports (Scalar.hpp,
// Sse2.hpp, Avx2.hpp, Neon.hpp) and Dispatch.hpp picks one of. Every routine
// of every table gives the bytes the plain rule (Tovi/Blend.hpp) gives, on
// every input; the scalar table is that rule written out.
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

    // Blends one colour into count consecutive pixels of a row, starting at
    // first, each as blend_pixel does.
    void (*span)(uint8_t *first, uint32_t count, const Blender &w);

    // One row of a gradient: pixel i takes left mixed towards right by the
    // low byte of weights[i] (mix), made ready and blended by the rule.
    void (*gradient)(uint8_t *first, uint32_t count, Color left, Color right, const int16_t *weights);

    // The pixels of one line, from p along its major axis (walk_line), each
    // blended as blend_pixel does.
    void (*line)(uint8_t *p, int64_t span, int64_t minor_span, ptrdiff_t major_step, ptrdiff_t minor_step,
                 const Blender &w);
};

} // namespace simd
} // namespace Tovi

#endif
