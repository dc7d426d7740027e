// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// Tovi against the libraries a program would draw with instead (pixman,
// cairo, SDL2's software renderer), the literal per-pixel form of the rules
// and a plain read+write loop, in one process, with interleaved repetitions.
//
//   build/bench/raster_vs_peers [--quick] [--filter=TEXT] [--analysis]
//
// Every row is one operation on one buffer that all its contenders share:
//   tovi     the operation through Tovi::Surface
//   pixman   pixman's nearest equivalent, into the same buffer as x8r8g8b8 (as b8g8r8x8 on
//            a big-endian processor: the same bytes in memory): rects an OVER fill of
//            a solid (pixman_image_fill_boxes, which fills opaque colours plainly),
//            trapezoids and triangles composited through an a8 mask, the gradient a
//            two-stop linear one along the diagonal; no lines or points
//   cairo    cairo's, on an image surface over the same buffer, CAIRO_ANTIALIAS_NONE
//   SDL2     SDL2's software renderer over a surface that wraps the same buffer
//            (the forms cairo and SDL2 take for each call: peers.h)
//   literal  the same operation through reference/literal_draw.h
//   ceiling  load, OR, store over as many pixels of the buffer, in the
//            ceiling's instruction set (harness.h), fetching the row below
//            (for lines, over the same pixels in the same order, one by one;
//            for opaque fills, the bare stores over the same rows): the
//            memory traffic of a blend without its arithmetic
// cairo and SDL2 are left out of a build without their development files
// (configure says which). Before timing, every row checks that Tovi leaves
// the same bytes as the literal form, and counts for each peer the pixels
// whose colour differs from the literal form's and the largest difference
// of a channel: how far the peer's rounding and coverage are from Tovi's
// rules. A repetition times one batch of each contender (about 10 ms of the
// thread's processor time each, 1 ms with --quick), the contender that
// starts moving by one every repetition; the table shows medians. All
// contenders are credited with the same pixel count: the pixels Tovi's
// operation changes (for lines, the pixels each line blends, overlaps
// counted again). --analysis adds variants that leave one cost out, timed in
// turn with the operation they take apart.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <pixman.h>

#include "Tovi/Surface.hpp"
#include "demo_scene.h"
#include "harness.h"
#include "literal_draw.h"
#include "peers.h"
#include "surface.h"

#ifndef BENCH_BUILD_FLAGS
#define BENCH_BUILD_FLAGS "?"
#endif

