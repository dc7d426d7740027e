// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// Presents one colour, waits for a line on standard input, then repaints the
// same buffer with a second colour and presents it again: a compositor shows
// the second colour only if the present told it what changed.
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include "tiliq.h"

static void fill(tiliq_window *window, uint8_t red, uint8_t green, uint8_t blue) {
    uint8_t *pixels = tiliq_get_pixels(window);
    for (uint32_t y = 0; y < tiliq_get_height(window); ++y) {
        uint8_t *row = pixels + static_cast<uint64_t>(y) * tiliq_get_stride(window);
        for (uint32_t x = 0; x < tiliq_get_width(window); ++x) {
            row[x * 4 + 0] = blue;
            row[x * 4 + 1] = green;
            row[x * 4 + 2] = red;
            row[x * 4 + 3] = 255;
        }
    }
}

// Services the compositor until a line (or the end) arrives on standard
// input: true for a line.
static bool wait_for_cue(tiliq_window *window) {
    while (!tiliq_should_close(window)) {
        if (tiliq_poll(window) < 0)
            return false;
        struct pollfd in = {};
        in.fd = STDIN_FILENO;
        in.events = POLLIN;
        if (poll(&in, 1, 10) > 0) {
            char line[64];
            return fgets(line, sizeof line, stdin) != nullptr;
        }
    }
    return false;
}

int main() {
    tiliq_window *window = tiliq_create(320, 200, nullptr, nullptr);
    if (!window)
        return 1;

    fill(window, 200, 30, 60);
    tiliq_present(window);
    puts("first");
    fflush(stdout);

    int status = 0;
    if (wait_for_cue(window)) {
        fill(window, 20, 180, 90);
        tiliq_present(window);
        puts("second");
        fflush(stdout);
        while (!tiliq_should_close(window)) {
            if (tiliq_dispatch(window) < 0)
                break;
        }
    } else {
        status = 2; // never cued: the test went away
    }
    tiliq_destroy(window);
    return status;
}
