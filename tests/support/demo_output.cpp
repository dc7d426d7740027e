// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
#include "demo_output.h"

#include <stdio.h>

#include "demo_scene.h"
#include "pixel_buffer.h"
#include "stream_capture.h"
#include "traced_surface.h"

namespace demo {

std::string stdout_before_keys() {
    PixelBuffer buffer(kWidth, kHeight);
    // The scene as Tovi::Draw draws it into a window of the demo's size,
    // traces included.
    const TracedSurface surface{buffer.surface()};
    StreamCapture out(stdout);
    print_colour_line();
    print_surface_line(surface.width, surface.height, surface.stride);
    paint_background(surface.pixels, surface.width, surface.height, surface.stride);
    draw_scene(surface);
    return out.finish();
}

} // namespace demo
