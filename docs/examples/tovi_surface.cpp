// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
/* Tovi drawing into memory of the program's own, with no window and
 * no compositor: the scene of scene.hpp into a surface, written to
 * a binary PPM file that any image viewer opens.
 * Build: c++ -std=c++17 tovi_surface.cpp $(pkg-config --cflags
 * tovi) Run:   ./tovi_surface scene.ppm */
#include <cstdint>
#include <cstdio>
#include <vector>

#include <Tovi/Surface.hpp>

#include "scene.hpp"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.ppm\n", argv[0]);
        return 2;
    }
    // Four bytes a pixel (blue, green, red, unused), rows with no
    // gap between them; all zero, so black until drawn.
    const uint32_t stride = kSceneWidth * 4;
    std::vector<uint8_t> pixels(size_t{stride} * kSceneHeight);
    const Tovi::Surface surface{pixels.data(), kSceneWidth,
                                kSceneHeight, stride};
    draw_scene(surface); // writes nothing to standard output

    std::FILE *out = std::fopen(argv[1], "wb");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    // PPM: a text header, then red, green, blue for each pixel.
    std::fprintf(out, "P6\n%u %u\n255\n", kSceneWidth,
                 kSceneHeight);
    for (size_t i = 0; i < pixels.size(); i += 4) {
        const unsigned char rgb[3] = {pixels[i + 2], pixels[i + 1],
                                      pixels[i]};
        std::fwrite(rgb, 1, 3, out);
    }
    const bool written = !std::ferror(out);
    if (std::fclose(out) != 0 || !written) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
