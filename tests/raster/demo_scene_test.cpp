// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// raster_demo's output as the tests that run it expect it (demo_output.h),
// against the text itself: the lines and the traces of the scene's
// trapezoid and of the two halves of its triangle.
#include <gtest/gtest.h>

#include "demo_output.h"

namespace {

TEST(DemoScene, ColourLine) {
    EXPECT_EQ(demo::colour_line(), "r: 176, g:11, b:105, a:64\n");
}

TEST(DemoScene, StdoutBeforeKeys) {
    EXPECT_EQ(demo::stdout_before_keys(), "r: 176, g:11, b:105, a:64\n"
                                          "surface: 800x480 stride=3200\n"
                                          "(300, 400, 360, 380, 600, 400)"
                                          "(100, 200, 200, 240, 200, 260)"
                                          "(200, 300, 240, 320, 260, 320)");
}

} // namespace
