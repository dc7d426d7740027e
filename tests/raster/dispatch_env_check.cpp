// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// Draws once, then prints the span path in use and compares it with the
// one named on the command line, or the widest this machine runs when it
// cannot run that one or the name is "widest". Run with TOVI_SIMD set, it
// shows that the first drawing call reads it.
#include <stdio.h>
#include <string.h>

#include "pixel_buffer.h"

int main(int argc, char **argv) {
    if (argc != 2)
        return 2;
    PixelBuffer window(9, 3);
    window.surface().rect({1, 0}, {8, 3}, Tovi::Color{10, 20, 30, 128});
    const char *active = Tovi::simd::name(Tovi::simd::active());
    const char *expected = Tovi::simd::name(Tovi::simd::widest());
    for (Tovi::simd::Path path : Tovi::simd::kAllPaths) {
        if (strcmp(argv[1], Tovi::simd::name(path)) == 0 && Tovi::simd::available(path))
            expected = argv[1];
    }
    printf("TOVI_SIMD=%s: %s\n", getenv("TOVI_SIMD") ? getenv("TOVI_SIMD") : "(unset)", active);
    return strcmp(active, expected) == 0 && window.pixel(4, 1) == Pixel{15, 10, 5, 255} ? 0 : 1;
}
