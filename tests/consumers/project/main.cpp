// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// An outside C++ program on the installed tiliq and Tovi: a 160x120 scene,
// shown once, then events until the window is closed or the compositor goes.
#include <Tovi/Tovi.hpp>
#include <tiliq.h>

void paint_scene(tiliq_window *window);

int main() {
    tiliq_window *window = tiliq_create(160, 120, nullptr, nullptr);
    if (!window)
        return 1;
    // A point through this unit's own copy of the inline code.
    paint_scene(window);
    Tovi::Draw{tiliq_get_pixels(window), window}.point({6, 5}, {0, 0, 255, 255});
    tiliq_present(window);
    while (!tiliq_should_close(window) && tiliq_dispatch(window) >= 0) {
    }
    tiliq_destroy(window);
    return 0;
}
