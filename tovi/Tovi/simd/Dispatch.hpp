// Which table of routines the drawing operations go through. The choice is
// made once per process, on the first drawing call, from what this machine
// can run and the environment variable TOVI_SIMD (Cpu.hpp has the rules),
// unless use() chose first. After that every routine is one indirect call
// through the installed table.
//
// The public ways in, for programs, tests and benchmarks:
//   available(path), widest(), path_for(value)   Cpu.hpp
//   use(path)       makes every later drawing call take path (or, when this
//                   machine cannot run it, the widest path it can, as
//                   TOVI_SIMD does); TOVI_SIMD is then never read
//   active()        the path in use, choosing it first if nothing has yet
//   routines(path)  a path's table itself, to call its routines directly
//   current()       the table in use, as the drawing operations call it
#ifndef TOVI_SIMD_DISPATCH_HPP
#define TOVI_SIMD_DISPATCH_HPP

#include <stdlib.h>

#include <atomic>

#include "Tovi/simd/Avx2.hpp"
#include "Tovi/simd/Cpu.hpp"
#include "Tovi/simd/Neon.hpp"
#include "Tovi/simd/Routines.hpp"
#include "Tovi/simd/Scalar.hpp"
#include "Tovi/simd/Sse2.hpp"

namespace Tovi {
namespace simd {

// The table of path, or of the widest path when this machine cannot run it.
inline const Routines &routines(Path path) {
    if (!available(path))
        path = widest();
    switch (path) {
#if defined(__x86_64__)
    case Path::sse2:
        return sse2::table;
    case Path::avx2:
        return avx2::table;
#endif
#if defined(__aarch64__)
    case Path::neon:
        return neon::table;
#endif
    default:
        return scalar::table;
    }
}

namespace detail {
// Null until the first drawing call or use(). Atomic only so that two
// threads drawing into two windows may race on the first call; they install
// the same table.
inline std::atomic<const Routines *> installed{nullptr};
} // namespace detail

inline void use(Path path) {
    detail::installed.store(&routines(path), std::memory_order_relaxed);
}

// The environment is read here, once: later calls no longer reach it.
inline const Routines &current() {
    const Routines *table = detail::installed.load(std::memory_order_relaxed);
    if (__builtin_expect(table == nullptr, 0)) {
        table = &routines(path_for(getenv("TOVI_SIMD")));
        detail::installed.store(table, std::memory_order_relaxed);
    }
    return *table;
}

inline Path active() {
    return current().path;
}

} // namespace simd
} // namespace Tovi

#endif
