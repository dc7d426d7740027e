/* SPDX-License-Identifier: MIT */
/* Copyright (c) 2026 the tiliq authors */
// The buffer that Tovi, the literal form and pixman share in a benchmark row,
// pixman's forms of Tovi's colours and points, and pixman's nearest
// equivalents of Tovi's calls (PixmanCanvas).
#ifndef BENCH_SURFACE_H
#define BENCH_SURFACE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include <pixman.h>

#include "Tovi/Surface.hpp"
#include "demo_scene.h"
#include "literal_draw.h"

namespace bench {

class PixmanCanvas;

// pixman's formats name the bits of a native 32-bit word: the one whose
// bytes lie in memory as Tovi writes them (blue, green, red, fourth byte).
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr pixman_format_code_t kPixmanFormat = PIXMAN_b8g8r8x8;
#else
constexpr pixman_format_code_t kPixmanFormat = PIXMAN_x8r8g8b8;
#endif

// A window's worth of pixels seen by all three drawing codes: Tovi and the
// literal form through the same four fields, pixman through an image that
// wraps the same memory.
class Surface {
public:
    Surface(uint32_t width, uint32_t height)
        : words_(static_cast<size_t>(width) * height), surface_{bytes(), width, height, width * 4} {
        image_ = pixman_image_create_bits(kPixmanFormat, static_cast<int>(width), static_cast<int>(height),
                                          words_.data(), static_cast<int>(width * 4));
        paint_background();
    }
    ~Surface() { pixman_image_unref(image_); }
    Surface(const Surface &) = delete;
    Surface &operator=(const Surface &) = delete;

    void paint_background() { demo::paint_background(bytes(), width(), height(), surface_.stride); }

    uint8_t *bytes() { return reinterpret_cast<uint8_t *>(words_.data()); }
    size_t pixel_count() const { return words_.size(); }
    uint32_t width() const { return surface_.width; }
    uint32_t height() const { return surface_.height; }
    uint32_t stride() const { return surface_.stride; }
    Tovi::Surface draw() const { return surface_; }
    Literal::Canvas literal() { return Literal::Canvas{bytes(), width(), height(), surface_.stride}; }
    pixman_image_t *image() { return image_; }
    PixmanCanvas pixman(); // pixman's equivalents of the calls, into image()
    std::vector<uint32_t> &words() { return words_; }

private:
    std::vector<uint32_t> words_;
    Tovi::Surface surface_;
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

// A colour's four bytes as one word: a key for what is made per colour.
inline uint32_t colour_key(Tovi::Color c) {
    return static_cast<uint32_t>(c.r) | static_cast<uint32_t>(c.g) << 8 | static_cast<uint32_t>(c.b) << 16 |
           static_cast<uint32_t>(c.a) << 24;
}

// A gradient's key: its corners and its two colours.
using RampKey = std::tuple<int32_t, int32_t, int32_t, int32_t, uint32_t, uint32_t>;
inline RampKey ramp_key(Tovi::Coord2 a, Tovi::Coord2 b, Tovi::Color from, Tovi::Color to) {
    return std::make_tuple(a.x, a.y, b.x, b.y, colour_key(from), colour_key(to));
}

// What a peer makes once per key and keeps (its solid sources, its
// gradients), each released once at the end. A row uses a colour or two: a
// short list searched in turn costs less than a map.
template <typename Key, typename Handle>
class Kept {
public:
    explicit Kept(void (*release)(Handle)) : release_(release) {}
    Kept(const Kept &) = delete;
    Kept &operator=(const Kept &) = delete;
    ~Kept() {
        for (auto &e : entries_)
            release_(e.second);
    }
    template <typename Make>
    Handle get(const Key &key, Make make) {
        for (const auto &e : entries_)
            if (e.first == key)
                return e.second;
        entries_.emplace_back(key, make());
        return entries_.back().second;
    }

private:
    void (*release_)(Handle);
    std::vector<std::pair<Key, Handle>> entries_;
};

// pixman's nearest equivalent of each of Tovi::Surface's calls, into one image,
// so that a figure written once (the demo scene among them) also draws
// through pixman: a rect is an OVER fill of a solid; a trapezoid and a
// triangle are composited from a solid through an a8 mask pixman rasterizes
// itself; a gradient is a two-stop linear ramp along its diagonal between the
// top corners' colours (Tovi mixes along both axes; a horizontal ramp would
// not compare, as pixman computes its one row once and copies it down).
// pixman has no lines or points: those are drawn in the literal form. The
// solid and gradient sources are made once per colour and kept.
class PixmanCanvas {
public:
    PixmanCanvas(pixman_image_t *image, Literal::Canvas literal)
        : image_(image), literal_(literal), sources_(std::make_shared<Sources>()) {}
    // false, after a line on standard error, when pixman refused the buffer.
    bool ok() const {
        if (!image_)
            fprintf(stderr, "bench: pixman could not wrap the buffer in an image\n");
        return image_ != nullptr;
    }

