// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// The instruction-set paths, and the state the operating system saves for
// the wider ones. Which of them a TOVI_SIMD value asks for, and which one
// runs, is Dispatch.hpp's (its table of paths has a row for each):
//
//   TOVI_SIMD=scalar   the portable kernels (Scalar.hpp) on any processor
//   TOVI_SIMD=sse2     x86-64 (every processor has it), and 32-bit x86
//                      where the processor has SSE2 and the OS saves the
//                      XMM registers
//   TOVI_SIMD=avx2     x86-64 and 32-bit x86 with AVX2, and the OS saving
//                      the YMM registers
//   TOVI_SIMD=avx512   x86-64 only, with AVX-512 F and BW, and the OS saving
//                      the opmask and ZMM registers as well
//   TOVI_SIMD=neon     aarch64 (every processor has it), and 32-bit ARM
//                      where the processor has NEON, as the auxiliary
//                      vector's AT_HWCAP says (built by clang, only with
//                      -mfpu=neon: its arm_neon.h needs NEON enabled)
//
// Builds for other processors (ppc64el, s390x, ...) carry the scalar path
// alone. 32-bit builds carry their vector paths in target regions, so a
// program built with no -m flag has them and runs them only where they run.
//
// Unset or empty: the widest path available. A path this machine cannot run
// gives the widest one it can (never an instruction it lacks). Any other
// value gives scalar: someone who set the variable wanted a particular
// path, and the plain rule is the one that is never wrong.
#ifndef TOVI_SIMD_CPU_HPP
#define TOVI_SIMD_CPU_HPP

#include <stdint.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif
#if defined(__arm__)
#include <sys/auxv.h>
#endif

namespace Tovi {
namespace simd {

// New paths go at the end: the values of the others stay as they are. Each
// value is its row's index in Dispatch.hpp's table.
enum class Path { scalar, sse2, avx2, neon, avx512 };

namespace detail {

#if defined(__x86_64__) || defined(__i386__)
// The state components the operating system saves on a context switch
// (XCR0), which only XGETBV tells, and only when OSXSAVE is set; 0 without.
inline uint32_t saved_state() {
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(ecx & bit_OSXSAVE))
        return 0;
    uint32_t xcr0_lo, xcr0_hi;
    __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
    return xcr0_lo;
}

// The XMM registers (XCR0 bit 1).
constexpr uint32_t kXmmState = 0x2u;
// SSE and the upper halves of the YMM registers (XCR0 bits 1 and 2).
constexpr uint32_t kYmmState = 0x6u;
// Also the opmask registers, the upper halves of ZMM0-15 and ZMM16-31
// (bits 5, 6 and 7).
constexpr uint32_t kZmmState = kYmmState | 0xe0u;

#endif

#if defined(__x86_64__) || defined(__i386__)
// Whether SSE2 runs: always on x86-64, part of every such processor. On
// 32-bit x86, CPUID must show it and FXSAVE, with which the OS saves the
// XMM registers. Every Linux kernel since 2.4 does so where the processor
// has FXSAVE; its AT_HWCAP cannot be asked instead, as not every kernel
// fills it in with CPUID's bits for 32-bit programs. With XSAVE in use,
// XCR0 must list the XMM state too.
inline bool sse2_runs() {
#if defined(__x86_64__)
    return true;
#else
    unsigned eax, ebx, ecx, edx;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || !(edx & bit_SSE2) || !(edx & bit_FXSAVE))
        return false;
    return !(ecx & bit_OSXSAVE) || (saved_state() & kXmmState) != 0;
#endif
}
#endif

#if defined(__aarch64__) || defined(__arm__)
// Whether NEON runs: always on aarch64, part of every such processor. On
// 32-bit ARM the kernel says so in the auxiliary vector, as it does for the
// VFP registers it saves with it (HWCAP_NEON, bit 12; user code cannot read
// the processor's own ID registers).
inline bool neon_runs() {
#if defined(__aarch64__)
    return true;
#else
    return (getauxval(AT_HWCAP) & (1ul << 12)) != 0;
#endif
}
#endif

} // namespace detail

} // namespace simd
} // namespace Tovi

#endif
