// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// The interpolation table: the rasterizer's one numeric building block, used
// for the columns of filled edges and for the weights of colour ramps.
#ifndef TOVI_HELPERS_HPP
#define TOVI_HELPERS_HPP

#include <stdint.h>

namespace Tovi {
namespace Helpers {

// Fills table[0] .. table[steps] with values running from start to end along
// a Bresenham walk (additions and comparisons only); nothing else is written.
//
// When the value changes by at most one per entry, the walk goes over the
// index: entry 0 is start and entry steps is end. When it changes faster, the
// walk goes over the values in increasing order and moves the index, so each
// entry keeps the largest value of its run: going up, entry 0 may exceed
// start; going down, entry steps may exceed end. With steps = 0 the single
// entry is max(start, end).
//
// The decision term is kept in 32 bits, so no pair of 16-bit ends wraps it
// and the index never leaves the table. The drawing operations still keep to
// 2 * max(steps, |end - start|) <= INT16_MAX and reject figures beyond it.
inline void bresenham(int16_t start, uint16_t steps, int16_t end, int16_t *table) {
    const int32_t n = steps;
    const int32_t d = static_cast<int32_t>(end) - start;
    const int32_t dv = d < 0 ? -d : d;

    if (d == 0) {
        for (int32_t i = 0; i <= n; ++i)
            table[i] = start;
        return;
    }

    if (dv <= n) {
        // Slow change: one entry per step of the index.
        const int32_t s = d > 0 ? 1 : -1;
        int32_t v = start;
        int32_t D = 2 * dv - n;
        for (int32_t i = 0; i <= n; ++i) {
            table[i] = static_cast<int16_t>(v);
            if (D > 0) {
                v += s;
                D += 2 * (dv - n);
            } else {
                D += 2 * dv;
            }
        }
        return;
    }

    // Fast change: visit every value upwards; a rising table is walked from
    // its first entry, a falling one from its last.
    const int32_t low = d > 0 ? start : end;
    const int32_t high = d > 0 ? end : start;
    const int32_t step = d > 0 ? 1 : -1;
    int32_t index = d > 0 ? 0 : n;
    int32_t D = 2 * n - dv;
    for (int32_t v = low; v <= high; ++v) {
        table[index] = static_cast<int16_t>(v);
        if (D > 0) {
            index += step;
            D += 2 * (n - dv);
        } else {
            D += 2 * n;
        }
    }
}

} // namespace Helpers
} // namespace Tovi

#endif
