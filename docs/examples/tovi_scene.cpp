// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
/* Tovi drawing into a tiliq window: a gradient background, a
 * translucent rectangle, a triangle and a line, shown once until
 * the window closes.
 * Build: c++ -std=c++17 tovi_scene.cpp \
 *            $(pkg-config --cflags --libs tovi) */
#include <cstdio>

#include <Tovi/Tovi.hpp>
#include <tiliq.h>

int main() {
    tiliq_window *window = tiliq_create(320, 200, nullptr, nullptr);
    if (!window)
        return 1;
    // Borrows the window's pixels; copied freely, valid with the
    // window.
    const Tovi::Draw draw{tiliq_get_pixels(window), window};
    const Tovi::Color red{255, 0, 0, 255}, green{0, 255, 0, 255};
    const Tovi::Color blue{0, 0, 255, 255},
        white{255, 255, 255, 255};

    draw.gradient({0, 0}, {319, 199}, red, green, blue, white);
    draw.rect({40, 30}, {160, 110}, {0, 0, 0, 128}); // half opaque
    // Each trapezoid of the triangle writes its corners to standard
    // output, without a line break: end the line once drawn.
    draw.triangle({200, 20, 300, 180, 180, 150},
                  {255, 255, 0, 255});
    std::putchar('\n');
    draw.line({10, 190}, {310, 120},
              white); // the right end is left out
    tiliq_present(window);

    while (!tiliq_should_close(window) &&
           tiliq_dispatch(window) >= 0) {
    }
    tiliq_destroy(window);
}
