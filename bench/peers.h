/* SPDX-License-Identifier: MIT */
/* Copyright (c) 2026 the tiliq authors */
// cairo's and SDL2's nearest equivalents of Tovi::Surface's calls, drawing
// into a benchmark Surface's own memory, beside PixmanCanvas (surface.h).
// Each is built when its development files are (BENCH_HAVE_CAIRO,
// BENCH_HAVE_SDL2), and each takes the fastest form its library offers for
// the operation:
//   cairo  an image surface over the buffer (RGB24), one context with
//          CAIRO_ANTIALIAS_NONE, its solid and gradient patterns made once
//          per colour and kept; rects, trapezoids and triangles are filled
//          paths (a rect on whole pixels becomes pixman's box fill inside
//          cairo, an opaque one a plain fill), lines stroked 1 px wide
//          through the pixels' centres, points filled 1x1 squares, the
//          gradient a two-stop linear pattern along the diagonal (as pixman's)
//   SDL2   SDL_CreateSoftwareRenderer over a surface that wraps the buffer
//          (XRGB8888), except for rects: a translucent one blitted row by
//          row from one row of its colour with that surface's alpha, an
//          opaque one SDL_FillRect (below); trapezoids and triangles
//          SDL_RenderGeometry, lines SDL_RenderDrawLine, points
//          SDL_RenderDrawPoint, the gradient SDL_RenderGeometry's two
//          triangles with the four corners' colours; the renderer draws an
//          opaque colour with SDL_BLENDMODE_NONE (the same pixels as a
//          blend at a = 255, without the blend), any other with
//          SDL_BLENDMODE_BLEND
// Both use the geometry pixman's canvas uses: a trapezoid's and a
// triangle's vertices as given, the right and bottom edges one past Tovi's
// inclusive last pixel.
#ifndef BENCH_PEERS_H
#define BENCH_PEERS_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Tovi/Types.hpp"
#include "surface.h"

#if BENCH_HAVE_CAIRO
#include <cairo.h>
#endif
#if BENCH_HAVE_SDL2
#include <SDL.h>
#endif

namespace bench {

#if BENCH_HAVE_CAIRO
// cairo's RGB24 is a native 32-bit word, like pixman's x8r8g8b8: on a
// big-endian processor its bytes are not Tovi's, and no cairo format is.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
#error "cairo's RGB24 pixels are not Tovi's bytes on a big-endian processor"
#endif

class CairoCanvas {
public:
    // ok() is false, after a line on standard error, when cairo refused the
    // buffer.
    explicit CairoCanvas(Surface &s) : state_(std::make_shared<State>()) {
        state_->surface = cairo_image_surface_create_for_data(
            s.bytes(), CAIRO_FORMAT_RGB24, static_cast<int>(s.width()), static_cast<int>(s.height()),
            static_cast<int>(s.stride()));
        state_->cr = cairo_create(state_->surface);
        if (cairo_status(state_->cr) != CAIRO_STATUS_SUCCESS) {
            fprintf(stderr, "raster_vs_peers: cairo: %s\n", cairo_status_to_string(cairo_status(state_->cr)));
            return;
        }
        cairo_set_antialias(state_->cr, CAIRO_ANTIALIAS_NONE);
        cairo_set_line_width(state_->cr, 1);
        state_->ok = true;
    }
    bool ok() const { return state_->ok; }

    void rect(Tovi::Coord2 a, Tovi::Coord2 b, Tovi::Color c) const {
        if (b.x <= a.x || b.y <= a.y)
            return;
        cairo_t *cr = state_->cr;
        cairo_set_source(cr, state_->solid(c));
        cairo_rectangle(cr, a.x, a.y, b.x - a.x, b.y - a.y);
        cairo_fill(cr);
    }
    void trapezoid(uint16_t top_y, uint16_t bottom_y, uint16_t ltx, uint16_t lbx, uint16_t rtx, uint16_t rbx,
                   Tovi::Color c) const {
        const double points[4][2] = {{static_cast<double>(ltx), static_cast<double>(top_y)},
                                     {rtx + 1.0, static_cast<double>(top_y)},
                                     {rbx + 1.0, bottom_y + 1.0},
                                     {static_cast<double>(lbx), bottom_y + 1.0}};
        fill(points, 4, c);
    }
    void triangle(Tovi::Triangle v, Tovi::Color c) const {
        const double points[3][2] = {{static_cast<double>(v.x0), static_cast<double>(v.y0)},
                                     {static_cast<double>(v.x1), static_cast<double>(v.y1)},
                                     {static_cast<double>(v.x2), static_cast<double>(v.y2)}};
        fill(points, 3, c);
    }
    void gradient(Tovi::Coord2 a, Tovi::Coord2 b, Tovi::Color tl, Tovi::Color tr, Tovi::Color, Tovi::Color) const {
        cairo_t *cr = state_->cr;
        cairo_set_source(cr, state_->ramp(a, b, tl, tr));
        cairo_rectangle(cr, a.x, a.y, b.x - a.x + 1, b.y - a.y + 1);
        cairo_fill(cr);
    }
    void line(Tovi::Coord2 a, Tovi::Coord2 b, Tovi::Color c) const {
        cairo_t *cr = state_->cr;
        cairo_set_source(cr, state_->solid(c));
        cairo_move_to(cr, a.x + 0.5, a.y + 0.5);
        cairo_line_to(cr, b.x + 0.5, b.y + 0.5);
        cairo_stroke(cr);
    }
    void point(Tovi::Coord2 p, Tovi::Color c) const { rect(p, {p.x + 1, p.y + 1}, c); }

private:
    void fill(const double (*points)[2], int count, Tovi::Color c) const {
        cairo_t *cr = state_->cr;
        cairo_set_source(cr, state_->solid(c));
        cairo_move_to(cr, points[0][0], points[0][1]);
        for (int k = 1; k < count; ++k)
            cairo_line_to(cr, points[k][0], points[k][1]);
        cairo_close_path(cr);
        cairo_fill(cr);
    }

