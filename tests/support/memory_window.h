/* SPDX-License-Identifier: MIT */
/* Copyright (c) 2026 the tiliq authors */
// A stand-in for the window library's record and accessors over plain memory,
// linked into the raster tests, the fuzz target and the benchmarks instead of
// the real library, so the headers run unchanged against buffers they own.
// The accessors are compiled in memory_window.cpp, never inline here: the
// drawing code calls them as it calls the real library, out of line, so a
// benchmark pays what a program pays and the compiler cannot fold them away.
// A binary links either this or the real library, never both.
#ifndef TESTS_SUPPORT_MEMORY_WINDOW_H
#define TESTS_SUPPORT_MEMORY_WINDOW_H

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <string>
#include <vector>

#include "Tovi/Tovi.hpp"
#include "tiliq.h"

struct tiliq_window {
    uint32_t width;
    uint32_t height;
    uint32_t stride;
    uint8_t *pixels;
};

// Blue, green, red and the fourth byte, in memory order.
using Pixel = std::array<uint8_t, 4>;

// A window over a zeroed heap buffer. Rows may carry padding bytes beyond
// width * 4, so that addressing by anything but the stride shows.
class MemoryWindow {
public:
    MemoryWindow(uint32_t width, uint32_t height, uint32_t padding = 0);
    MemoryWindow(const MemoryWindow &) = delete;
    MemoryWindow &operator=(const MemoryWindow &) = delete;

    Tovi::Draw draw() { return Tovi::Draw{window_.pixels, &window_}; }
    Pixel pixel(int32_t x, int32_t y) const;
    void set(int32_t x, int32_t y, Pixel value);
    void fill(Pixel value);
    uint32_t width() const { return window_.width; }
    uint32_t height() const { return window_.height; }
    // True while no byte of the row padding has changed from zero.
    bool padding_untouched() const;
    const std::vector<uint8_t> &bytes() const { return buffer_; }
    uint8_t *data() { return buffer_.data(); }

private:
    std::vector<uint8_t> buffer_;
    tiliq_window window_;
};

// White at alpha 16: blended over black n times, a pixel reaches a level of
// its own for every n, so the number of blends can be read back.
constexpr Tovi::Color kCountingColor{255, 255, 255, 16};
// How often kCountingColor was blended into a pixel that started all zero;
// -1 when the bytes are no such level.
int blend_count(Pixel pixel);

// A window whose buffer of exactly width * 4 * height bytes ends right
// before an inaccessible page, so any write past it faults. When its size
// is a whole number of pages it also begins right after another one;
// otherwise the accessible slack in front of it (less than a page) holds a
// pattern that intact() checks.
class GuardedWindow {
public:
    GuardedWindow(uint32_t width, uint32_t height);
    ~GuardedWindow();
    GuardedWindow(const GuardedWindow &) = delete;
    GuardedWindow &operator=(const GuardedWindow &) = delete;

    // False when the size is zero or the pages could not be had.
    bool ok() const { return window_.pixels != nullptr; }
    Tovi::Draw draw() { return Tovi::Draw{window_.pixels, &window_}; }
    uint8_t *bytes() { return window_.pixels; }
    size_t size() const { return static_cast<size_t>(window_.stride) * window_.height; }
    // True while no byte of the slack in front of the buffer has changed.
    bool intact() const;

private:
    static constexpr uint8_t kSlackPattern = 0xa5;
    uint8_t *mapping_ = nullptr;
    size_t mapping_size_ = 0, slack_ = 0;
    tiliq_window window_{};
};

#endif
