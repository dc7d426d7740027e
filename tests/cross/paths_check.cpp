// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// The paths this machine runs, by Tovi's own detection, against the ones
// named on the command line: run under qemu as a given processor, it shows
// that a build finds what that processor and its OS have, no less and no
// more. With TOVI_SIMD unset the first drawing call must take the widest
// of them and draw by the rule. Exit status 0 when all holds.
#include <stdio.h>
#include <string.h>

#include <string>

#include "pixel_buffer.h"

int main(int argc, char **argv) {
    std::string expected, found;
    for (int i = 1; i < argc; ++i)
        expected += std::string(i > 1 ? " " : "") + argv[i];
    for (Tovi::simd::Path path : Tovi::simd::kAllPaths) {
        if (Tovi::simd::available(path))
            found += std::string(found.empty() ? "" : " ") + Tovi::simd::name(path);
    }
    PixelBuffer window(9, 3);
    window.fill(Pixel{40, 80, 120, 0});
    window.surface().rect({1, 0}, {8, 3}, Tovi::Color{10, 20, 30, 128});
    const char *active = Tovi::simd::name(Tovi::simd::active());
    printf("runs: %s (expected: %s); draws with %s\n", found.c_str(), expected.c_str(), active);
    const char *widest = argc > 1 ? argv[argc - 1] : "";
    // Blue (30 * 128 + 40 * 127) / 255, and so on, by the rule.
    const bool drawn = window.pixel(4, 1) == Pixel{34, 49, 64, 255} && window.pixel(0, 1) == Pixel{40, 80, 120, 0};
    if (!drawn)
        printf("the rect was not drawn by the rule\n");
    return found == expected && strcmp(active, widest) == 0 && drawn ? 0 : 1;
}
