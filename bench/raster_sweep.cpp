// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// Tovi against pixman at every size: each operation on figures with sides
// from 1 to 1536 pixels, at scattered positions none of which starts on an
// aligned pixel, in one process with interleaved repetitions, in two buffers:
// one whose stride is a power of two (2048 pixels, 8 KiB, so every row starts
// at the same offset in its 4 KiB page) and one 16 pixels wider.
//
//   build/bench/raster_sweep [--quick] [--csv=FILE] [--filter=TEXT]
//
// For every operation and side, one call of a contender draws the same
// figures at the same positions (up to 64 of them, fewer as they grow, all
// inside a buffer 2304 rows high that both contenders share); the table gives
// Tovi's speed over pixman's from the medians of the time per figure. Before
// timing, one figure of each operation and side is checked to leave the
// same bytes as the literal form of the rules.
// --csv also writes every figure as comma-separated values, which
// bench/plot_sweep.py draws.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <pixman.h>

#include "Tovi/Surface.hpp"
#include "harness.h"
#include "surface.h"

#ifndef BENCH_BUILD_FLAGS
#define BENCH_BUILD_FLAGS "?"
#endif

namespace {

using namespace bench;

const uint32_t kWidths[] = {2048, 2064};
constexpr uint32_t kHeight = 2304;
const uint32_t kSides[] = {1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64, 96, 128, 192, 256, 384, 512, 768, 1024, 1536};
const Tovi::Color kTranslucent{176, 11, 105, 64};
const Tovi::Color kOpaque{176, 11, 105, 255};
// The main benchmark's gradient: two opaque corners, one transparent.
const Tovi::Color kTopLeft{255, 0, 0, 255}, kTopRight{0, 0, 255, 255}, kBottomLeft{0, 0, 0, 0},
    kBottomRight{255, 0, 0, 255};

// Top-left corners for figures of a side: as many as keep one call near a
// quarter of a million pixels (at most 64), each at an odd x, so that no
// row starts on an aligned pixel.
std::vector<Tovi::Coord2> positions(uint32_t side, uint32_t width) {
    const uint64_t wanted = 262144 / (static_cast<uint64_t>(side) * side);
    const size_t count = wanted < 1 ? 1 : wanted > 64 ? 64 : static_cast<size_t>(wanted);
    Lcg rng{side * 7919ull + 1};
    std::vector<Tovi::Coord2> at;
    const uint32_t across = width - side, down = kHeight - side; // at least 512
    for (size_t i = 0; i < count; ++i) {
        const int32_t x = static_cast<int32_t>(rng.next(across / 2) * 2 + 1);
        const int32_t y = static_cast<int32_t>(rng.next(down));
        at.push_back({x, y});
    }
    return at;
}

// One figure of a side at a corner, in Tovi's terms, in the literal form
// (for the check that both leave the same bytes) and in pixman's.
struct Operation {
    std::string name;
    std::function<void(const Tovi::Surface &, Tovi::Coord2, int32_t side)> tovi;
    std::function<void(const Literal::Canvas &, Tovi::Coord2, int32_t side)> literal;
    std::function<void(pixman_image_t *, Tovi::Coord2, int32_t side)> pixman;
    const char *pixman_note;
    // The bare stores over the figure's rows, and Tovi's routine called
    // directly on them (no bounds check), for the opaque
    // fill: what the call itself costs.
    std::function<void(Surface &, Tovi::Coord2, int32_t side)> ceiling, routine;
};

// figure(canvas, corner, side) draws through either canvas.
template <typename Figure, typename Pixman>
Operation operation(const char *name, Figure figure, Pixman pixman, const char *pixman_note) {
    return Operation{name,
                     [=](const Tovi::Surface &d, Tovi::Coord2 p, int32_t s) { figure(d, p, s); },
                     [=](const Literal::Canvas &l, Tovi::Coord2 p, int32_t s) { figure(l, p, s); },
                     pixman,
                     pixman_note,
                     nullptr,
                     nullptr};
}

pixman_image_t *solid(Tovi::Color c) {
    const pixman_color_t pc = premultiplied(c);
    return pixman_image_create_solid_fill(&pc);
}

uint16_t u16(int32_t v) {
    return static_cast<uint16_t>(v);
}

// Every edge sloped: a long one from corner to corner and two shorter.
Tovi::Triangle triangle_at(Tovi::Coord2 p, int32_t s) {
    return Tovi::Triangle{u16(p.x),         u16(p.y),         u16(p.x + s - 1),
                          u16(p.y + s / 2), u16(p.x + s / 3), u16(p.y + s - 1)};
}

std::vector<Operation> operations() {
    static pixman_image_t *translucent = solid(kTranslucent);
    std::vector<Operation> ops;
    const auto rect = [&](const char *name, Tovi::Color c) {
        const pixman_color_t pc = premultiplied(c);
        ops.push_back(operation(
            name,
            [=](const auto &canvas, Tovi::Coord2 p, int32_t s) {
                canvas.rect(p, {p.x + s, p.y + s}, hide(c));
            },
            [=](pixman_image_t *image, Tovi::Coord2 p, int32_t s) {
                const pixman_box32_t box{p.x, p.y, p.x + s, p.y + s};
                pixman_image_fill_boxes(PIXMAN_OP_OVER, image, &pc, 1, &box);
            },
            "OVER fill of a solid"));
    };
    rect("translucent rect", kTranslucent);
    rect("opaque rect", kOpaque);
    ops.back().ceiling = [](Surface &surface, Tovi::Coord2 p, int32_t s) {
        const size_t stride = static_cast<size_t>(surface.width()) * 4;
        store_rows(surface.bytes() + static_cast<size_t>(p.y) * stride + 4 * static_cast<size_t>(p.x), stride,
                   static_cast<uint32_t>(s), static_cast<uint32_t>(s), hide(0xff690bb0u));
    };
    ops.back().routine = [](Surface &surface, Tovi::Coord2 p, int32_t s) {
        const size_t stride = static_cast<size_t>(surface.width()) * 4;
        Tovi::simd::current().rect(
            surface.bytes() + static_cast<size_t>(p.y) * stride + 4 * static_cast<size_t>(p.x), stride,
            static_cast<uint32_t>(s), static_cast<uint32_t>(s), Tovi::simd::prepare(hide(kOpaque)));
    };
    ops.push_back(operation(
        "triangle",
        [](const auto &canvas, Tovi::Coord2 p, int32_t s) {
            canvas.triangle(triangle_at(p, s), hide(kTranslucent));
        },
        [](pixman_image_t *image, Tovi::Coord2 p, int32_t s) {
            const pixman_triangle_t t = pixman_triangle_of(triangle_at(p, s));
            pixman_composite_triangles(PIXMAN_OP_OVER, translucent, image, PIXMAN_a8, 0, 0, 0, 0, 1, &t);
        },
        "composite_triangles, a8 mask"));
    // Narrower at the top: both edges sloped.
    ops.push_back(operation(
        "trapezoid",
        [](const auto &canvas, Tovi::Coord2 p, int32_t s) {
            canvas.trapezoid(u16(p.y), u16(p.y + s - 1), u16(p.x + s / 4), u16(p.x), u16(p.x + s - 1 - s / 4),
                             u16(p.x + s - 1), hide(kTranslucent));
        },
        [](pixman_image_t *image, Tovi::Coord2 p, int32_t s) {
            const pixman_trapezoid_t t = pixman_trapezoid_of(p.y, p.y + s - 1, p.x + s / 4, p.x,
                                                             p.x + s - 1 - s / 4, p.x + s - 1);
            pixman_composite_trapezoids(PIXMAN_OP_OVER, translucent, image, PIXMAN_a8, 0, 0, 0, 0, 1, &t);
        },
        "composite_trapezoids, a8 mask"));
    // pixman's nearest: a ramp along the diagonal between the top corners'
    // colours, made once per side and composited at each corner.
    ops.push_back(operation(
        "gradient",
        [](const auto &canvas, Tovi::Coord2 p, int32_t s) {
            canvas.gradient(p, {p.x + s - 1, p.y + s - 1}, hide(kTopLeft), hide(kTopRight), hide(kBottomLeft),
                            hide(kBottomRight));
        },
        [](pixman_image_t *image, Tovi::Coord2 p, int32_t s) {
            static std::map<int32_t, pixman_image_t *> ramps;
            pixman_image_t *&ramp = ramps[s];
            if (!ramp) {
                const pixman_point_fixed_t p1 = fixed_point(0, 0), p2 = fixed_point(s - 1, s - 1);
                const pixman_gradient_stop_t stops[2] = {{pixman_int_to_fixed(0), straight(kTopLeft)},
                                                         {pixman_int_to_fixed(1), straight(kTopRight)}};
                ramp = pixman_image_create_linear_gradient(&p1, &p2, stops, 2);
            }
            pixman_image_composite32(PIXMAN_OP_OVER, ramp, nullptr, image, 0, 0, 0, 0, p.x, p.y, s, s);
        },
        "2-stop linear gradient along the diagonal, OVER"));
    return ops;
}

// The bytes of the square of a side at a corner, where every figure stays.
std::vector<uint8_t> square(Surface &surface, Tovi::Coord2 p, int32_t side) {
    std::vector<uint8_t> bytes;
    const size_t stride = static_cast<size_t>(surface.width()) * 4;
    for (int32_t y = p.y; y < p.y + side; ++y) {
        const uint8_t *row = surface.bytes() + static_cast<size_t>(y) * stride + 4 * static_cast<size_t>(p.x);
        bytes.insert(bytes.end(), row, row + 4 * side);
    }
    return bytes;
}

void restore(Surface &surface, Tovi::Coord2 p, int32_t side, const std::vector<uint8_t> &bytes) {
    const size_t stride = static_cast<size_t>(surface.width()) * 4;
    for (int32_t y = 0; y < side; ++y)
        memcpy(surface.bytes() + static_cast<size_t>(p.y + y) * stride + 4 * static_cast<size_t>(p.x),
               bytes.data() + static_cast<size_t>(y) * 4 * side, 4 * static_cast<size_t>(side));
}

// The sweep is only worth its figures while Tovi and the literal form agree.
bool agrees(Surface &surface, const Operation &op, Tovi::Coord2 p, int32_t side) {
    const std::vector<uint8_t> before = square(surface, p, side);
    op.tovi(surface.draw(), p, side);
    const std::vector<uint8_t> by_tovi = square(surface, p, side);
    restore(surface, p, side, before);
    op.literal(surface.literal(), p, side);
    const bool same = square(surface, p, side) == by_tovi;
    restore(surface, p, side, before);
    return same;
}

// The pixels one figure changes: those whose fourth byte it sets inside its
// square, that byte cleared first (and set again after).
uint64_t figure_pixels(Surface &surface, Tovi::Coord2 p, int32_t side, const std::function<void()> &draw) {
    uint8_t *bytes = surface.bytes();
    const size_t stride = static_cast<size_t>(surface.width()) * 4;
    const auto each = [&](const std::function<void(uint8_t &)> &visit) {
        for (int32_t y = p.y; y < p.y + side; ++y)
            for (int32_t x = p.x; x < p.x + side; ++x)
                visit(bytes[static_cast<size_t>(y) * stride + 4 * static_cast<size_t>(x) + 3]);
    };
    each([](uint8_t &b) { b = 0; });
    draw();
    uint64_t pixels = 0;
    each([&](uint8_t &b) {
        pixels += b == 0xff;
        b = 0xff;
    });
    return pixels;
}

void usage(FILE *f) {
    fprintf(f, "usage: raster_sweep [--quick] [--csv=FILE] [--filter=TEXT]\n"
               "  --quick        short batches and few repetitions: a smoke run, not figures\n"
               "  --csv=FILE     also write every figure to FILE as comma-separated values\n"
               "  --filter=TEXT  only the operations whose name contains TEXT\n");
}

} // namespace

