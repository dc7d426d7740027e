// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// Tovi::Draw over a real window of the library: it draws what the surface
// draws over the same size, as the compositor receives it, writes its
// traces, and asks the window for the size on every call. Built with
// --wrap=tiliq_get_width: the test can make the window report another width.
#include <stdint.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Tovi/Tovi.hpp"
#include "demo_scene.h"
#include "pixel_buffer.h"
#include "scene.hpp"
#include "session.h"
#include "stream_capture.h"

namespace {
uint32_t g_reported_width = 0; // 0: the window's own
} // namespace

extern "C" uint32_t __real_tiliq_get_width(const tiliq_window *window);
extern "C" uint32_t __wrap_tiliq_get_width(const tiliq_window *window) {
    return g_reported_width ? g_reported_width : __real_tiliq_get_width(window);
}

namespace {

using protocol_test::Session;

struct ReportedWidth {
    explicit ReportedWidth(uint32_t width) { g_reported_width = width; }
    ~ReportedWidth() { g_reported_width = 0; }
};

// The first frame the window presents, as the compositor copied it.
std::vector<uint8_t> presented(Session &s) {
    tiliq_present(s.window);
    EXPECT_TRUE(s.compositor.wait_frames(1));
    const fixture::Frame frame = s.compositor.last_frame();
    EXPECT_TRUE(frame.readable);
    EXPECT_EQ(frame.stride, frame.width * 4);
    return frame.bytes;
}

// A scene drawn through Draw into a window and through a surface into memory
// of the same size, each over the same starting bytes: the committed buffer
// holds the surface's bytes, and Draw wrote the traces.
struct SceneCase {
    const char *name;
    uint32_t width, height;
    void (*paint)(uint8_t *pixels, uint32_t width, uint32_t height, uint32_t stride);
    void (*draw_window)(const Tovi::Draw &);
    void (*draw_memory)(const Tovi::Surface &);
    std::string traces;
};

void leave_black(uint8_t *, uint32_t, uint32_t, uint32_t) {}

TEST(Draw, DrawsWhatTheSurfaceDrawsAndWritesTheTraces) {
    const SceneCase cases[] = {
        {"the demo's scene over its background", demo::kWidth, demo::kHeight,
         demo::paint_background, [](const Tovi::Draw &d) { demo::draw_scene(d); },
         [](const Tovi::Surface &s) { demo::draw_scene(s); },
         "(300, 400, 360, 380, 600, 400)(100, 200, 200, 240, 200, 260)"
         "(200, 300, 240, 320, 260, 320)"},
        {"the examples' scene", kSceneWidth, kSceneHeight, leave_black,
         [](const Tovi::Draw &d) { draw_scene(d); }, [](const Tovi::Surface &s) { draw_scene(s); },
         "(120, 190, 20, 60, 120, 90)(20, 150, 200, 180, 200, 281)"
         "(150, 180, 180, 300, 281, 300)"},
    };
    for (const SceneCase &c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        ASSERT_NE(s.create(c.width, c.height), nullptr);
        uint8_t *pixels = tiliq_get_pixels(s.window);
        c.paint(pixels, c.width, c.height, tiliq_get_stride(s.window));
        StreamCapture out(stdout);
        c.draw_window(Tovi::Draw{pixels, s.window});
        EXPECT_EQ(out.finish(), c.traces);

        PixelBuffer memory(c.width, c.height);
        c.paint(memory.data(), c.width, c.height, c.width * 4);
        StreamCapture silence(stdout);
        c.draw_memory(memory.surface());
        EXPECT_EQ(silence.finish(), "") << "the surface wrote";
        EXPECT_EQ(presented(s), memory.bytes());
    }
}

// Draw keeps no size: the same context, once the window reports a smaller
// width, rejects what fitted before (and draws it again afterwards).
TEST(Draw, AsksTheWindowOnEveryCall) {
    Session s;
    ASSERT_NE(s.create(32, 16), nullptr);
    const Tovi::Draw draw{tiliq_get_pixels(s.window), s.window};
    const Tovi::Color green{0, 255, 0, 255};
    {
        ReportedWidth narrower(8);
        StreamCapture out(stdout);
        draw.rect({0, 0}, {16, 4}, green);
        draw.line({0, 5}, {12, 5}, green);
        draw.point({12, 6}, green);
        draw.gradient({0, 7}, {12, 8}, green, green, green, green);
        draw.trapezoid(9, 10, 0, 0, 12, 12, green);
        draw.triangle({0, 11, 12, 11, 0, 13}, green);
        EXPECT_EQ(out.finish(), "(9, 10, 0, 0, 12, 12)");
    }
    EXPECT_EQ(presented(s), protocol_test::painted(32, 16, 0)) << "drew beyond the reported width";

    StreamCapture out(stdout);
    draw.rect({0, 0}, {16, 4}, green);
    out.finish();
    PixelBuffer expected(32, 16);
    expected.surface().rect({0, 0}, {16, 4}, green);
    tiliq_present(s.window);
    ASSERT_TRUE(s.compositor.wait_frames(2));
    EXPECT_EQ(s.compositor.last_frame().bytes, expected.bytes());
}

// Rejected figures: a trapezoid still writes its trace, a triangle writes
// none; over a null window (size 0) nothing is drawn at all.
TEST(Draw, RejectedFiguresKeepTheirTraces) {
    Session s;
    ASSERT_NE(s.create(32, 16), nullptr);
    const Tovi::Color green{0, 255, 0, 255};
    const Tovi::Draw draw{tiliq_get_pixels(s.window), s.window};
    const Tovi::Draw nowhere{tiliq_get_pixels(s.window), nullptr};
    StreamCapture out(stdout);
    draw.trapezoid(0, 16, 0, 0, 3, 3, green);    // below the last row
    draw.triangle({0, 0, 32, 5, 3, 9}, green);   // a vertex beyond the width
    nowhere.trapezoid(0, 1, 0, 0, 1, 1, green);  // fits the window, not a null one
    nowhere.triangle({0, 0, 3, 3, 0, 3}, green); //
    nowhere.rect({0, 0}, {1, 1}, green);
    nowhere.point({0, 0}, green);
    EXPECT_EQ(out.finish(), "(0, 16, 0, 0, 3, 3)(0, 1, 0, 0, 1, 1)");
    EXPECT_EQ(presented(s), protocol_test::painted(32, 16, 0));
}

} // namespace
