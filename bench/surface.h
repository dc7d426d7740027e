// The buffer that Tovi, the literal form and pixman share in a benchmark row,
// and pixman's forms of Tovi's colours and points.
#ifndef BENCH_SURFACE_H
#define BENCH_SURFACE_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include <pixman.h>

#include "Tovi/Tovi.hpp"
#include "literal_draw.h"
#include "memory_window.h"

namespace bench {

// A window's worth of pixels seen by all three drawing codes: Tovi and the
// literal form through the window record, pixman through an image that
// wraps the same memory.
class Surface {
public:
    Surface(uint32_t width, uint32_t height)
        : words_(static_cast<size_t>(width) * height), window_{width, height, width * 4, bytes()} {
        image_ = pixman_image_create_bits(PIXMAN_x8r8g8b8, static_cast<int>(width), static_cast<int>(height),
                                          words_.data(), static_cast<int>(width * 4));
        paint_background();
    }
    ~Surface() { pixman_image_unref(image_); }
    Surface(const Surface &) = delete;
    Surface &operator=(const Surface &) = delete;

    // The demo's background: red grows to the right, blue downwards.
    void paint_background() {
        for (uint32_t y = 0; y < window_.height; ++y)
            for (uint32_t x = 0; x < window_.width; ++x) {
                uint8_t *p = bytes() + (static_cast<size_t>(y) * window_.width + x) * 4;
                p[0] = static_cast<uint8_t>(y * 255u / window_.height);
                p[1] = 0;
                p[2] = static_cast<uint8_t>(x * 255u / window_.width);
                p[3] = 255;
            }
    }

    uint8_t *bytes() { return reinterpret_cast<uint8_t *>(words_.data()); }
    size_t pixel_count() const { return words_.size(); }
    uint32_t width() const { return window_.width; }
    uint32_t height() const { return window_.height; }
    Tovi::Draw draw() { return Tovi::Draw{bytes(), &window_}; }
    Literal::Canvas literal() { return Literal::Canvas{bytes(), &window_}; }
    pixman_image_t *image() { return image_; }
    std::vector<uint32_t> &words() { return words_; }

private:
    std::vector<uint32_t> words_;
    tiliq_window window_;
    pixman_image_t *image_;
};

// pixman's solid colours are premultiplied, 16 bits per channel.
inline pixman_color_t premultiplied(Tovi::Color c) {
    const auto channel = [&](uint8_t v) { return static_cast<uint16_t>((v * c.a + 127) / 255 * 257); };
    return pixman_color_t{channel(c.r), channel(c.g), channel(c.b), static_cast<uint16_t>(c.a * 257)};
}

// Gradient stops are given straight and premultiplied by pixman as it walks.
inline pixman_color_t straight(Tovi::Color c) {
    return pixman_color_t{static_cast<uint16_t>(c.r * 257), static_cast<uint16_t>(c.g * 257),
                          static_cast<uint16_t>(c.b * 257), static_cast<uint16_t>(c.a * 257)};
}

inline pixman_point_fixed_t fixed_point(int x, int y) {
    return pixman_point_fixed_t{pixman_int_to_fixed(x), pixman_int_to_fixed(y)};
}

} // namespace bench

#endif
