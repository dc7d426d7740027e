/* SPDX-License-Identifier: MIT */
/* Copyright (c) 2026 the tiliq authors */
/* A window redrawn about 60 times a second: paint every pixel,
 * present, then handle whatever has arrived without waiting.
 * Build: cc -std=c99 poll_loop.c \
 *            $(pkg-config --cflags --libs tiliq) */
#define _POSIX_C_SOURCE 199309L /* nanosleep */
#include <stdint.h>
#include <time.h>

#include <tiliq.h>

int main(void) {
    tiliq_window *window = tiliq_create(320, 200, NULL, NULL);
    if (!window)
        return 1; /* the reason is on standard error */
    uint8_t *pixels = tiliq_get_pixels(window);
    const uint32_t width = tiliq_get_width(window);
    const uint32_t height = tiliq_get_height(window);
    const uint32_t stride = tiliq_get_stride(window);
    const struct timespec frame_time = {0, 16000000};

    for (uint32_t frame = 0; !tiliq_should_close(window); ++frame) {
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                uint8_t *pixel = pixels + y * stride + x * 4;
                pixel[0] = (uint8_t)(x + frame); /* blue */
                pixel[1] = (uint8_t)y;           /* green */
                pixel[2] = (uint8_t)(frame * 2); /* red */
                pixel[3] = 255;                  /* unused */
            }
        }
        tiliq_present(window);
        /* 1: events were read, 0: nothing yet, -1: the connection
         * is gone (the compositor quit): then the window is over.
         */
        if (tiliq_poll(window) < 0)
            break;
        nanosleep(&frame_time,
                  NULL); /* the rest of the program's work */
    }
    tiliq_destroy(window);
    return 0;
}
