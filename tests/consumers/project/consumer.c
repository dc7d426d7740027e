/* SPDX-License-Identifier: MIT */
/* Copyright (c) 2026 the tiliq authors */
/* An outside C99 program on the installed tiliq: a 160x120 pattern, shown
 * once, then events until the window is closed or the compositor goes. */
#include <stdint.h>

#include <tiliq.h>

int main(void) {
    const uint32_t width = 160;
    const uint32_t height = 120;
    tiliq_window *window = tiliq_create(width, height, 0, 0);
    uint8_t *pixels;
    uint32_t x, y;
    if (!window)
        return 1;

    /* Distinct along both axes, so a wrong stride, order or flip shows. */
    pixels = tiliq_get_pixels(window);
    for (y = 0; y < height; ++y) {
        for (x = 0; x < width; ++x) {
            uint8_t *pixel = pixels + (uint64_t)y * tiliq_get_stride(window) + x * 4;
            pixel[0] = (uint8_t)((((x / 8) + (y / 8)) & 1) ? 200 : 40);
            pixel[1] = (uint8_t)(y * 2);
            pixel[2] = (uint8_t)(x + 50);
            pixel[3] = 255;
        }
    }
    tiliq_present(window);

    while (!tiliq_should_close(window) && tiliq_dispatch(window) >= 0) {
    }
    tiliq_destroy(window);
    return 0;
}
