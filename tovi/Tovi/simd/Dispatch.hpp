// Which version of the span routines runs. The choice is made once per
// process, on the first call, from what the processor and the operating
// system support, unless the environment variable TOVI_SIMD names a path:
//
//   TOVI_SIMD=scalar   the portable routines (Blend.hpp) on any processor
//   TOVI_SIMD=sse2     x86-64 only
//   TOVI_SIMD=avx2     x86-64 with AVX2, and the OS saving the YMM registers
//   TOVI_SIMD=neon     aarch64 only
//
// Unset or empty: the widest path available. A path this machine cannot run
// gives the widest one it can (never an instruction it lacks). Any other
// value gives scalar: someone who set the variable wanted a particular
// path, and the plain rule is the one that is never wrong.
//
// After that every call goes through one function pointer per routine: an
// indirect call, the same target every time, and no branch. A line is one
// call: its walk is compiled once per path around that path's one-pixel
// blend.
#ifndef TOVI_SIMD_DISPATCH_HPP
#define TOVI_SIMD_DISPATCH_HPP

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "Tovi/Blend.hpp"
#include "Tovi/Types.hpp"
#include "Tovi/simd/Avx2.hpp"
#include "Tovi/simd/Neon.hpp"
#include "Tovi/simd/Sse2.hpp"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace Tovi {
namespace detail {

enum class Path { scalar, sse2, avx2, neon };

inline const char *path_name(Path path) {
    switch (path) {
    case Path::sse2:
        return "sse2";
    case Path::avx2:
        return "avx2";
    case Path::neon:
        return "neon";
    case Path::scalar:
        break;
    }
    return "scalar";
}

#if defined(__x86_64__)
// AVX2 needs the processor's instructions and the operating system saving
// the upper halves of the YMM registers on a context switch (XCR0 bits 1
// and 2), which only XGETBV tells, and only when OSXSAVE is set.
inline bool avx2_usable() {
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & bit_OSXSAVE) || !(ecx & bit_AVX))
        return false;
    uint32_t xcr0_lo, xcr0_hi;
    __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    if ((xcr0_lo & 0x6u) != 0x6u)
        return false;
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#endif

inline bool path_available(Path path) {
    switch (path) {
    case Path::scalar:
        return true;
#if defined(__x86_64__)
    case Path::sse2:
        return true;
    case Path::avx2: {
        static const bool usable = avx2_usable();
        return usable;
    }
#endif
#if defined(__aarch64__)
    case Path::neon:
        return true;
#endif
    default:
        return false;
    }
}

inline Path widest_path() {
    if (path_available(Path::avx2))
        return Path::avx2;
    if (path_available(Path::sse2))
        return Path::sse2;
    if (path_available(Path::neon))
        return Path::neon;
    return Path::scalar;
}

// The path named by a TOVI_SIMD value (null when unset), by the rules above.
inline Path path_for(const char *request) {
    if (!request || !*request)
        return widest_path();
    const Path named[] = {Path::scalar, Path::sse2, Path::avx2, Path::neon};
    for (Path path : named) {
        if (strcmp(request, path_name(path)) == 0)
            return path_available(path) ? path : widest_path();
    }
    return Path::scalar;
}

using SpanRoutine = void (*)(uint8_t *first, uint32_t count, const Blender &w);
using GradientRoutine = void (*)(uint8_t *first, uint32_t count, Color left, Color right, const int16_t *weights);
using LineRoutine = void (*)(uint8_t *p, int64_t span, int64_t minor_span, ptrdiff_t major_step,
                             ptrdiff_t minor_step, const Blender &w);

inline void resolve_span(uint8_t *first, uint32_t count, const Blender &w);
inline void resolve_gradient(uint8_t *first, uint32_t count, Color left, Color right, const int16_t *weights);
inline void resolve_line(uint8_t *p, int64_t span, int64_t minor_span, ptrdiff_t major_step, ptrdiff_t minor_step,
                         const Blender &w);