    void rect(Tovi::Coord2 a, Tovi::Coord2 b, Tovi::Color c) const {
        const pixman_color_t colour = premultiplied(c);
        const pixman_box32_t box{a.x, a.y, b.x, b.y};
        pixman_image_fill_boxes(PIXMAN_OP_OVER, image_, &colour, 1, &box);
    }
    void trapezoid(uint16_t top_y, uint16_t bottom_y, uint16_t ltx, uint16_t lbx, uint16_t rtx, uint16_t rbx,
                   Tovi::Color c) const {
        const pixman_trapezoid_t t = pixman_trapezoid_of(top_y, bottom_y, ltx, lbx, rtx, rbx);
        pixman_composite_trapezoids(PIXMAN_OP_OVER, sources_->solid(c), image_, PIXMAN_a8, 0, 0, 0, 0, 1, &t);
    }
    void triangle(Tovi::Triangle v, Tovi::Color c) const {
        const pixman_triangle_t t = pixman_triangle_of(v);
        pixman_composite_triangles(PIXMAN_OP_OVER, sources_->solid(c), image_, PIXMAN_a8, 0, 0, 0, 0, 1, &t);
    }
    void gradient(Tovi::Coord2 a, Tovi::Coord2 b, Tovi::Color tl, Tovi::Color tr, Tovi::Color, Tovi::Color) const {
        pixman_image_composite32(PIXMAN_OP_OVER, sources_->ramp(a, b, tl, tr), nullptr, image_, a.x, a.y, 0, 0,
                                 a.x, a.y, b.x - a.x + 1, b.y - a.y + 1);
    }
    void point(Tovi::Coord2 p, Tovi::Color c) const { literal_.point(p, c); }
    void line(Tovi::Coord2 a, Tovi::Coord2 b, Tovi::Color c) const { literal_.line(a, b, c); }

private:
    class Sources {
    public:
        pixman_image_t *solid(Tovi::Color c) {
            return solids_.get(colour_key(c), [&] {
                const pixman_color_t colour = premultiplied(c);
                return pixman_image_create_solid_fill(&colour);
            });
        }
        pixman_image_t *ramp(Tovi::Coord2 a, Tovi::Coord2 b, Tovi::Color from, Tovi::Color to) {
            return ramps_.get(ramp_key(a, b, from, to), [&] {
                const pixman_point_fixed_t p1 = fixed_point(a.x, a.y), p2 = fixed_point(b.x, b.y);
                const pixman_gradient_stop_t stops[2] = {{pixman_int_to_fixed(0), straight(from)},
                                                         {pixman_int_to_fixed(1), straight(to)}};
                return pixman_image_create_linear_gradient(&p1, &p2, stops, 2);
            });
        }

    private:
        static void release(pixman_image_t *image) { pixman_image_unref(image); }
        Kept<uint32_t, pixman_image_t *> solids_{release};
        Kept<RampKey, pixman_image_t *> ramps_{release};
    };

    pixman_image_t *image_;
    Literal::Canvas literal_;
    std::shared_ptr<Sources> sources_; // shared by the copies a row's contender keeps
};

inline PixmanCanvas Surface::pixman() {
    return PixmanCanvas{image_, literal()};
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
