// What this machine may run: the instruction-set paths the processor and the
// operating system support, and which of them a TOVI_SIMD value asks for.
//
//   TOVI_SIMD=scalar   the portable routines (Scalar.hpp) on any processor
//   TOVI_SIMD=sse2     x86-64 only
//   TOVI_SIMD=avx2     x86-64 with AVX2, and the OS saving the YMM registers
//   TOVI_SIMD=neon     aarch64 only
//
// Unset or empty: the widest path available. A path this machine cannot run
// gives the widest one it can (never an instruction it lacks). Any other
// value gives scalar: someone who set the variable wanted a particular
// path, and the plain rule is the one that is never wrong.
#ifndef TOVI_SIMD_CPU_HPP
#define TOVI_SIMD_CPU_HPP

#include <stdint.h>
#include <string.h>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace Tovi {
namespace simd {

enum class Path { scalar, sse2, avx2, neon };

// The path's name as TOVI_SIMD spells it.
inline const char *name(Path path) {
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

namespace detail {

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

} // namespace detail

// Whether this machine can run path.
inline bool available(Path path) {
    switch (path) {
    // One case per path, although several give the same answer.
    // NOLINTNEXTLINE(bugprone-branch-clone)
    case Path::scalar:
        return true;
#if defined(__x86_64__)
    case Path::sse2:
        return true;
    case Path::avx2: {
        static const bool usable = detail::avx2_usable();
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

// The widest path this machine can run.
inline Path widest() {
    if (available(Path::avx2))
        return Path::avx2;
    if (available(Path::sse2))
        return Path::sse2;
    if (available(Path::neon))
        return Path::neon;
    return Path::scalar;
}

// The path a TOVI_SIMD value (null when unset) gives on this machine, by the
// rules above.
inline Path path_for(const char *request) {
    if (!request || !*request)
        return widest();
    const Path named[] = {Path::scalar, Path::sse2, Path::avx2, Path::neon};
    for (Path path : named) {
        if (strcmp(request, name(path)) == 0)
            return available(path) ? path : widest();
    }
    return Path::scalar;
}

} // namespace simd
} // namespace Tovi

#endif
