// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
/* The scene of tovi_scene.cpp and tovi_surface.cpp: every operation
 * of Tovi, written once for any canvas that has them, a Tovi::Draw
 * over a window or a Tovi::Surface over any memory. Both draw the
 * same bytes; through Draw, the trapezoid and the triangle write
 * their traces to standard output. */
#ifndef TOVI_EXAMPLE_SCENE_HPP
#define TOVI_EXAMPLE_SCENE_HPP

#include <cstdint>

#include <Tovi/Types.hpp>

constexpr uint32_t kSceneWidth = 320, kSceneHeight = 200;

template <typename Canvas>
void draw_scene(const Canvas &canvas) {
    const Tovi::Color red{255, 0, 0, 255}, green{0, 255, 0, 255};
    const Tovi::Color blue{0, 0, 255, 255},
        white{255, 255, 255, 255};

    canvas.gradient({0, 0}, {319, 199}, red, green, blue, white);
    canvas.rect({40, 30}, {160, 110},
                {0, 0, 0, 128}); // half opaque
    // Rows 120 to 190, the left edge from x 20 to 60, the right
    // one from x 120 to 90.
    canvas.trapezoid(120, 190, 20, 60, 120, 90, {0, 0, 128, 160});
    canvas.triangle({200, 20, 300, 180, 180, 150},
                    {255, 255, 0, 255});
    canvas.line({10, 190}, {310, 120},
                white); // the right end is left out
    for (int32_t x = 4; x < 320; x += 8) // a dotted row
        canvas.point({x, 4}, {0, 0, 0, 255});
}

#endif
