// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// Which table of routines the drawing operations go through. The choice is
// made once per process, on the first drawing call, from what this machine
// can run and the environment variable TOVI_SIMD (Cpu.hpp has the rules),
// unless use() chose first. After that every routine is one indirect call
// through the installed table.
//
// The public ways in, for programs, tests and benchmarks:
//   kPathRows       the table of paths, below
//   name(path), kAllPaths                        a path's name, every path
//   available(path), widest(), path_for(value)   whether this machine runs
//                   a path, its widest, and the path a TOVI_SIMD value gives
//   use(path)       makes every later drawing call take path (or, when this
//                   machine cannot run it, the widest path it can, as
//                   TOVI_SIMD does); TOVI_SIMD is then never read
//   active()        the path in use, choosing it first if nothing has yet
//   routines(path)  a path's table itself, to call its routines directly
//   current()       the table in use, as the drawing operations call it
#ifndef TOVI_SIMD_DISPATCH_HPP
#define TOVI_SIMD_DISPATCH_HPP

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <utility>

#include "Tovi/simd/Avx2.hpp"
#include "Tovi/simd/Avx512.hpp"
#include "Tovi/simd/Cpu.hpp"
#include "Tovi/simd/Neon.hpp"
#include "Tovi/simd/Routines.hpp"
#include "Tovi/simd/Scalar.hpp"
#include "Tovi/simd/Sse2.hpp"

namespace Tovi {
namespace simd {

// One row per path, on any processor, in the order of Path's values. A new
// instruction set is one file of kernels (see Figures.hpp) that gives its
// kBuild, its value in Path and its row here. Everything that lists paths
// reads this table: TOVI_SIMD, kAllPaths and name(), the exhaustive tests
// and their CTest names, the inline check and the benchmarks (CMake reads
// the rows' name and processor from this file, so each row starts as these
// do). Within one processor the paths go from narrower to wider.
struct PathRow {
    Path path;
    const char *name; // as TOVI_SIMD spells it
    // The processors whose builds carry it, as CMAKE_SYSTEM_PROCESSOR spells
    // them (x86_64, i686, aarch64, armv7l), separated by spaces, empty for
    // any; and where its exhaustive proofs run when this machine cannot run
    // it.
    const char *processor;
    const char *checked;
    Build build;
};

// clang-format off
inline constexpr PathRow kPathRows[] = {
    {Path::scalar, "scalar", "", "", scalar::kBuild},
    {Path::sse2, "sse2", "x86_64 i686", "checked on an x86 processor that has it", sse2::kBuild},
    {Path::avx2, "avx2", "x86_64 i686", "checked on an x86 processor that has it", avx2::kBuild},
    {Path::neon, "neon", "aarch64 armv7l", "checked under qemu by raster.aarch64_exactness.neon and cross.armhf.protocol_and_raster", neon::kBuild},
    {Path::avx512, "avx512", "x86_64", "checked on an x86-64 processor that has it", avx512::kBuild},
};
// clang-format on

inline constexpr size_t kPathCount = sizeof kPathRows / sizeof kPathRows[0];

namespace detail {

constexpr bool rows_in_order() {
    for (size_t i = 0; i < kPathCount; ++i) {
        if (static_cast<size_t>(kPathRows[i].path) != i)
            return false;
    }
    return true;
}
static_assert(rows_in_order(), "each path's row sits at its value's index");

template <typename>
struct EveryPath;

template <size_t... I>
struct EveryPath<std::index_sequence<I...>> {
    static constexpr Path values[] = {kPathRows[I].path...};
};

// path's row, null for a value no row has.
inline const PathRow *row(Path path) {
    const size_t index = static_cast<size_t>(path);
    return index < kPathCount ? &kPathRows[index] : nullptr;
}

} // namespace detail

// Every path, on any processor, whether or not this build carries it.
inline constexpr const auto &kAllPaths = detail::EveryPath<std::make_index_sequence<kPathCount>>::values;

// The path's name as TOVI_SIMD spells it.
inline const char *name(Path path) {
    const PathRow *r = detail::row(path);
    return r ? r->name : "scalar";
}

// Whether this machine can run path: this build carries it, and the
// processor and its OS run it. The processor is asked once per path.
inline bool available(Path path) {
    static const struct Usable {
        bool of[kPathCount];
        Usable() : of{} {
            for (size_t i = 0; i < kPathCount; ++i)
                of[i] = kPathRows[i].build.table && kPathRows[i].build.usable();
        }
    } usable;
    const size_t index = static_cast<size_t>(path);
    return index < kPathCount && usable.of[index];
}

// The widest path this machine can run.
inline Path widest() {
    Path best = Path::scalar;
    for (const PathRow &r : kPathRows) {
        if (available(r.path))
            best = r.path;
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
    return *detail::row(available(path) ? path : widest())->build.table;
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
