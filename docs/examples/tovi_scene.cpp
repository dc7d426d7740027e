// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
/* Tovi drawing into a tiliq window: the scene of scene.hpp, shown
 * once until the window closes.
 * Build: c++ -std=c++17 tovi_scene.cpp \
 *            $(pkg-config --cflags --libs tovi tiliq) */
#include <cstdio>

#include <Tovi/Tovi.hpp>
#include <tiliq.h>

#include "scene.hpp"

int main() {
    tiliq_window *window = tiliq_create(kSceneWidth, kSceneHeight,
                                        nullptr, nullptr);
    if (!window)
        return 1;
    // Borrows the window's pixels and asks the window for their
    // size on every call; copied freely, valid with the window.
    const Tovi::Draw draw{tiliq_get_pixels(window), window};
    draw_scene(draw);
    // The trapezoid's and the triangle's traces went to standard
    // output, without a line break: end the line once drawn.
    std::putchar('\n');
    tiliq_present(window);

    while (!tiliq_should_close(window) &&
           tiliq_dispatch(window) >= 0) {
    }
    tiliq_destroy(window);
}
