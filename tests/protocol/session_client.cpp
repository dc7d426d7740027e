// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// A plain client of the window library, run by the memory checks: it opens a
// window, paints and presents it, pumps with tiliq_poll and tiliq_dispatch
// until the window is closed, prints each key, and tears everything down.
// Usage: tiliq_session_client [WIDTH HEIGHT] (64 x 48 by default).
#include <stdio.h>
#include <stdlib.h>

#include "tiliq.h"

static void on_key(void *, uint32_t key, uint32_t state) {
    printf("key=%u state=%u\n", key, state);
    fflush(stdout);
}

int main(int argc, char **argv) {
    uint32_t width = 64, height = 48;
    if (argc == 3) {
        width = static_cast<uint32_t>(strtoul(argv[1], nullptr, 10));
        height = static_cast<uint32_t>(strtoul(argv[2], nullptr, 10));
    }
    tiliq_window *window = tiliq_create(width, height, on_key, nullptr);
    if (!window)
        return 1;
    uint8_t *pixels = tiliq_get_pixels(window);
    for (uint32_t y = 0; y < tiliq_get_height(window); ++y)
        for (uint32_t x = 0; x < tiliq_get_width(window); ++x) {
            uint8_t *p = pixels + static_cast<size_t>(y) * tiliq_get_stride(window) + x * 4;
            p[0] = static_cast<uint8_t>(x);
            p[1] = static_cast<uint8_t>(y);
            p[2] = 0x80;
            p[3] = 0xff;
        }
    tiliq_present(window);
    while (!tiliq_should_close(window)) {
        int32_t polled;
        while ((polled = tiliq_poll(window)) > 0) {
        }
        if (polled < 0 || tiliq_should_close(window) || tiliq_dispatch(window) < 0)
            break;
    }
    tiliq_destroy(window);
    return 0;
}
