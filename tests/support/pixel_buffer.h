/* SPDX-License-Identifier: MIT */
/* Copyright (c) 2026 the tiliq authors */
// Pixels the raster tests, the fuzz target and the exactness checks own and
// draw into: Tovi's surface over them, and the literal form of the rules
// over the same memory.
#ifndef TESTS_SUPPORT_PIXEL_BUFFER_H
#define TESTS_SUPPORT_PIXEL_BUFFER_H

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <vector>

#include "Tovi/Surface.hpp"
#include "literal_draw.h"

// Blue, green, red and the fourth byte, in memory order.
using Pixel = std::array<uint8_t, 4>;

// A zeroed heap buffer. Rows may carry padding bytes beyond width * 4, so
// that addressing by anything but the stride shows.
class PixelBuffer {
public:
    PixelBuffer(uint32_t width, uint32_t height, uint32_t padding = 0);
    PixelBuffer(const PixelBuffer &) = delete;
    PixelBuffer &operator=(const PixelBuffer &) = delete;

    Tovi::Surface surface() { return surface_; }
    Literal::Canvas literal() { return Literal::Canvas{surface_.pixels, width(), height(), surface_.stride}; }
    Pixel pixel(int32_t x, int32_t y) const;
    void set(int32_t x, int32_t y, Pixel value);
    void fill(Pixel value);
    uint32_t width() const { return surface_.width; }
    uint32_t height() const { return surface_.height; }
    // True while no byte of the row padding has changed from zero.
    bool padding_untouched() const;
    const std::vector<uint8_t> &bytes() const { return buffer_; }
    uint8_t *data() { return buffer_.data(); }

private:
    std::vector<uint8_t> buffer_;
    Tovi::Surface surface_;
};

// White at alpha 16: blended over black n times, a pixel reaches a level of
// its own for every n, so the number of blends can be read back.
constexpr Tovi::Color kCountingColor{255, 255, 255, 16};
// How often kCountingColor was blended into a pixel that started all zero;
// -1 when the bytes are no such level.
int blend_count(Pixel pixel);

// A buffer of exactly width * 4 * height bytes that ends right before an
// inaccessible page, so any write past it faults. When its size is a whole
// number of pages it also begins right after another one; otherwise the
// accessible slack in front of it (less than a page) holds a pattern that
// intact() checks.
class GuardedBuffer {
public:
    GuardedBuffer(uint32_t width, uint32_t height);
    ~GuardedBuffer();
    GuardedBuffer(const GuardedBuffer &) = delete;
    GuardedBuffer &operator=(const GuardedBuffer &) = delete;

    // False when the size is zero or the pages could not be had.
    bool ok() const { return surface_.pixels != nullptr; }
    Tovi::Surface surface() { return surface_; }
    uint8_t *bytes() { return surface_.pixels; }
    size_t size() const { return static_cast<size_t>(surface_.stride) * surface_.height; }
    // True while no byte of the slack in front of the buffer has changed.
    bool intact() const;

private:
    static constexpr uint8_t kSlackPattern = 0xa5;
    uint8_t *mapping_ = nullptr;
    size_t mapping_size_ = 0, slack_ = 0;
    Tovi::Surface surface_{};
};

#endif
