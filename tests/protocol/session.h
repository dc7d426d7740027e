/* SPDX-License-Identifier: MIT */
/* Copyright (c) 2026 the tiliq authors */
// Shared helpers of the window library's protocol tests.
#ifndef TILIQ_TESTS_SESSION_H
#define TILIQ_TESTS_SESSION_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "key_log.h"
#include "pool_failure.h"
#include "scripted_compositor.h"
#include "stream_capture.h"
#include "tiliq.h"

namespace protocol_test {

// Runs fn with descriptor 2 sent to a temporary file; returns what was written.
template <class F> std::string capture_stderr(F fn) {
    StreamCapture capture(stderr);
    fn();
    return capture.finish();
}

using Call = KeyLog::Call;
using fixture::only;

constexpr uint32_t kKeyboard = 2; // wl_seat capability

// Fills the window's buffer with one pixel value.
inline void paint(tiliq_window *w, uint32_t value) {
    uint8_t *p = tiliq_get_pixels(w);
    const size_t pixels = static_cast<size_t>(tiliq_get_width(w)) * tiliq_get_height(w);
    for (size_t i = 0; i < pixels; ++i)
        memcpy(p + 4 * i, &value, 4);
}

// The bytes of a width x height buffer that paint filled with value.
inline std::vector<uint8_t> painted(uint32_t width, uint32_t height, uint32_t value) {
    std::vector<uint8_t> bytes(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < bytes.size(); i += 4)
        memcpy(&bytes[i], &value, 4);
    return bytes;
}

// A scripted compositor whose client end this process's next connection uses.
struct Session {
    fixture::ScriptedCompositor compositor;
    tiliq_window *window = nullptr;
    KeyLog keys;
    int socket_fd = -1; // the client end, until the connection closes it

    explicit Session(fixture::ScriptedCompositor::Options options = {}, int target_fd = -1)
        : compositor(std::move(options)) {
        socket_fd = compositor.use_as_wayland_socket(target_fd);
    }
    ~Session() { tiliq_destroy(window); }

    // Seat events by the seat's rank among the wl_seat globals (0 first).
    void seat_caps(size_t seat, uint32_t caps) {
        compositor.seat_capabilities(compositor.nth_seat(seat), caps);
    }
    uint32_t seat_object(size_t seat) { return compositor.bound_object(compositor.nth_seat(seat)); }

    tiliq_window *create(uint32_t width = 32, uint32_t height = 16) {
        window = tiliq_create(width, height, KeyLog::record, &keys);
        return window;
    }

    // Creates the window and presents it once, then waits until the
    // compositor has the frame and has read every request sent so far: the
    // start of most tests, before what they check.
    ::testing::AssertionResult presented(uint32_t width = 32, uint32_t height = 16) {
        if (create(width, height) == nullptr)
            return ::testing::AssertionFailure() << "tiliq_create failed";
        tiliq_present(window);
        if (!compositor.wait_frames(1))
            return ::testing::AssertionFailure() << "the first present never arrived";
        compositor.settle();
        return ::testing::AssertionSuccess();
    }
};

inline fixture::ScriptedCompositor::Options with_seats(size_t seats, uint32_t version = 5) {
    fixture::ScriptedCompositor::Options options;
    for (size_t i = 0; i < seats; ++i)
        options.globals.push_back({"wl_seat", version});
    return options;
}

// Gives the session's window a keyboard from its first seat.
inline void give_keyboard(Session &s) {
    s.seat_caps(0, kKeyboard);
    ASSERT_GT(tiliq_dispatch(s.window), 0);
    ASSERT_GE(tiliq_poll(s.window), 0);
    ASSERT_TRUE(s.compositor.wait_request("wl_seat.get_keyboard"));
}

// Creates the session's window with every descriptor taken but `spare`
// (under a lowered limit, restored afterwards); returns what it printed.
inline std::string create_with_spare_descriptors(Session &s, int spare) {
    const std::vector<int> open = fixture::open_fds();
    struct rlimit saved;
    if (getrlimit(RLIMIT_NOFILE, &saved) != 0)
        return "getrlimit failed";
    struct rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(open.back() + 16);
    if (setrlimit(RLIMIT_NOFILE, &low) != 0)
        return "setrlimit failed";
    std::string err = capture_stderr([&] {
        std::vector<int> fillers;
        for (int fd; (fd = dup(0)) >= 0;)
            fillers.push_back(fd);
        for (int i = 0; i < spare && !fillers.empty(); ++i) {
            close(fillers.back());
            fillers.pop_back();
        }
        s.create();
        for (int fd : fillers)
            close(fd);
    });
    setrlimit(RLIMIT_NOFILE, &saved);
    return err;
}

} // namespace protocol_test

#endif
