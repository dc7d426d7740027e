// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// Value types of the rasterizer. All are small and passed by value.
#ifndef TOVI_TYPES_HPP
#define TOVI_TYPES_HPP

// Tovi is C++17 (inline variables among others): say so before an
// older standard fails somewhere deep inside.
#if !defined(__cplusplus) || __cplusplus < 201703L
#error "Tovi needs C++17 or later: compile with -std=c++17 (or newer)"
#endif

#include <stdint.h>

namespace Tovi {

// A point in window pixels: x grows to the right, y downwards, (0, 0) is the
// top-left pixel.
struct Coord2 {
    int32_t x;
    int32_t y;
};

// A colour with opacity. Read as one little-endian 32-bit word, r is the
// lowest byte and a the highest. a = 0 leaves the target's colour unchanged,
// a = 255 replaces it; see Draw::blend for the exact rule.
struct Color {
    uint8_t r;
    uint8_t g;
    uint8_t b;
    uint8_t a;
};

// Three vertices, each its x followed by its y.
struct Triangle {
    uint16_t x0, y0;
    uint16_t x1, y1;
    uint16_t x2, y2;
};

} // namespace Tovi

#endif