int main(int argc, char **argv) {
    Options options;
    std::string csv_path;
    const int status = parse_options(argc, argv, usage, options, [&](const char *arg) {
        if (strncmp(arg, "--csv=", 6) != 0)
            return false;
        csv_path = arg + 6;
        return true;
    });
    if (status != kGoOn)
        return status;
    const bool quick = options.quick;
    const std::string &filter = options.filter;
    const int repetitions = quick ? 3 : 9;
    const double batch_ns = quick ? 2e5 : 5e6;

    FILE *csv = nullptr;
    if (!csv_path.empty() && !(csv = fopen(csv_path.c_str(), "w"))) {
        perror(("raster_sweep: " + csv_path).c_str());
        return 1;
    }
    TableOutput table_output("raster_sweep");
    FILE *out = table_output.out();
    if (!out)
        return 1;

    print_machine(out);
    fprintf(out,
            "build flags: %s\nceiling: %s stores, %s\npixman %s, %d repetitions of %.1f ms batches, medians; "
            "figures at odd x in buffers %u rows high and %u and %u pixels wide\n\n",
            BENCH_BUILD_FLAGS, ceiling_path(), ceiling_reason(), pixman_version_string(), repetitions,
            batch_ns / 1e6, kHeight, kWidths[0], kWidths[1]);
    // Each row names the path that drew it: files from runs on two paths
    // can be put side by side.
    const char *path = Tovi::simd::name(Tovi::simd::active());
    if (csv)
        fprintf(csv, "path,operation,buffer_width,side,figures,pixels_per_figure,tovi_ns_per_figure,"
                     "pixman_ns_per_figure,tovi_over_pixman,ceiling_ns_per_figure,spread\n");

    const bool progress = isatty(2);

    std::vector<Operation> ops;
    for (Operation &op : operations())
        if (filter.empty() || op.name.find(filter) != std::string::npos)
            ops.push_back(op);
    int failures = 0;
    Table table{{"side"}};
    Table shares{{"side"}}; // Tovi's speed over the ceiling's, where there is one
    for (const Operation &op : ops)
        for (uint32_t width : kWidths) {
            table[0].push_back(op.name + ", " + std::to_string(width));
            if (op.ceiling) {
                shares[0].push_back(op.name + ", " + std::to_string(width));
                shares[0].push_back("its routine alone, " + std::to_string(width));
            }
        }
    std::vector<std::unique_ptr<Surface>> surfaces;
    for (uint32_t width : kWidths)
        surfaces.push_back(std::make_unique<Surface>(width, kHeight));
    for (uint32_t side : kSides) {
        const int32_t s = static_cast<int32_t>(side);
        std::vector<std::string> line{std::to_string(side)}, share{std::to_string(side)};
        for (const Operation &op : ops) {
            for (size_t k = 0; k < surfaces.size(); ++k) {
                const uint32_t width = kWidths[k];
                Surface &surface = *surfaces[k];
                const Tovi::Surface draw = surface.draw();
                pixman_image_t *image = surface.image();
                const auto at = std::make_shared<const std::vector<Tovi::Coord2>>(positions(side, width));
                if (progress)
                    fprintf(stderr, "%s, %u wide, side %u\n", op.name.c_str(), width, side);
                const auto tovi = op.tovi;
                const auto pixman = op.pixman;
                std::vector<Contender> contenders{
                    {"tovi",
                     [=] {
                         for (const Tovi::Coord2 p : *at)
                             tovi(draw, p, s);
                     }},
                    {"pixman",
                     [=] {
                         for (const Tovi::Coord2 p : *at)
                             pixman(image, p, s);
                     }},
                };
                for (const auto &part : {op.ceiling, op.routine}) {
                    if (!part)
                        continue;
                    Surface *target = &surface;
                    contenders.push_back({"part", [=] {
                                              for (const Tovi::Coord2 p : *at)
                                                  part(*target, p, s);
                                          }});
                }
                if (!agrees(surface, op, at->front(), s)) {
                    line.push_back("MISMATCH");
                    ++failures;
                    continue;
                }
                const uint64_t pixels = figure_pixels(surface, at->front(), s,
                                                      [&] { tovi(draw, at->front(), s); });
                const std::vector<Stats> st = interleave(contenders, repetitions, batch_ns);
                const double figures = static_cast<double>(at->size());
                const double tovi_ns = st[0].median / figures, pixman_ns = st[1].median / figures;
                line.push_back(ratio(tovi_ns, pixman_ns));
                std::string ceiling_ns;
                if (op.ceiling) {
                    const double ns = st[2].median / figures, routine_ns = st[3].median / figures;
                    share.push_back(ratio(tovi_ns, ns));
                    share.push_back(ratio(routine_ns, ns));
                    char text[32];
                    snprintf(text, sizeof text, "%.1f", ns);
                    ceiling_ns = text;
                }
                double spread = 0;
                for (const Stats &one : st)
                    spread = std::max(spread, one.spread);
                if (csv)
                    fprintf(csv, "%s,%s,%u,%u,%zu,%llu,%.1f,%.1f,%.3f,%s,%.3f\n", path, op.name.c_str(), width,
                            side, at->size(), static_cast<unsigned long long>(pixels), tovi_ns, pixman_ns,
                            pixman_ns / tovi_ns, ceiling_ns.c_str(), spread);
            }
        }
        table.push_back(line);
        if (shares[0].size() > 1)
            shares.push_back(share);
    }
    print_table(out, table);
    fprintf(out,
            "\nTovi's speed over pixman's per figure (translucent figures at a = 64), in the buffer %u pixels\n"
            "wide (stride a power of two) and the one %u wide. pixman's operations:\n",
            kWidths[0], kWidths[1]);
    for (const Operation &op : ops)
        fprintf(out, "  %s: %s\n", op.name.c_str(), op.pixman_note);
    if (shares[0].size() > 1) {
        fprintf(
            out,
            "\nTovi's speed over the store ceiling's (%s stores over the same rows, nothing loaded), and that\n"
            "of Tovi's routine called directly on the same rows (the figure without the surface's checks):\n\n",
            ceiling_path());
        print_table(out, shares);
    }
    const bool written = table_output.close();
    if (csv && fclose(csv) != 0) {
        perror(("raster_sweep: " + csv_path).c_str());
        return 1;
    }
    if (failures)
        fprintf(stderr, "raster_sweep: %d figures where Tovi and the literal form differ\n", failures);
    return failures || !written ? 1 : 0;
}
