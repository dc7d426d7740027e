// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// raster_demo as a whole: run against the scripted compositor, its output,
// the pixels it presents, its key lines and its exit; and its failure when no
// compositor can be reached.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "demo_output.h"
#include "scripted_compositor.h"

extern char **environ;

namespace {

using Bgrx = std::array<uint8_t, 4>;

Bgrx pixel_of(const fixture::Frame &frame, int32_t x, int32_t y) {
    const uint8_t *p = frame.bytes.data() + static_cast<size_t>(y) * frame.stride + 4 * static_cast<size_t>(x);
    return Bgrx{p[0], p[1], p[2], p[3]};
}

// The background ramp: blue grows downwards, red to the right.
Bgrx background(int32_t x, int32_t y) {
    return Bgrx{uint8_t(uint32_t(y) * 255 / 480), 0, uint8_t(uint32_t(x) * 255 / 800), 255};
}

// Bounding boxes of everything the scene draws over the background.
bool scene_may_touch(int32_t x, int32_t y) {
    struct Box {
        int32_t x0, y0, x1, y1;
    };
    static const Box boxes[] = {
        {69, 69, 419, 419},                                                                     // square
        {200, 200, 600, 400},                                                                   // gradient
        {360, 300, 600, 400},                                                                   // trapezoid
        {200, 100, 320, 300},                                                                   // triangle
        {387, 43, 387, 43},                                                                     // point
        {250, 100, 300, 469}, {300, 100, 469, 250}, {100, 300, 250, 469}, {100, 250, 469, 300}, // lines
    };
    for (const Box &b : boxes) {
        if (x >= b.x0 && x <= b.x1 && y >= b.y0 && y <= b.y1)
            return true;
    }
    return false;
}

bool wait_for_output(const fixture::Child &child, const std::string &want) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (child.out().size() < want.size() && !child.exited()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return child.out() == want;
}

TEST(RasterDemo, SceneKeysAndClose) {
    fixture::ScriptedCompositor compositor;
    const size_t seat = compositor.add_global("wl_seat", 5);
    std::unique_ptr<fixture::Child> demo = compositor.spawn({RASTER_DEMO_PATH});

    ASSERT_TRUE(compositor.wait_frames(1)) << demo->err();
    const fixture::Frame frame = compositor.frames().front();
    ASSERT_TRUE(frame.readable);
    EXPECT_EQ(frame.format, 1u);
    ASSERT_EQ(frame.width, 800);
    ASSERT_EQ(frame.height, 480);
    ASSERT_EQ(frame.stride, 3200);
    // Nothing is flushed before the first key line.
    EXPECT_EQ(demo->out(), "");

    struct Expect {
        const char *what;
        int32_t x, y;
        Bgrx value;
    };
    const Expect expected[] = {
        {"background top left", 0, 0, {0, 0, 0, 255}},
        {"background bottom right", 799, 479, {254, 0, 254, 255}},
        {"background before the square", 68, 68, {36, 0, 21, 255}},
        {"square's first pixel", 69, 69, {53, 2, 59, 255}},
        {"square's last pixel", 419, 419, {192, 2, 143, 255}},
        {"background after the square", 420, 420, {223, 0, 133, 255}},
        {"square alone", 100, 100, {66, 2, 67, 255}},
        {"gradient top left", 200, 200, {0, 0, 255, 255}},
        {"gradient bottom right", 600, 400, {0, 0, 255, 255}},
        {"gradient top right", 600, 200, {255, 0, 0, 255}},
        {"gradient's transparent corner", 200, 400, {185, 2, 91, 255}},
        {"point", 387, 43, {0, 255, 0, 255}},
        // Each line starts at its end lower along its major axis, whatever
        // the order of its arguments, and leaves out the other end.
        {"steep line from its upper end", 250, 100, {0, 255, 0, 255}},
        {"steep leftward line from its upper end", 250, 300, {0, 255, 0, 255}},
        {"shallow leftward line from its left end", 300, 250, {0, 255, 0, 255}},
        {"upward line from its left end", 100, 250, {0, 255, 0, 255}},
        {"steep line's lower end left out", 300, 469, background(300, 469)},
        {"steep leftward line's lower end left out", 100, 469, background(100, 469)},
        {"shallow line's right end left out", 469, 100, background(469, 100)},
    };
    for (const Expect &e : expected)
        EXPECT_EQ(pixel_of(frame, e.x, e.y), e.value) << e.what;
    int wrong = 0;
    for (int32_t y = 0; y < 480; ++y) {
        for (int32_t x = 0; x < 800; ++x) {
            if (!scene_may_touch(x, y) && pixel_of(frame, x, y) != background(x, y) && wrong++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << " is not the background";
        }
    }

    // A keyboard on the seat; any non-zero state reads as down.
    compositor.seat_capabilities(seat, 2);
    ASSERT_TRUE(compositor.wait_request("wl_seat.get_keyboard"));
    const int keymap = memfd_create("keymap", MFD_CLOEXEC);
    ASSERT_GE(keymap, 0);
    ASSERT_EQ(write(keymap, "xkb_keymap {};", 14), 14);
    compositor.keymap(1, keymap, 14);
    close(keymap);
    compositor.key(compositor.next_serial(), 1, 30, 1);
    compositor.key(compositor.next_serial(), 2, 30, 0);
    compositor.key(compositor.next_serial(), 3, 57, 2);

    // The colour line, the surface line and the traces (their text is
    // checked in raster_test), then the keys.
    const std::string want = demo::stdout_before_keys() + "key down: 30\n"
                                                          "key up  : 30\n"
                                                          "key down: 57\n";
    EXPECT_TRUE(wait_for_output(*demo, want)) << demo->out();

    compositor.toplevel_close();
    EXPECT_EQ(demo->wait_exit(), 0);
    EXPECT_EQ(demo->out(), want);
    EXPECT_EQ(demo->err(), "");
    EXPECT_EQ(compositor.frames().size(), 1u) << "the scene is presented once";
}

// Runs a program with the given environment changes, without a compositor
// socket handed over; returns its exit status, stdout and stderr.
struct Outcome {
    int status = -1;
    std::string out, err;
};

std::string read_all(int fd) {
    std::string text;
    char chunk[4096];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<size_t>(n));
    return text;
}

Outcome run_without_socket(const char *path, const std::vector<std::string> &set) {
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        if (strncmp(*e, "WAYLAND_", 8) != 0 && strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0)
            env.push_back(*e);
    }
    env.insert(env.end(), set.begin(), set.end());
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);

    Outcome run;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    char *argv[] = {const_cast<char *>(path), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, path, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(err[1]);
    if (spawned == 0) {
        // The program writes two short lines, far less than a pipe holds.
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            run.status = WEXITSTATUS(status);
        run.out = read_all(out[0]);
        run.err = read_all(err[0]);
    }
    close(out[0]);
    close(err[0]);
    return run;
}

TEST(RasterDemo, NoCompositor) {
    char dir[] = "/tmp/raster-demo-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const Outcome run = run_without_socket(
        RASTER_DEMO_PATH, {"WAYLAND_DISPLAY=no-such-compositor", std::string("XDG_RUNTIME_DIR=") + dir});
    rmdir(dir);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, demo::colour_line());
    EXPECT_EQ(run.err, "wl_display_connect failed\n");
}

} // namespace
