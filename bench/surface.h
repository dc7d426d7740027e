// The buffer that Tovi, the literal form and pixman share in a benchmark row,
// and pixman's forms of Tovi's colours and points.
#ifndef BENCH_SURFACE_H
#define BENCH_SURFACE_H

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <functional>
#include <vector>

#include <pixman.h>

#include "Tovi/Tovi.hpp"
#include "demo_scene.h"
#include "literal_draw.h"
#include "memory_window.h"

namespace bench {

// The literal form of the rules with Tovi::Draw's operations: the tables it
// needs for any figure are its own.
struct LiteralCanvas {
    Literal::Canvas l;
    static int16_t *table(int k) {
        static std::vector<int16_t> tables[2] = {std::vector<int16_t>(65536), std::vector<int16_t>(65536)};
        return tables[k].data();
    }
    void rect(Tovi::Coord2 a, Tovi::Coord2 b, Tovi::Color c) const { l.rect(a, b, c); }
    void point(Tovi::Coord2 p, Tovi::Color c) const { l.point(p, c); }
    void line(Tovi::Coord2 a, Tovi::Coord2 b, Tovi::Color c) const { l.line(a, b, c); }
    void triangle(Tovi::Triangle t, Tovi::Color c) const { l.triangle(t, c, table(0), table(1)); }
    void trapezoid(uint16_t top_y, uint16_t bottom_y, uint16_t ltx, uint16_t lbx, uint16_t rtx, uint16_t rbx,
                   Tovi::Color c) const {
        l.trapezoid(top_y, bottom_y, ltx, lbx, rtx, rbx, c, table(0), table(1));
    }
    void gradient(Tovi::Coord2 a, Tovi::Coord2 b, Tovi::Color tl, Tovi::Color tr, Tovi::Color bl,
                  Tovi::Color br) const {
        l.gradient(a, b, tl, tr, bl, br, table(0), table(1));
    }
};

// pixman's formats name the bits of a native 32-bit word: the one whose
// bytes lie in memory as Tovi writes them (blue, green, red, fourth byte).
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr pixman_format_code_t kPixmanFormat = PIXMAN_b8g8r8x8;
#else
constexpr pixman_format_code_t kPixmanFormat = PIXMAN_x8r8g8b8;
#endif

// A window's worth of pixels seen by all three drawing codes: Tovi and the
// literal form through the window record, pixman through an image that
// wraps the same memory.
class Surface {
public:
    Surface(uint32_t width, uint32_t height)
        : words_(static_cast<size_t>(width) * height), window_{width, height, width * 4, bytes()} {
        image_ = pixman_image_create_bits(kPixmanFormat, static_cast<int>(width), static_cast<int>(height),
                                          words_.data(), static_cast<int>(width * 4));
        paint_background();
    }
    ~Surface() { pixman_image_unref(image_); }
    Surface(const Surface &) = delete;
    Surface &operator=(const Surface &) = delete;

    void paint_background() { demo::paint_background(bytes(), window_.width, window_.height, window_.stride); }

    uint8_t *bytes() { return reinterpret_cast<uint8_t *>(words_.data()); }
    size_t pixel_count() const { return words_.size(); }
    uint32_t width() const { return window_.width; }
    uint32_t height() const { return window_.height; }
    Tovi::Draw draw() { return Tovi::Draw{bytes(), &window_}; }
    LiteralCanvas literal() { return LiteralCanvas{Literal::Canvas{bytes(), &window_}}; }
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

// Tovi's rows and columns are inclusive; pixman's edges bound areas.
inline pixman_trapezoid_t pixman_trapezoid_of(int top_y, int bottom_y, int left_top_x, int left_bottom_x,
                                              int right_top_x, int right_bottom_x) {
    const int top = top_y, bottom = bottom_y + 1;
    pixman_trapezoid_t pt;
    pt.top = pixman_int_to_fixed(top);
    pt.bottom = pixman_int_to_fixed(bottom);
    pt.left = pixman_line_fixed_t{fixed_point(left_top_x, top), fixed_point(left_bottom_x, bottom)};
    pt.right = pixman_line_fixed_t{fixed_point(right_top_x + 1, top), fixed_point(right_bottom_x + 1, bottom)};
    return pt;
}

inline pixman_triangle_t pixman_triangle_of(Tovi::Triangle t) {
    return pixman_triangle_t{fixed_point(t.x0, t.y0), fixed_point(t.x1, t.y1), fixed_point(t.x2, t.y2)};
}

// Pixels whose fourth byte an operation sets, on a surface whose fourth
// bytes were all cleared first.
inline std::vector<bool> changed_mask(Surface &s, const std::function<void()> &op) {
    uint8_t *bytes = s.bytes();
    for (size_t i = 0; i < s.pixel_count(); ++i)
        bytes[4 * i + 3] = 0;
    op();
    std::vector<bool> mask;
    for (size_t i = 0; i < s.pixel_count(); ++i)
        mask.push_back(bytes[4 * i + 3] == 0xff);
    s.paint_background();
    return mask;
}

inline uint64_t changed_pixels(Surface &s, const std::function<void()> &op) {
    const std::vector<bool> mask = changed_mask(s, op);
    return static_cast<uint64_t>(std::count(mask.begin(), mask.end(), true));
}

} // namespace bench

#endif
