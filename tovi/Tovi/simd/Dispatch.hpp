// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// Which table of routines the drawing operations go through. The choice is
// made once per process, on the first drawing call, from what this machine
// can run and the environment variable TOVI_SIMD (Cpu.hpp has the rules),
// unless use() chose first. After that every routine is one indirect call
// through the installed table.
//
// The public ways in, for programs, tests and benchmarks:
//   name(path), kAllPaths                        Cpu.hpp
//   available(path), widest(), path_for(value)   whether this machine runs
//                   a path, its widest, and the path a TOVI_SIMD value gives
//   use(path)       makes every later drawing call take path (or, when this
//                   machine cannot run it, the widest path it can, as
//                   TOVI_SIMD does); TOVI_SIMD is then never read
//   active()        the path in use, choosing it first if nothing has yet
//   routines(path)  a path's table itself, to call its routines directly
//   current()       the table in use, as the drawing operations call it
//
// A new instruction set is one file of kernels (see Figures.hpp) and one
// entry in kPaths below.
#ifndef TOVI_SIMD_DISPATCH_HPP
#define TOVI_SIMD_DISPATCH_HPP

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "Tovi/simd/Avx2.hpp"
#include "Tovi/simd/Avx512.hpp"
#include "Tovi/simd/Cpu.hpp"
#include "Tovi/simd/Neon.hpp"
#include "Tovi/simd/Routines.hpp"
#include "Tovi/simd/Scalar.hpp"
#include "Tovi/simd/Sse2.hpp"

namespace Tovi {
namespace simd {

namespace detail {

inline bool always() {
    return true;
}

struct PathEntry {
    const Routines *routines;
    bool (*usable)(); // whether this processor and its OS run it
};

// The paths this processor's build carries, narrowest first.
inline constexpr PathEntry kPaths[] = {
    {&scalar::table, &always},
#if defined(__x86_64__)
    {&sse2::table, &always},   {&avx2::table, &avx2_usable}, {&avx512::table, &avx512_usable},
#endif
#if defined(__aarch64__)
    {&neon::table, &always},
#endif
};

// The entry of path, null when this build carries none.
inline const PathEntry *entry(Path path) {
    for (const PathEntry &e : kPaths) {
        if (e.routines->path == path)
            return &e;
    }
    return nullptr;
}

} // namespace detail

// Whether this machine can run path. The processor is asked once per path.
inline bool available(Path path) {
    static const struct Usable {
        bool of[sizeof kAllPaths / sizeof kAllPaths[0]];
        Usable() : of{} {
            for (Path p : kAllPaths) {
                const detail::PathEntry *e = detail::entry(p);
                of[static_cast<int>(p)] = e && e->usable();
            }
        }
    } usable;
    const int index = static_cast<int>(path);
    return index >= 0 && index < static_cast<int>(sizeof usable.of) && usable.of[index];
}

// The widest path this machine can run.
inline Path widest() {
    Path best = Path::scalar;
    for (const detail::PathEntry &e : detail::kPaths) {
        if (available(e.routines->path))
            best = e.routines->path;
    }
    return best;
}

// The path a TOVI_SIMD value (null when unset) gives on this machine, by the
// rules of Cpu.hpp.
inline Path path_for(const char *request) {
    if (!request || !*request)
        return widest();
    for (Path path : kAllPaths) {
        if (strcmp(request, name(path)) == 0)
            return available(path) ? path : widest();
    }
    return Path::scalar;
}

// The table of path, or of the widest path when this machine cannot run it.
inline const Routines &routines(Path path) {
    return *detail::entry(available(path) ? path : widest())->routines;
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
