/* SPDX-License-Identifier: MIT */
/* Copyright (c) 2026 the tiliq authors */
// A surface whose trapezoids and triangles write Tovi::Draw's traces, as
// Draw's do, with no window: the traces and the figures' pixels of the same
// call can be checked on memory the test owns. With traced off, they are the
// surface's own calls, which write nothing.
#ifndef TESTS_SUPPORT_TRACED_SURFACE_H
#define TESTS_SUPPORT_TRACED_SURFACE_H

#include <stdint.h>

#include "Tovi/Draw.hpp"
#include "Tovi/Surface.hpp"

struct TracedSurface : Tovi::Surface {
    bool traced = true;

    void trapezoid(uint16_t top_y, uint16_t bottom_y, uint16_t left_top_x, uint16_t left_bottom_x,
                   uint16_t right_top_x, uint16_t right_bottom_x, Tovi::Color color) const {
        if (!traced) {
            Tovi::Surface::trapezoid(top_y, bottom_y, left_top_x, left_bottom_x, right_top_x, right_bottom_x,
                                     color);
            return;
        }
        Tovi::detail::traced_trapezoid(
            *this, {{top_y, bottom_y, left_top_x, left_bottom_x, right_top_x, right_bottom_x}}, color);
    }
    void triangle(Tovi::Triangle vertices, Tovi::Color color) const {
        if (!traced) {
            Tovi::Surface::triangle(vertices, color);
            return;
        }
        Tovi::detail::traced_triangle(*this, vertices, color);
    }
};

#endif
