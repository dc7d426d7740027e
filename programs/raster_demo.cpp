// The rasterizer's demonstration: an 800x480 window with a background ramp
// and one fixed scene using every drawing operation, shown once; every key
// event is printed until the window is closed.
#include <stdint.h>
#include <stdio.h>

#include "Tovi/Tovi.hpp"
#include "tiliq.h"

static void on_key(void *, uint32_t key, uint32_t state) {
    printf("key %s: %u\n", state ? "down" : "up  ", key);
    // Each line must arrive at once, even through a pipe.
    fflush(stdout);
}

int main() {
    const Tovi::Color translucent{176, 11, 105, 64};
    const Tovi::Color green{0, 255, 0, 255};
    printf("r: %u, g:%u, b:%u, a:%u\n", translucent.r, translucent.g, translucent.b, translucent.a);

    tiliq_window *window = tiliq_create(800, 480, on_key, nullptr);
    if (!window)
        return 1;
    printf("surface: %ux%u stride=%u\n", tiliq_get_width(window), tiliq_get_height(window),
           tiliq_get_stride(window));

    uint8_t *pixels = tiliq_get_pixels(window);
    if (!pixels) {
        tiliq_destroy(window);
        return 1;
    }

    // Background: red grows to the right, blue downwards.
    for (uint32_t y = 0; y < tiliq_get_height(window); ++y) {
        for (uint32_t x = 0; x < tiliq_get_width(window); ++x) {
            uint8_t *pixel = pixels + static_cast<uint64_t>(y) * tiliq_get_stride(window) + x * 4u;
            pixel[0] = static_cast<uint8_t>(y * 255u / tiliq_get_height(window));
            pixel[1] = 0;
            pixel[2] = static_cast<uint8_t>(x * 255u / tiliq_get_width(window));
            pixel[3] = 255;
        }
    }

    const Tovi::Draw draw{pixels, window};
    draw.rect({69, 69}, {420, 420}, translucent);
    draw.gradient({200, 200}, {600, 400}, {255, 0, 0, 255}, {0, 0, 255, 255}, {0, 0, 0, 0}, {255, 0, 0, 255});
    draw.trapezoid(300, 400, 360, 380, 600, 400, green);
    draw.triangle({200, 100, 240, 200, 320, 300}, green);
    draw.point({387, 43}, green);
    // Steep, shallow, both directions, downwards and upwards.
    draw.line({300, 100}, {250, 469}, green);
    draw.line({250, 100}, {300, 469}, green);
    draw.line({300, 100}, {469, 250}, green);
    draw.line({469, 100}, {300, 250}, green);
    draw.line({100, 300}, {250, 469}, green);
    draw.line({250, 300}, {100, 469}, green);
    draw.line({100, 300}, {469, 250}, green);
    draw.line({469, 300}, {100, 250}, green);

    tiliq_present(window);
    while (!tiliq_should_close(window)) {
        if (tiliq_dispatch(window) < 0)
            break;
    }
    tiliq_destroy(window);
    return 0;
}
