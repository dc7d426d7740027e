/* SPDX-License-Identifier: MIT */
/* Copyright (c) 2026 the tiliq authors */
// Checks that a span path of the rasterizer gives the same bytes as the
// plain rule. Plain functions, no test framework, so that the native tests
// and the program run under an aarch64 emulator share them. Each returns an
// empty string when everything matched, else the first difference.
#ifndef TESTS_RASTER_EXACTNESS_H
#define TESTS_RASTER_EXACTNESS_H

#include <stdint.h>

#include <string>

#include "Tovi/Surface.hpp"

namespace exactness {

// Every (source, old, alpha) triple in each of the blue, green and red
// lanes, through the rect routine in runs of odd lengths at shifting offsets,
// against blend_pixel. The fourth byte and the pixels around the runs are
// compared as well.
std::string check_span(Tovi::simd::Path path);

// The same sweep through the line routine, which blends its pixels one at
// a time: runs of odd lengths walked as lines along a row, rightwards and
// leftwards, against blend_pixel on each pixel.
std::string check_line(Tovi::simd::Path path);

// The gradient row routine against the rule's own (scalar::gradient_row),
// in three sweeps that together take every value its lanes can meet: equal
// edge colours (the blend alone, every source, old and alpha), opaque edges
// (the mix alone, every left, right and weight), and every pair of edge
// alphas with every weight. Weights carry noise in their high bytes, which
// the rule ignores.
std::string check_gradient(Tovi::simd::Path path);

// Seeded random figures of every operation (rect, trapezoid, triangle,
// gradient, line, point) on windows of odd sizes and strides, drawn once
// with path and once by the literal form of the rules, compared byte for
// byte.
std::string check_operations(Tovi::simd::Path path, uint64_t seed, int windows);

// Each figure routine (rect, trapezoid, gradient) on runs of every width
// 0..70 (0 touching nothing) starting at every pixel 0..15 of a 64-byte line, over three rows
// whose stride moves them off that line (and, in three geometries, off the
// four-byte grid by one, two or three bytes, in another to the same place in
// the next page), with several colours (translucent, opaque, clear, and
// products prepare() never makes), against the rule pixel by pixel. The
// whole buffer is compared: the bytes around each run stay untouched.
std::string check_edges(Tovi::simd::Path path);

// Sets a path for the life of the object and puts the previous one back.
class PathScope {
public:
    explicit PathScope(Tovi::simd::Path path);
    ~PathScope();
    PathScope(const PathScope &) = delete;
    PathScope &operator=(const PathScope &) = delete;

private:
    Tovi::simd::Path previous_;
};

} // namespace exactness

#endif
