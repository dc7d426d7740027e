// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
#include "demo_output.h"

#include <stdio.h>

#include "demo_scene.h"
#include "memory_window.h"
#include "stream_capture.h"

namespace demo {

std::string stdout_before_keys() {
    MemoryWindow window(kWidth, kHeight);
    const Tovi::Draw draw = window.draw();
    // Capturing starts before the first print and lasts through the drawing, because the traces go
    // to stdout as the figures are drawn; call order sets the text's order.
    StreamCapture out(stdout);
    print_colour_line();
    print_surface_line(draw.window);
    paint_background(draw.pixels, kWidth, kHeight, tiliq_get_stride(draw.window));
    draw_scene(draw);
    return out.finish();
}

} // namespace demo
