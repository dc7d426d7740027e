/* SPDX-License-Identifier: MIT */
/* Copyright (c) 2026 the tiliq authors */
// What raster_demo writes to stdout before its first key line, worked out
// from the one scene drawn into memory of the demo's size, for the tests that
// run it. Its first line alone is demo::colour_line() (demo_scene.h).
#ifndef TESTS_SUPPORT_DEMO_OUTPUT_H
#define TESTS_SUPPORT_DEMO_OUTPUT_H

#include <string>

#include "demo_scene.h"

namespace demo {

// Everything before the first key line: the colour line, the surface line
// and the traces of the scene's trapezoid and triangle.
std::string stdout_before_keys();

} // namespace demo

#endif