// Until the first call they point at the resolvers, which choose the path,
// install it and pass the call on. Atomic only so that two threads drawing
// into two windows may race on the first call; they install the same path.
inline std::atomic<SpanRoutine> span_routine{&resolve_span};
inline std::atomic<GradientRoutine> gradient_routine{&resolve_gradient};
inline std::atomic<LineRoutine> line_routine{&resolve_line};
inline std::atomic<int> installed_path{-1};

// Makes every later call use path; false, and nothing changed, when this
// machine cannot run it. The tests use it to run every path in one process.
inline bool set_path(Path path) {
    SpanRoutine span = &scalar::blend_span;
    GradientRoutine gradient = &scalar::gradient_span;
    LineRoutine line = &scalar::blend_line;
    switch (path) {
    case Path::scalar:
        break;
#if defined(__x86_64__)
    case Path::sse2:
        span = &sse2::blend_span;
        gradient = &sse2::gradient_span;
        line = &sse2::blend_line;
        break;
    case Path::avx2:
        if (!path_available(Path::avx2))
            return false;
        span = &avx2::blend_span;
        gradient = &avx2::gradient_span;
        // One pixel at a time gains nothing from the wider registers.
        line = &sse2::blend_line;
        break;
#endif
#if defined(__aarch64__)
    case Path::neon:
        span = &neon::blend_span;
        gradient = &neon::gradient_span;
        line = &neon::blend_line;
        break;
#endif
    default:
        return false;
    }
    span_routine.store(span, std::memory_order_relaxed);
    gradient_routine.store(gradient, std::memory_order_relaxed);
    line_routine.store(line, std::memory_order_relaxed);
    installed_path.store(static_cast<int>(path), std::memory_order_relaxed);
    return true;
}

// The environment is read here, once: later calls no longer reach it.
inline void choose_path() {
    set_path(path_for(getenv("TOVI_SIMD")));
}

// The path in use, choosing it first if no drawing has happened yet.
inline Path active_path() {
    if (installed_path.load(std::memory_order_relaxed) < 0)
        choose_path();
    return static_cast<Path>(installed_path.load(std::memory_order_relaxed));
}

inline void resolve_span(uint8_t *first, uint32_t count, const Blender &w) {
    choose_path();
    span_routine.load(std::memory_order_relaxed)(first, count, w);
}

inline void resolve_gradient(uint8_t *first, uint32_t count, Color left, Color right, const int16_t *weights) {
    choose_path();
    gradient_routine.load(std::memory_order_relaxed)(first, count, left, right, weights);
}

inline void resolve_line(uint8_t *p, int64_t span, int64_t minor_span, ptrdiff_t major_step, ptrdiff_t minor_step,
                         const Blender &w) {
    choose_path();
    line_routine.load(std::memory_order_relaxed)(p, span, minor_span, major_step, minor_step, w);
}

// Blends one colour into count consecutive pixels of a row, starting at
// first. Rectangles, trapezoids and triangles fill through this routine
// alone; every version is bit-identical to blend_pixel on each pixel.
inline void blend_span(uint8_t *first, uint32_t count, const Blender &w) {
    span_routine.load(std::memory_order_relaxed)(first, count, w);
}

// One row of a gradient (Blend.hpp's scalar::gradient_span is the rule).
inline void gradient_span(uint8_t *first, uint32_t count, Color left, Color right, const int16_t *weights) {
    gradient_routine.load(std::memory_order_relaxed)(first, count, left, right, weights);
}

// The pixels of one line, from p along its major axis (Blend.hpp's
// walk_line); every version blends each pixel as blend_pixel does.
inline void blend_line(uint8_t *p, int64_t span, int64_t minor_span, ptrdiff_t major_step, ptrdiff_t minor_step,
                       const Blender &w) {
    line_routine.load(std::memory_order_relaxed)(p, span, minor_span, major_step, minor_step, w);
}

} // namespace detail
} // namespace Tovi

#endif
