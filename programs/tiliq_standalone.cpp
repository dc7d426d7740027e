// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// The smallest program on tiliq: a 320x200 colour ramp, shown once, and
// every key event printed until the window is closed.
#include <stdint.h>
#include <stdio.h>

#include "tiliq.h"

static void on_keycode(void *, uint32_t key, uint32_t state) {
    printf("key=%u state=%u\n", key, state);
    // Each line must arrive at once, even through a pipe.
    fflush(stdout);
}

int main() {
    const uint32_t width = 320;
    const uint32_t height = 200;
    tiliq_window *window = tiliq_create(width, height, on_keycode, nullptr);
    if (!window)
        return 1;

    uint8_t *pixels = tiliq_get_pixels(window);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t *pixel = pixels + static_cast<uint64_t>(y) * tiliq_get_stride(window) + x * 4;
            pixel[0] = 32;
            pixel[1] = static_cast<uint8_t>(y * 255 / height);
            pixel[2] = static_cast<uint8_t>(x * 255 / width);
            pixel[3] = 255;
        }
    }
    tiliq_present(window);

    while (!tiliq_should_close(window)) {
        if (tiliq_dispatch(window) < 0)
            break;
    }
    tiliq_destroy(window);
    return 0;
}
