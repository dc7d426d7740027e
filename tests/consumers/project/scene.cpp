// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// The drawing half of the C++ consumer: a second translation unit that
// includes the same headers as main.cpp, so the two must link together.
#include <Tovi/Tovi.hpp>
#include <tiliq.h>

void paint_scene(tiliq_window *window) {
    const Tovi::Draw draw{tiliq_get_pixels(window), window};
    draw.rect({0, 0}, {160, 120}, {10, 20, 30, 255});
    draw.rect({20, 10}, {100, 70}, {200, 100, 50, 128});
    draw.line({10, 100}, {150, 100}, {255, 255, 0, 255});
    draw.point({5, 5}, {0, 255, 0, 255});
}