namespace {

using namespace bench;

const Tovi::Color kTranslucent = demo::kPalette.translucent;
const Tovi::Color kOpaque{176, 11, 105, 255};
const Tovi::Color kGreen = demo::kPalette.green;

// The byte offset of every pixel a line blends, in the order Tovi blends
// them: the same walk, with the address stepped and the stride known.
template <typename Visit>
void walk_line(uint32_t stride, Tovi::Coord2 p0, Tovi::Coord2 p1, Visit visit) {
    const int32_t dx = p1.x - p0.x, dy = p1.y - p0.y;
    const bool shallow = abs(dy) < abs(dx);
    const Tovi::Coord2 s = (shallow ? dx > 0 : dy > 0) ? p0 : p1, e = (shallow ? dx > 0 : dy > 0) ? p1 : p0;
    const int64_t major = shallow ? e.x - s.x : e.y - s.y, minor = shallow ? abs(e.y - s.y) : abs(e.x - s.x);
    const bool down = shallow ? e.y < s.y : e.x < s.x;
    const int64_t major_step = shallow ? 4 : stride;
    const int64_t minor_step = (shallow ? static_cast<int64_t>(stride) : 4) * (down ? -1 : 1);
    int64_t at = static_cast<int64_t>(s.y) * stride + 4 * static_cast<int64_t>(s.x);
    int64_t D = 2 * minor - major;
    for (int64_t i = 0; i < major; ++i, at += major_step) {
        visit(at);
        if (D > 0) {
            at += minor_step;
            D += 2 * (minor - major);
        } else {
            D += 2 * minor;
        }
    }
}

using Lines = std::vector<std::pair<Tovi::Coord2, Tovi::Coord2>>;

// 2000 lines between seeded random points of an 800 x 480 window.
std::shared_ptr<const Lines> random_lines() {
    auto lines = std::make_shared<Lines>();
    Lcg rng{2026};
    for (int i = 0; i < 2000; ++i) {
        const Tovi::Coord2 a{static_cast<int32_t>(rng.next(800)), static_cast<int32_t>(rng.next(480))};
        const Tovi::Coord2 b{static_cast<int32_t>(rng.next(800)), static_cast<int32_t>(rng.next(480))};
        lines->push_back({a, b});
    }
    return lines;
}

// The peers this build has, in the order of the table's columns.
const char *const kPeers[] = {
    "pixman",
#if BENCH_HAVE_CAIRO
    "cairo",
#endif
#if BENCH_HAVE_SDL2
    "SDL2",
#endif
};
constexpr size_t kPeerCount = sizeof kPeers / sizeof kPeers[0];

// What each peer does for a row; empty where it has no equivalent.
struct PeerNotes {
    std::string pixman, cairo, sdl2;
};

struct Row {
    std::string name;
    std::shared_ptr<Surface> surface;
    uint64_t pixels = 0;
    std::function<void()> tovi, literal;
    std::function<void()> peers[kPeerCount]; // by kPeers; empty where a peer has no equivalent
    std::string notes[kPeerCount];
    std::function<void()> ceiling; // when the contiguous loop would not be the same traffic
    // With --analysis: variants that leave out one cost, timed in turn with
    // the row's contenders so that they see the same machine.
    std::vector<Contender> parts;
};

// A row's name and surface, and its contenders, which draw the same figure:
// figure is called with the surface's Tovi::Surface, its literal canvas and,
// for each peer given a note of what it does for the figure, that peer's
// canvas over the same memory, which all take the same calls.
template <typename Figure>
Row figure_row(std::string name, const std::shared_ptr<Surface> &s, Figure figure, const PeerNotes &notes = {}) {
    Row r;
    r.name = std::move(name);
    r.surface = s;
    const Tovi::Surface d = s->draw();
    const Literal::Canvas l = s->literal();
    r.tovi = [=] { figure(d); };
    r.literal = [=] { figure(l); };
    // Each peer in the order of kPeers, given a note; a canvas that could
    // not be made has said why on standard error.
    size_t k = 0;
    const auto add = [&](const std::string &note, auto make) {
        if (!note.empty()) {
            const auto canvas = make();
            if (!canvas.ok())
                exit(1);
            r.peers[k] = [=] { figure(canvas); };
            r.notes[k] = note;
        }
        ++k;
    };
    add(notes.pixman, [&] { return s->pixman(); });
#if BENCH_HAVE_CAIRO
    add(notes.cairo, [&] { return CairoCanvas(*s); });
#endif
#if BENCH_HAVE_SDL2
    add(notes.sdl2, [&] { return SdlCanvas(*s); });
#endif
    return r;
}

Row &row_named(std::vector<Row> &rows, const std::string &prefix) {
    return *std::find_if(rows.begin(), rows.end(), [&](const Row &r) { return r.name.rfind(prefix, 0) == 0; });
}

// The variants behind --analysis, each beside the operation it takes apart.
void add_parts(std::vector<Row> &rows, Surface &small) {
    const Tovi::Surface d = small.draw();
    uint8_t *origin = small.bytes();

    // The translucent fill with rows as long, in fewer of them, so that the
    // buffer stays in the level-2 cache (100 KiB) or the level-1 cache
    // (6 KiB): what is left when memory is not the limit. Then short rows,
    // where each row's fixed cost shows.
    Row &rect = row_named(rows, "translucent rect 800x480");
    pixman_image_t *image = small.image();
    const size_t row_bytes = 4u * small.width();
    const pixman_color_t colour = premultiplied(kTranslucent);
    for (const auto &size : {std::pair<int32_t, int32_t>{800, 32}, {800, 2}, {64, 32}}) {
        const int32_t w = size.first, h = size.second;
        const std::string area = std::to_string(w) + "x" + std::to_string(h);
        const uint64_t pixels = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
        rect.parts.push_back({"rect " + area, [=] { d.rect({0, 0}, {w, h}, hide(kTranslucent)); }, pixels});
        rect.parts.push_back({"pixman's fill " + area,
                              [=] {
                                  const pixman_box32_t box{0, 0, w, h};
                                  pixman_image_fill_boxes(PIXMAN_OP_OVER, image, &colour, 1, &box);
                              },
                              pixels});
        rect.parts.push_back(
            {"read+write over as many pixels", [=] { read_write(origin, pixels, row_bytes); }, pixels});
    }

    // The demo's triangle taken apart.
    Row &triangle = row_named(rows, "demo's triangle");
    const Tovi::Triangle t = demo::kTriangle;
    const Literal::Canvas::Split split = Literal::Canvas::split(t);
    // Its two trapezoids with the least drawing in them: one pixel at each
    // of their top-left corners, through Tovi's own calls: the cost of a
    // trapezoid's checks and set-up.
    triangle.parts.push_back({"its two trapezoids, one pixel each", [=] {
                                  for (int k = 0; k < split.count; ++k) {
                                      const uint16_t *v = split.t[k];
                                      d.trapezoid(v[0], v[0], v[2], v[2], v[2], v[2], hide(kGreen));
                                  }
                              }});
    // The four edge tables of its two trapezoids.
    triangle.parts.push_back({"its edge tables alone", [=] {
                                  int16_t table[4][256];
                                  for (int k = 0; k < split.count; ++k) {
                                      const uint16_t *v = split.t[k];
                                      const uint16_t steps = static_cast<uint16_t>(v[1] - v[0]);
                                      Tovi::Helpers::bresenham(static_cast<int16_t>(v[2]), steps,
                                                               static_cast<int16_t>(v[3]), table[2 * k]);
                                      Tovi::Helpers::bresenham(static_cast<int16_t>(v[4]), steps,
                                                               static_cast<int16_t>(v[5]), table[2 * k + 1]);
                                  }
                                  asm volatile("" : : "r"(table) : "memory");
                              }});
    // Its rows through the span routine, addresses worked out beforehand.
    auto spans = std::make_shared<std::vector<std::pair<uint32_t, uint32_t>>>(); // offset, pixels
    for (int k = 0; k < split.count; ++k) {
        const uint16_t *v = split.t[k];
        const uint16_t steps = static_cast<uint16_t>(v[1] - v[0]);
        std::vector<int16_t> left(steps + 1u), right(steps + 1u);
        Tovi::Helpers::bresenham(static_cast<int16_t>(v[2]), steps, static_cast<int16_t>(v[3]), left.data());
        Tovi::Helpers::bresenham(static_cast<int16_t>(v[4]), steps, static_cast<int16_t>(v[5]), right.data());
        for (uint32_t i = 0; i <= steps; ++i)
            if (left[i] <= right[i])
                spans->push_back({static_cast<uint32_t>(((v[0] + i) * 800u + static_cast<uint32_t>(left[i])) * 4),
                                  static_cast<uint32_t>(right[i] - left[i] + 1)});
    }
    triangle.parts.push_back({"its spans alone", [=] {
                                  const Tovi::simd::Blender w = Tovi::simd::prepare(hide(kGreen));
                                  for (const auto &span : *spans)
                                      Tovi::simd::current().rect(origin + span.first, 0, span.second, 1, w);
                              }});
    // The random lines: their pixels blended one by one by the plain scalar
    // rule at addresses listed beforehand (that blend without the walk,
    // whatever path the lines themselves take); the walk without the blend
    // is the row's ceiling.
    Row &lines = row_named(rows, "2000 random lines");
    auto offsets = std::make_shared<std::vector<uint32_t>>();
    const auto walked = random_lines();
    for (const auto &p : *walked)
        walk_line(800 * 4, p.first, p.second, [&](int64_t at) { offsets->push_back(static_cast<uint32_t>(at)); });
    lines.parts.push_back({"their blends by the scalar rule at listed addresses, no walk", [=] {
                               const Tovi::simd::Blender w = Tovi::simd::prepare(hide(kTranslucent));
                               for (uint32_t offset : *offsets)
                                   Tovi::simd::blend_pixel(origin + offset, w);
                           }});

    // The gradient's blend without its mix: a translucent rect of its area.
    Row &gradient = row_named(rows, "gradient");
    gradient.parts.push_back({"rect of its area, a = 64: the blend without the mix", [=] {
                                  d.rect({200, 140}, {600, 340}, hide(kTranslucent));
                              }});
}

std::vector<Row> make_rows(bool analysis) {
    std::vector<Row> rows;
    auto small = std::make_shared<Surface>(800, 480);
    auto large = std::make_shared<Surface>(3840, 2160);

    const auto rect_row = [&](const char *name, const std::shared_ptr<Surface> &s, uint32_t w, uint32_t h,
                              Tovi::Color c) {
        const int32_t iw = static_cast<int32_t>(w), ih = static_cast<int32_t>(h);
        rows.push_back(figure_row(
            name, s,
            [=](const auto &canvas) {
                canvas.rect({0, 0}, {iw, ih}, hide(c));
            },
            PeerNotes{"OVER fill of a solid", "filled rectangle",
                      c.a == 255 ? "SDL_FillRect" : "a row of its colour blitted with surface alpha"}));
    };
    rect_row("translucent rect 800x480 (a = 64)", small, 800, 480, kTranslucent);
    rect_row("translucent rect 3840x2160 (a = 64)", large, 3840, 2160, kTranslucent);
    rect_row("opaque rect 800x480", small, 800, 480, kOpaque);
    rect_row("opaque rect 3840x2160", large, 3840, 2160, kOpaque);
    // An opaque fill loads nothing: its ceiling is the bare stores over the
    // same rows, not the read+write loop.
    for (Row &r : rows) {
        if (r.name.rfind("opaque rect", 0) != 0)
            continue;
        Surface *target = r.surface.get();
        r.ceiling = [=] {
            store_rows(target->bytes(), 4u * target->width(), target->width(), target->height(),
                       hide(0xff690bb0u));
        };
    }

    const auto triangle_row = [&](const char *name, Tovi::Triangle t, Tovi::Color c) {
        rows.push_back(figure_row(
            name, small, [=](const auto &canvas) { canvas.triangle(t, hide(c)); },
            PeerNotes{"composite_triangles, a8 mask", "filled path", "SDL_RenderGeometry"}));
    };
    triangle_row("half-screen triangle (0,0)(799,0)(0,479), a = 64", Tovi::Triangle{0, 0, 799, 0, 0, 479},
                 kTranslucent);
    triangle_row("demo's triangle (200,100)(240,200)(320,300), opaque", demo::kTriangle, kGreen);

    {
        const demo::Trapezoid t = demo::kTrapezoid;
        rows.push_back(figure_row(
            "demo's trapezoid (300,400,360,380,600,400), opaque", small,
            [=](const auto &canvas) {
                canvas.trapezoid(t.top_y, t.bottom_y, t.left_top_x, t.left_bottom_x, t.right_top_x,
                                 t.right_bottom_x, hide(kGreen));
            },
            PeerNotes{"composite_trapezoids, a8 mask", "filled path", "SDL_RenderGeometry, 2 triangles"}));
    }

    {
        // The bottom-right corner's colour equals the top-left one's, as in
        // pixman's diagonal ramp (PixmanCanvas::gradient).
        const Tovi::Color tl{255, 0, 0, 255}, tr{0, 0, 255, 255}, bl{0, 0, 0, 0}, br{255, 0, 0, 255};
        rows.push_back(figure_row(
            "gradient 400x200 at (200,140)", small,
            [=](const auto &canvas) {
                canvas.gradient({200, 140}, {599, 339}, hide(tl), hide(tr), hide(bl), hide(br));
            },
            PeerNotes{"2-stop linear gradient along the diagonal, OVER",
                      "2-stop linear pattern along the diagonal, filled rectangle",
                      "SDL_RenderGeometry, 2 triangles with the corners' colours"}));
    }

    {
        const auto lines = random_lines();
        Row r = figure_row(
            "2000 random lines", small,
            [=](const auto &canvas) {
                for (const auto &p : *lines)
                    canvas.line(p.first, p.second, hide(kTranslucent));
            },
            PeerNotes{"", "each stroked 1 px wide", "SDL_RenderDrawLine"});
        for (const auto &p : *lines)
            r.pixels += static_cast<uint64_t>(std::max(abs(p.second.x - p.first.x), abs(p.second.y - p.first.y)));
        // Scattered pixels cost more than a run of them: the ceiling walks
        // the same pixels in the same order, each loaded, ORed and stored.
        uint8_t *bytes = small->bytes();
        r.ceiling = [=] {
            for (const auto &p : *lines)
                walk_line(800 * 4, p.first, p.second, [=](int64_t at) { bytes[at + 3] |= 0xff; });
        };
        rows.push_back(r);
    }

    // The one scene, as the demo draws it, through each contender.
    rows.push_back(figure_row(
        "demo scene (background excluded)", small,
        [](const auto &canvas) { demo::draw_scene(canvas, hide(demo::kPalette)); },
        PeerNotes{"the fills as above, the point and the lines in the literal form", "the calls as above",
                  "the calls as above"}));

    if (analysis)
        add_parts(rows, *small);
    return rows;
}

// The peers this build was configured without, and the package that brings each.
const char *const kAbsentPeers[] = {
#if !BENCH_HAVE_CAIRO
    "cairo (Debian: libcairo2-dev)",
#endif
#if !BENCH_HAVE_SDL2
    "SDL2 (Debian: libsdl2-dev)",
#endif
    nullptr,
};

// The words one contender leaves on the background.
std::vector<uint32_t> drawn(Surface &s, const std::function<void()> &op) {
    s.paint_background();
    op();
    std::vector<uint32_t> words = s.words();
    s.paint_background();
    return words;
}

// How a peer's pixels differ from the literal form's, on the same
// background: pixels both changed but to other colours (rounding, or
// another rule for the colour) and pixels only one of them changed
// (coverage). The fourth byte of each pixel is left out: pixman and cairo
// leave it undefined in their x8r8g8b8 and RGB24.
struct Difference {
    uint64_t colour = 0;   // pixels both changed, to other colours
    int largest = 0;       // the largest difference of one channel among them
    uint64_t coverage = 0; // pixels only one of them changed
};

Difference difference(const std::vector<uint32_t> &peer, const std::vector<uint32_t> &literal,
                      const std::vector<uint32_t> &background) {
    const auto rgb = [](const std::vector<uint32_t> &v, size_t i) {
        return reinterpret_cast<const uint8_t *>(v.data()) + 4 * i;
    };
    const auto same = [](const uint8_t *x, const uint8_t *y) {
        return x[0] == y[0] && x[1] == y[1] && x[2] == y[2];
    };
    Difference d;
    for (size_t i = 0; i < peer.size(); ++i) {
        const uint8_t *p = rgb(peer, i), *l = rgb(literal, i), *g = rgb(background, i);
        if (same(p, l))
            continue;
        if (same(p, g) || same(l, g)) {
            ++d.coverage;
            continue;
        }
        ++d.colour;
        for (int c = 0; c < 3; ++c)
            d.largest = std::max(d.largest, abs(p[c] - l[c]));
    }
    return d;
}

std::string describe(Difference d) {
    if (d.colour == 0 && d.coverage == 0)
        return "none";
    std::string text;
    if (d.colour)
        text = std::to_string(d.colour) + " px ±" + std::to_string(d.largest);
    if (d.coverage)
        text += (text.empty() ? "" : ", ") + std::to_string(d.coverage) + " px coverage";
    return text;
}

void usage(FILE *f) {
    fprintf(f, "usage: raster_vs_peers [--quick] [--filter=TEXT] [--analysis]\n"
               "  --quick        short batches and few repetitions: a smoke run, not figures\n"
               "  --filter=TEXT  only the rows whose name contains TEXT\n"
               "  --analysis     add the rows that take one cost apart\n");
}

} // namespace

