// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// The rasterizer's demonstration: an 800x480 window with a background ramp
// and one fixed scene using every drawing operation (demo_scene.h, which the
// tests and benchmarks share), shown once; every key
// event is printed until the window is closed.
#include <stdint.h>
#include <stdio.h>

#include "Tovi/Tovi.hpp"
#include "demo_scene.h"
#include "tiliq.h"

static void on_key(void *, uint32_t key, uint32_t state) {
    printf("key %s: %u\n", state ? "down" : "up  ", key);
    // Each line must arrive at once, even through a pipe.
    fflush(stdout);
}

int main() {
    demo::print_colour_line();

    tiliq_window *window = tiliq_create(demo::kWidth, demo::kHeight, on_key, nullptr);
    if (!window)
        return 1;
    demo::print_surface_line(tiliq_get_width(window), tiliq_get_height(window), tiliq_get_stride(window));

    uint8_t *pixels = tiliq_get_pixels(window);
    if (!pixels) {
        tiliq_destroy(window);
        return 1;
    }

    demo::paint_background(pixels, tiliq_get_width(window), tiliq_get_height(window), tiliq_get_stride(window));
    demo::draw_scene(Tovi::Draw{pixels, window});

    tiliq_present(window);
    while (!tiliq_should_close(window)) {
        if (tiliq_dispatch(window) < 0)
            break;
    }
    tiliq_destroy(window);
    return 0;
}
