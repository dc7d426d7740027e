// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// The exactness checks as a plain program, for machines where no test
// framework is built: the aarch64 cross build runs it under an emulator.
// Every path this machine can run is checked, or the one named by the
// argument (scalar, neon, ...); exit status 0 when all match.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "exactness.h"

namespace {

double seconds() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char **argv) {
    using Tovi::simd::Path;
    const char *only = argc > 1 ? argv[1] : nullptr;
    int failures = 0;
    int checked = 0;
    for (Path path : Tovi::simd::kAllPaths) {
        const char *name = Tovi::simd::name(path);
        if (!Tovi::simd::available(path) || (only && strcmp(only, name) != 0))
            continue;
        ++checked;
        struct Check {
            const char *what;
            std::string (*run)(Path);
        };
        const Check checks[] = {
            {"span over every input", exactness::check_span},
            {"line pixel over every input", exactness::check_line},
            {"gradient over every input", exactness::check_gradient},
            {"figures of every width at every start", exactness::check_edges},
            {"random figures", [](Path p) { return exactness::check_operations(p, 20261222, 3000); }},
        };
        for (const Check &check : checks) {
            const double start = seconds();
            const std::string failure = check.run(path);
            if (failure.empty()) {
                printf("%s: %s: ok (%.2f s)\n", name, check.what, seconds() - start);
            } else {
                printf("%s: %s: FAILED: %s\n", name, check.what, failure.c_str());
                ++failures;
            }
            fflush(stdout);
        }
    }
    if (checked == 0) {
        printf("no path %s on this machine\n", only ? only : "at all");
        return 1;
    }
    return failures == 0 ? 0 : 1;
}
