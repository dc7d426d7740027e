// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
#include "pixel_buffer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

// Provides test pixel memory in which stray writes leave evidence. One buffer lives on the heap
// and is checked through its row padding; the other sits against protected pages, so an overrun
// faults at once. Both expose a surface pointing into memory they own, which is valid only while
// the buffer lives. In the heap buffer the storage must be initialised before the surface that
// takes its address.
PixelBuffer::PixelBuffer(uint32_t width, uint32_t height, uint32_t padding)
    : buffer_(static_cast<size_t>(width * 4 + padding) * height), surface_{buffer_.data(), width, height,
                                                                           width * 4 + padding} {}

bool PixelBuffer::padding_untouched() const {
    for (uint32_t y = 0; y < surface_.height; ++y) {
        // Width 3 with padding 4 gives stride 16, so bytes 12 to 15 of each row are checked;
        // without padding the result is true.
        for (uint32_t i = surface_.width * 4; i < surface_.stride; ++i) {
            if (buffer_[static_cast<size_t>(y) * surface_.stride + i] != 0)
                return false;
        }
    }
    return true;
}

Pixel PixelBuffer::pixel(int32_t x, int32_t y) const {
    const uint8_t *p = buffer_.data() + static_cast<size_t>(y) * surface_.stride + 4 * static_cast<size_t>(x);
    return Pixel{p[0], p[1], p[2], p[3]};
}

void PixelBuffer::set(int32_t x, int32_t y, Pixel value) {
    memcpy(buffer_.data() + static_cast<size_t>(y) * surface_.stride + 4 * static_cast<size_t>(x), value.data(),
           4);
}

void PixelBuffer::fill(Pixel value) {
    for (uint32_t y = 0; y < surface_.height; ++y) {
        for (uint32_t x = 0; x < surface_.width; ++x)
            set(static_cast<int32_t>(x), static_cast<int32_t>(y), value);
    }
}

int blend_count(Pixel pixel) {
    if (pixel == Pixel{0, 0, 0, 0})
        return 0;
    uint32_t level = 0;
    // Truncating division gives 16, 30, 44 and so on, so {30, 30, 30, 255} returns 2; more than
    // eight blends yield -1.
    for (int n = 1; n <= 8; ++n) {
        // The rule itself, written out: (255 * 16 + old * 239) / 255.
        level = (255u * 16u + level * 239u) / 255u;
        if (pixel == Pixel{uint8_t(level), uint8_t(level), uint8_t(level), 255})
            return n;
    }
    return -1;
}

GuardedBuffer::GuardedBuffer(uint32_t width, uint32_t height) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t size = static_cast<size_t>(width) * 4 * height;
    if (size == 0)
        return;
    // Rounds up to whole pages: with 4096-byte pages, 400 bytes use one page and leave 3696 of
    // slack.
    const size_t usable = (size + page - 1) / page * page;
    void *mapping = mmap(nullptr, usable + 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        return;
    mapping_ = static_cast<uint8_t *>(mapping);
    mapping_size_ = usable + 2 * page;
    // On failure the destructor still unmaps, since mapping_ is already set.
    if (mprotect(mapping_ + page, usable, PROT_READ | PROT_WRITE) != 0)
        return;
    slack_ = usable - size;
    memset(mapping_ + page, kSlackPattern, slack_);
    // Set last, so ok() holds only once every step has succeeded.
    surface_ = Tovi::Surface{mapping_ + page + slack_, width, height, width * 4};
}

GuardedBuffer::~GuardedBuffer() {
    if (mapping_)
        munmap(mapping_, mapping_size_);
}

bool GuardedBuffer::intact() const {
    const uint8_t *slack = surface_.pixels - slack_;
    for (size_t i = 0; i < slack_; ++i) {
        if (slack[i] != kSlackPattern)
            return false;
    }
    return true;
}
