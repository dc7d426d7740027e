// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// A compositor that stops reading, one that reads slowly and floods pings,
// and a connection that has failed. Linked with
// -Wl,--wrap=wl_display_connect, which hands the test the library's display
// so it can send requests of its own and ask for the connection's error.
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <wayland-client.h>

#include "display_seam.h"
#include "session.h"

using fixture::Request;
using protocol_test::connected_display;
using protocol_test::Session;

namespace {

constexpr int kPresents = 10000;
constexpr uint32_t kWidth = 4, kHeight = 2;

using protocol_test::paint;

std::vector<uint8_t> painted(uint32_t value) {
    return protocol_test::painted(kWidth, kHeight, value);
}

using Clock = std::chrono::steady_clock;

} // namespace

// A frame loop on tiliq_poll while the compositor reads nothing: the socket
// fills up early in the burst, and from then on the presents are held back
// instead of waiting for room (the compositor would resume by itself after
// its time limit, so a present that waits takes that long).
TEST(Burst, PresentsNeverWaitForACompositorThatStopsReading) {
    Session s;
    ASSERT_NE(s.create(kWidth, kHeight), nullptr);
    ASSERT_EQ(tiliq_poll(s.window), 0); // the buffer's creation leaves
    s.compositor.settle();
    const size_t before = s.compositor.request_count();

    s.compositor.stop_reading(fixture::Seconds(5));
    Clock::duration slowest_present{}, slowest_poll{};
    int polls_not_zero = 0;
    std::string err = protocol_test::capture_stderr([&] {
        for (int i = 1; i <= kPresents; ++i) {
            paint(s.window, static_cast<uint32_t>(i));
            const Clock::time_point start = Clock::now();
            tiliq_present(s.window);
            const Clock::time_point presented = Clock::now();
            // Nothing arrives from a compositor that is stopped.
            polls_not_zero += tiliq_poll(s.window) != 0;
            slowest_present = std::max(slowest_present, presented - start);
            slowest_poll = std::max(slowest_poll, Clock::now() - presented);
        }
    });
    const size_t unread = s.compositor.unread();
    s.compositor.resume_reading();
    EXPECT_LT(slowest_present, std::chrono::milliseconds(500));
    EXPECT_LT(slowest_poll, std::chrono::milliseconds(500));
    EXPECT_EQ(polls_not_zero, 0);
    EXPECT_GT(unread, 0u);

    // Once the compositor reads again, the loop brings the last picture.
    const std::vector<uint8_t> last = painted(kPresents);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
    while (s.compositor.last_frame().bytes != last && Clock::now() < deadline) {
        ASSERT_GE(tiliq_poll(s.window), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(s.compositor.last_frame().bytes, last);
    EXPECT_EQ(err, "");
    EXPECT_EQ(wl_display_get_error(connected_display()), 0);

    // Whole presents of the one buffer, at most one per tiliq_present.
    s.compositor.settle();
    const std::vector<Request> all = s.compositor.requests_from(before);
    ASSERT_EQ(all.size() % 3, 0u);
    EXPECT_LE(all.size() / 3, static_cast<size_t>(kPresents));
    EXPECT_EQ(s.compositor.frame_count(), all.size() / 3);
    const uint32_t surface = s.compositor.object("wl_surface");
    const uint32_t buffer = s.compositor.object("wl_buffer");
    for (size_t i = 0; i < all.size(); i += 3) {
        ASSERT_EQ(all[i].text(), "wl_surface@" + std::to_string(surface) + ".attach(wl_buffer@" +
                                     std::to_string(buffer) + ", 0, 0)")
            << "commit " << i / 3;
        ASSERT_EQ(all[i + 1].text(false), "wl_surface.damage_buffer(0, 0, 4, 2)")
            << "commit " << i / 3;
        ASSERT_EQ(all[i + 2].text(false), "wl_surface.commit()") << "commit " << i / 3;
    }

    // The window goes on working.
    s.compositor.ping(5);
    EXPECT_GT(tiliq_dispatch(s.window), 0);
    EXPECT_EQ(tiliq_poll(s.window), 0);
    EXPECT_TRUE(s.compositor.wait_request("xdg_wm_base.pong"));
}

// How a frame loop pumps: it presents after each pump.
enum class Loop { Poll, Dispatch };

inline void PrintTo(Loop loop, std::ostream *os) {
    *os << (loop == Loop::Poll ? "Poll" : "Dispatch");
}

class PingFlood : public ::testing::TestWithParam<Loop> {};

// A compositor that reads 4 KiB of requests a turn while it sends 400 pings,
// so the pongs pile up in a client socket kept small, and a frame loop that
// runs until the close that ends the flood. Nothing the client queues may
// land on top of output that a full socket holds back: libwayland's output
// buffer would overflow, and libwayland gives the connection up.
TEST_P(PingFlood, EveryPingIsAnsweredInOrderAndTheLastPictureArrives) {
    Session s;
    ASSERT_NE(s.create(kWidth, kHeight), nullptr);
    ASSERT_EQ(tiliq_poll(s.window), 0);
    const int least = 1; // the kernel's least, about 4.5 KiB
    ASSERT_EQ(setsockopt(s.socket_fd, SOL_SOCKET, SO_SNDBUF, &least, sizeof least), 0);

    fixture::ScriptedCompositor::PingFlood flood;
    uint32_t frame = 0, first = 0;
    int32_t failed_pump = 0;
    std::string err = protocol_test::capture_stderr([&] {
        first = s.compositor.flood_pings(flood);
        while (!tiliq_should_close(s.window)) {
            const int32_t r = GetParam() == Loop::Poll ? tiliq_poll(s.window)
                                                       : tiliq_dispatch(s.window);
            if (r < 0) {
                failed_pump = r;
                return;
            }
            paint(s.window, ++frame);
            tiliq_present(s.window);
        }
        // A last picture, while the compositor still reads slowly. The pongs
        // to what the last pump read leave ahead of it; the picture may show
        // in an earlier commit too (the compositor reads the one buffer when
        // it takes a commit).
        paint(s.window, ++frame);
        tiliq_present(s.window);
        const size_t pings = flood.pings_per_turn * flood.turns;
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
        while ((s.compositor.last_frame().bytes != painted(frame) ||
                s.compositor.count("xdg_wm_base.pong") < pings) &&
               Clock::now() < deadline) {
            if ((failed_pump = tiliq_poll(s.window)) < 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const bool last_arrived = s.compositor.last_frame().bytes == painted(frame);
    s.compositor.read_at_full_speed();
    EXPECT_EQ(failed_pump, 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(wl_display_get_error(connected_display()), 0);
    EXPECT_TRUE(last_arrived) << frame << " frames";

    // Every ping answered, in order.
    s.compositor.settle();
    std::vector<uint32_t> pongs, pings;
    for (const Request &r : protocol_test::only(s.compositor.requests(), "xdg_wm_base.pong"))
        pongs.push_back(static_cast<uint32_t>(r.num(0)));
    for (size_t i = 0; i < flood.pings_per_turn * flood.turns; ++i)
        pings.push_back(first + static_cast<uint32_t>(i));
    EXPECT_EQ(pongs, pings);
    EXPECT_LE(s.compositor.count("wl_surface.commit"), frame + 1u); // and the first, empty one
}

INSTANTIATE_TEST_SUITE_P(Loops, PingFlood, ::testing::Values(Loop::Poll, Loop::Dispatch),
                         [](const ::testing::TestParamInfo<Loop> &info) {
                             return std::string(info.param == Loop::Poll ? "PollLoop"
                                                                         : "DispatchLoop");
                         });

// Fills the client's socket and libwayland's output buffer with requests the
// library never sends, until libwayland gives the connection up. The
// compositor stays stopped: alive and silent, so the client's socket never
// becomes readable and never reports the peer gone.
void fail_with_a_full_socket(Session &s) {
    s.compositor.stop_reading();
    std::vector<struct wl_callback *> callbacks;
    std::string err = protocol_test::capture_stderr([&] {
        while (wl_display_get_error(connected_display()) == 0 && callbacks.size() < 1000000)
            callbacks.push_back(wl_display_sync(connected_display()));
    });
    for (struct wl_callback *cb : callbacks)
        if (cb)
            wl_callback_destroy(cb);
    ASSERT_EQ(wl_display_get_error(connected_display()), EAGAIN) << err;
}

TEST(FailedConnection, BothPumpsReturnMinusOneAtOnceEveryTime) {
    Session s;
    ASSERT_TRUE(s.presented(kWidth, kHeight));
    fail_with_a_full_socket(s);

    // A pump that does not return would hang the test; the calls run in a
    // child that is killed when it is late. Its exit status names the call
    // that went wrong.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(20); // never outlive the test, whatever happens
        for (int i = 0; i < 3; ++i) {
            if (tiliq_poll(s.window) != -1)
                _exit(10 + i);
            if (tiliq_dispatch(s.window) != -1)
                _exit(20 + i);
        }
        paint(s.window, 7);
        tiliq_present(s.window);
        if (tiliq_poll(s.window) != -1)
            _exit(30);
        if (tiliq_dispatch(s.window) != -1)
            _exit(31);
        _exit(0);
    }
    int status = 0;
    pid_t reaped = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((reaped = waitpid(child, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (reaped == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "a call on the failed connection did not return";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10+i: poll, 20+i: dispatch, 30/31: after a present";

    // Here too, and the record is intact for the teardown.
    EXPECT_EQ(tiliq_poll(s.window), -1);
    EXPECT_EQ(tiliq_get_width(s.window), kWidth);
    tiliq_destroy(s.window);
    s.window = nullptr;
    s.compositor.resume_reading();
}
