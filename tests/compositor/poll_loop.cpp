// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// Redraws continuously, servicing the compositor with tiliq_poll once per
// frame. Every frame is one flat colour that encodes its number (red the low
// byte, green the high byte, blue fixed), so a screenshot tells which frame
// is on screen. Prints "frame N" after presenting frame N, then "closed" when
// the close flag ended the loop or "connection lost" when tiliq_poll failed.
#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include "tiliq.h"

static const uint8_t kBlue = 0x5a;

static void paint(tiliq_window *window, uint32_t frame) {
    uint8_t *pixels = tiliq_get_pixels(window);
    for (uint32_t y = 0; y < tiliq_get_height(window); ++y) {
        uint8_t *row = pixels + static_cast<uint64_t>(y) * tiliq_get_stride(window);
        for (uint32_t x = 0; x < tiliq_get_width(window); ++x) {
            row[x * 4 + 0] = kBlue;
            row[x * 4 + 1] = static_cast<uint8_t>(frame >> 8);
            row[x * 4 + 2] = static_cast<uint8_t>(frame);
            row[x * 4 + 3] = 255;
        }
    }
}

int main() {
    tiliq_window *window = tiliq_create(320, 200, nullptr, nullptr);
    if (!window)
        return 1;

    int32_t polled = 0;
    for (uint32_t frame = 0; !tiliq_should_close(window) && polled != -1; ++frame) {
        paint(window, frame & 0xffff);
        tiliq_present(window);
        printf("frame %u\n", frame & 0xffff);
        fflush(stdout);
        polled = tiliq_poll(window);
        const struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    puts(tiliq_should_close(window) ? "closed" : "connection lost");
    tiliq_destroy(window);
    return 0;
}