    struct State {
        State() = default;
        State(const State &) = delete;
        State &operator=(const State &) = delete;
        ~State() {
            cairo_destroy(cr);
            cairo_surface_destroy(surface);
        }
        cairo_pattern_t *solid(Tovi::Color c) {
            return solids.get(colour_key(c), [&] {
                return cairo_pattern_create_rgba(c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
            });
        }
        cairo_pattern_t *ramp(Tovi::Coord2 a, Tovi::Coord2 b, Tovi::Color from, Tovi::Color to) {
            return ramps.get(ramp_key(a, b, from, to), [&] {
                cairo_pattern_t *p = cairo_pattern_create_linear(a.x, a.y, b.x, b.y);
                for (const auto &stop : {std::make_pair(0.0, from), std::make_pair(1.0, to)}) {
                    const Tovi::Color s = stop.second;
                    cairo_pattern_add_color_stop_rgba(p, stop.first, s.r / 255.0, s.g / 255.0, s.b / 255.0,
                                                      s.a / 255.0);
                }
                return p;
            });
        }

        cairo_surface_t *surface = nullptr;
        cairo_t *cr = nullptr;
        bool ok = false;
        Kept<uint32_t, cairo_pattern_t *> solids{cairo_pattern_destroy};
        Kept<RampKey, cairo_pattern_t *> ramps{cairo_pattern_destroy};
    };
    std::shared_ptr<State> state_; // shared by the copies a row's contender keeps
};

inline std::string cairo_version_text() {
    return cairo_version_string();
}
#endif

#if BENCH_HAVE_SDL2
class SdlCanvas {
public:
    // ok() is false, after a line on standard error, when SDL2 refused the
    // buffer or the renderer.
    explicit SdlCanvas(Surface &s) : state_(std::make_shared<State>()) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        const Uint32 format = SDL_PIXELFORMAT_BGRX8888; // packed words: blue in the first byte either way
#else
        const Uint32 format = SDL_PIXELFORMAT_XRGB8888;
#endif
        state_->surface = SDL_CreateRGBSurfaceWithFormatFrom(s.bytes(), static_cast<int>(s.width()),
                                                             static_cast<int>(s.height()), 32,
                                                             static_cast<int>(s.stride()), format);
        if (state_->surface)
            state_->renderer = SDL_CreateSoftwareRenderer(state_->surface);
        if (!state_->renderer) {
            fprintf(stderr, "raster_vs_peers: SDL2: %s\n", SDL_GetError());
            return;
        }
        state_->ok = true;
    }
    bool ok() const {
        return state_->ok;
    }