int main(int argc, char **argv) {
    Options options;
    bool analysis = false;
    const int status = parse_options(argc, argv, usage, options, [&](const char *arg) {
        if (strcmp(arg, "--analysis") != 0)
            return false;
        analysis = true;
        return true;
    });
    if (status != kGoOn)
        return status;
    const bool quick = options.quick;
    const std::string &filter = options.filter;
    const int repetitions = quick ? 3 : 21;
    const double batch_ns = quick ? 1e6 : 10e6;

    TableOutput table_output("raster_vs_peers");
    FILE *out = table_output.out();
    if (!out)
        return 1;

    print_machine(out);
    std::string versions = std::string("pixman ") + pixman_version_string();
#if BENCH_HAVE_CAIRO
    versions += ", cairo " + cairo_version_text();
#endif
#if BENCH_HAVE_SDL2
    versions += ", SDL2 " + sdl2_version_text();
#endif
    fprintf(out, "build flags: %s\npeers: %s\n", BENCH_BUILD_FLAGS, versions.c_str());
    for (const char *absent : kAbsentPeers)
        if (absent)
            fprintf(out, "not built: %s\n", absent);
    fprintf(out, "ceiling: %s load-OR-store and stores, %s; %d repetitions of %.0f ms batches, medians\n\n",
            ceiling_path(), ceiling_reason(), repetitions, batch_ns / 1e6);
    std::vector<std::string> heading{"operation", "pixels", "tovi µs", "tovi"};
    heading.insert(heading.end(), std::begin(kPeers), std::end(kPeers));
    heading.insert(heading.end(), {"literal", "ceiling", "tovi/best peer", "best peer", "tovi/literal",
                                   "tovi/ceiling", "spread"});
    Table table{heading};
    std::vector<std::string> off_heading{"operation"};
    off_heading.insert(off_heading.end(), std::begin(kPeers), std::end(kPeers));
    Table off{off_heading};
    const bool progress = isatty(2);
    Table parts{{"operation", "taken apart", "µs", "Mpix/s", "of tovi's time"}};

    int failures = 0;
    std::vector<std::string> notes;
    for (Row &row : make_rows(analysis)) {
        if (!filter.empty() && row.name.find(filter) == std::string::npos)
            continue;
        Surface &s = *row.surface;
        if (progress)
            fprintf(stderr, "%s\n", row.name.c_str());
        if (row.pixels == 0)
            row.pixels = changed_pixels(s, row.tovi);

        // The benchmark is only worth its figures while both forms agree.
        const std::vector<uint32_t> by_literal = drawn(s, row.literal);
        if (drawn(s, row.tovi) != by_literal) {
            table.push_back({row.name, "MISMATCH between tovi and the literal form"});
            ++failures;
            continue;
        }
        if (row.ceiling && changed_mask(s, row.ceiling) != changed_mask(s, row.tovi)) {
            table.push_back({row.name, "MISMATCH between the pixels of tovi and of the ceiling"});
            ++failures;
            continue;
        }
        const std::vector<uint32_t> background = drawn(s, [] {});
        std::vector<std::string> off_row{row.name};
        for (const std::function<void()> &peer : row.peers)
            off_row.push_back(peer ? describe(difference(drawn(s, peer), by_literal, background)) : "—");
        off.push_back(off_row);

        std::vector<Contender> contenders{{"tovi", row.tovi}};
        for (size_t k = 0; k < kPeerCount; ++k)
            if (row.peers[k])
                contenders.push_back({kPeers[k], row.peers[k]});
        contenders.push_back({"literal", row.literal});
        const size_t ceiling_pixels = std::min<size_t>(row.pixels, s.pixel_count());
        uint8_t *bytes = s.bytes();
        const size_t ahead = 4u * s.width();
        if (row.ceiling)
            contenders.push_back({"ceiling", row.ceiling});
        else
            contenders.push_back({"ceiling", [=] { read_write(bytes, ceiling_pixels, ahead); }});
        const size_t first_part = contenders.size();
        contenders.insert(contenders.end(), row.parts.begin(), row.parts.end());

        const std::vector<Stats> st = interleave(contenders, repetitions, batch_ns);
        double spread = 0;
        for (const Stats &one : st)
            spread = std::max(spread, one.spread);
        const auto find = [&](const char *name) -> const Stats * {
            for (size_t k = 0; k < contenders.size(); ++k)
                if (contenders[k].name == name)
                    return &st[k];
            return nullptr;
        };
        const Stats *tovi = find("tovi"), *literal = find("literal"), *ceiling = find("ceiling");
        const double px = static_cast<double>(row.pixels);
        char micro[32], spread_text[32];
        snprintf(micro, sizeof micro, "%.1f", tovi->median / 1e3);
        snprintf(spread_text, sizeof spread_text, "%.0f%%", spread * 100);
        std::vector<std::string> line{row.name, std::to_string(row.pixels), micro, mpix(px, tovi->median)};
        const Stats *best = nullptr;
        const char *best_name = "—";
        for (const char *peer : kPeers) {
            const Stats *one = find(peer);
            line.push_back(one ? mpix(px, one->median) : "—");
            if (one && (!best || one->median < best->median)) {
                best = one;
                best_name = peer;
            }
        }
        line.insert(line.end(),
                    {mpix(px, literal->median), mpix(px, ceiling->median),
                     best ? ratio(tovi->median, best->median) : "—", best_name,
                     ratio(tovi->median, literal->median), ratio(tovi->median, ceiling->median), spread_text});
        table.push_back(line);
        std::string note;
        for (size_t k = 0; k < kPeerCount; ++k)
            if (!row.notes[k].empty())
                note += std::string(note.empty() ? "" : "; ") + kPeers[k] + ": " + row.notes[k];
        if (!note.empty())
            notes.push_back(row.name + ": " + note);
        for (size_t k = first_part; k < contenders.size(); ++k) {
            if (k == first_part)
                parts.push_back({row.name, "the whole operation", micro, mpix(px, tovi->median), "100%"});
            const double part_pixels = contenders[k].pixels ? static_cast<double>(contenders[k].pixels) : px;
            char part_micro[32], share[32];
            snprintf(part_micro, sizeof part_micro, "%.2f", st[k].median / 1e3);
            if (contenders[k].pixels)
                snprintf(share, sizeof share, "—");
            else
                snprintf(share, sizeof share, "%.0f%%", 100 * st[k].median / tovi->median);
            parts.push_back({"", contenders[k].name, part_micro, mpix(part_pixels, st[k].median), share});
        }
    }
    print_table(out, table);
    fprintf(out, "\ntovi, the peers, literal, ceiling: Mpix/s; ratios are tovi's speed over the other's (the best "
                 "peer:\nthe fastest of the row's peers); spread is the largest interquartile range over median "
                 "among the\nrow's contenders. The peers' operations:\n");
    for (const std::string &n : notes)
        fprintf(out, "  %s\n", n.c_str());
    fprintf(out,
            "\nHow far each peer's pixels are from Tovi's rules (the literal form's), each drawn once on the "
            "same\nbackground: the pixels both changed but to another colour, with the largest difference of "
            "one\nchannel among them (rounding, or for the gradient another ramp), and the pixels only one of "
            "them\nchanged (coverage):\n\n");
    print_table(out, off);
    if (parts.size() > 1) {
        fprintf(out, "\nThe operations taken apart, timed in turn with the rows above (Mpix/s of a part: its own\n"
                     "pixels where it has a size of its own, else the operation's):\n\n");
        print_table(out, parts, 2);
    }
    const bool written = table_output.close();
    return failures || !written ? 1 : 0;
}