    // SDL's blits with a surface's alpha have SIMD loops that its blended
    // fills lack (SDL_RenderFillRect blends pixel by pixel, 2-3 times
    // slower): a translucent rect is blitted row by row from one row of its
    // colour, which stays in the cache; an opaque one is SDL_FillRect.
    void rect(Tovi::Coord2 a, Tovi::Coord2 b, Tovi::Color c) const {
        if (b.x <= a.x || b.y <= a.y)
            return;
        SDL_Rect r{a.x, a.y, b.x - a.x, b.y - a.y};
        SDL_Surface *target = state_->surface;
        if (c.a == 255) {
            SDL_FillRect(target, &r, SDL_MapRGB(target->format, c.r, c.g, c.b));
            return;
        }
        SDL_Surface *row = state_->row_of(c);
        const SDL_Rect from{0, 0, r.w, 1};
        for (int32_t y = a.y; y < b.y; ++y) {
            SDL_Rect to{a.x, y, r.w, 1};
            SDL_BlitSurface(row, &from, target, &to);
        }
    }
    void trapezoid(uint16_t top_y, uint16_t bottom_y, uint16_t ltx, uint16_t lbx, uint16_t rtx, uint16_t rbx,
                   Tovi::Color c) const {
        const int32_t bottom = bottom_y + 1;
        const SDL_Vertex v[4] = {vertex(ltx, top_y, c), vertex(rtx + 1, top_y, c), vertex(rbx + 1, bottom, c),
                                 vertex(lbx, bottom, c)};
        geometry(v, 4, c.a == 255);
    }
    void triangle(Tovi::Triangle t, Tovi::Color c) const {
        const SDL_Vertex v[3] = {vertex(t.x0, t.y0, c), vertex(t.x1, t.y1, c), vertex(t.x2, t.y2, c)};
        geometry(v, 3, c.a == 255);
    }
    void gradient(Tovi::Coord2 a, Tovi::Coord2 b, Tovi::Color tl, Tovi::Color tr, Tovi::Color bl,
                  Tovi::Color br) const {
        const SDL_Vertex v[4] = {vertex(a.x, a.y, tl), vertex(b.x + 1, a.y, tr), vertex(b.x + 1, b.y + 1, br),
                                 vertex(a.x, b.y + 1, bl)};
        geometry(v, 4, (tl.a & tr.a & bl.a & br.a) == 255);
    }
    void line(Tovi::Coord2 a, Tovi::Coord2 b, Tovi::Color c) const {
        colour(c);
        SDL_RenderDrawLine(state_->renderer, a.x, a.y, b.x, b.y);
        SDL_RenderFlush(state_->renderer);
    }
    void point(Tovi::Coord2 p, Tovi::Color c) const {
        colour(c);
        SDL_RenderDrawPoint(state_->renderer, p.x, p.y);
        SDL_RenderFlush(state_->renderer);
    }

private:
    static SDL_Vertex vertex(int32_t x, int32_t y, Tovi::Color c) {
        return SDL_Vertex{SDL_FPoint{static_cast<float>(x), static_cast<float>(y)}, SDL_Color{c.r, c.g, c.b, c.a},
                          SDL_FPoint{0, 0}};
    }
    void colour(Tovi::Color c) const {
        SDL_SetRenderDrawBlendMode(state_->renderer, c.a == 255 ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
        SDL_SetRenderDrawColor(state_->renderer, c.r, c.g, c.b, c.a);
    }
    // Three vertices, or four around a quadrilateral: its two triangles.
    void geometry(const SDL_Vertex *v, int count, bool opaque) const {
        static const int quad[6] = {0, 1, 2, 0, 2, 3};
        SDL_SetRenderDrawBlendMode(state_->renderer, opaque ? SDL_BLENDMODE_NONE : SDL_BLENDMODE_BLEND);
        SDL_RenderGeometry(state_->renderer, nullptr, v, count, count == 4 ? quad : nullptr, count == 4 ? 6 : 0);
        SDL_RenderFlush(state_->renderer);
    }

    struct State {
        State() = default;
        State(const State &) = delete;
        State &operator=(const State &) = delete;
        ~State() {
            if (renderer)
                SDL_DestroyRenderer(renderer);
            SDL_FreeSurface(row); // takes null
            SDL_FreeSurface(surface);
        }
        // A row as wide as the buffer in the colour c, blended by its
        // surface alpha: made once, filled again when the colour changes.
        SDL_Surface *row_of(Tovi::Color c) {
            const uint32_t key = colour_key(c);
            if (row && key == row_key)
                return row;
            if (!row)
                row = SDL_CreateRGBSurfaceWithFormat(0, surface->w, 1, 32, surface->format->format);
            if (!row) {
                fprintf(stderr, "raster_vs_peers: SDL2: %s\n", SDL_GetError());
                exit(1);
            }
            SDL_FillRect(row, nullptr, SDL_MapRGB(row->format, c.r, c.g, c.b));
            SDL_SetSurfaceAlphaMod(row, c.a);
            SDL_SetSurfaceBlendMode(row, SDL_BLENDMODE_BLEND);
            row_key = key;
            return row;
        }
        SDL_Surface *surface = nullptr;
        SDL_Surface *row = nullptr;
        uint32_t row_key = 0;
        SDL_Renderer *renderer = nullptr;
        bool ok = false;
    };
    std::shared_ptr<State> state_; // shared by the copies a row's contender keeps
};

inline std::string sdl2_version_text() {
    SDL_version v;
    SDL_GetVersion(&v);
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}
#endif

} // namespace bench

#endif
