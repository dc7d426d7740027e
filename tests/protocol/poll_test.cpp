// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// tiliq_poll against the scripted compositor. Linked with
// -Wl,--wrap=poll,--wrap=wl_display_connect: the first seam records each
// readiness check and can make one fail, the second hands the test the
// library's display so it can read events without dispatching them, as
// another reader of the connection would.
#include <errno.h>
#include <poll.h>
#include <sys/resource.h>

#include <gtest/gtest.h>
#include <wayland-client.h>

#include "display_seam.h"
#include "session.h"

using protocol_test::connected_display;
using protocol_test::Call;
using protocol_test::give_keyboard;
using protocol_test::only;
using protocol_test::Session;
using protocol_test::with_seats;

namespace {

// What one call to poll asked for. Only the first entry's descriptor and events are kept; count
// tells whether there were more.
struct PollCall {
    int fd;
    short events;
    nfds_t count;
    int timeout;
};

// Grows with each call that passes through __wrap_poll. The tests' own calls to __real_poll leave
// no record.
std::vector<PollCall> g_polls;
// Good for one check: __wrap_poll sets it back to 0 as it fails, and 0 lets the call through.
int g_fail_next = 0; // errno for the next readiness check to fail with

} // namespace

extern "C" int __real_poll(struct pollfd *fds, nfds_t nfds, int timeout);
// The call is recorded before it may fail, so a failed check is in the list too. With nfds 0 the
// array isn't touched, and the record gets descriptor -1 and no events. A scripted failure returns
// without looking at the descriptors.
extern "C" int __wrap_poll(struct pollfd *fds, nfds_t nfds, int timeout) {
    g_polls.push_back({nfds ? fds[0].fd : -1, nfds ? fds[0].events : short(0), nfds, timeout});
    if (g_fail_next) {
        errno = g_fail_next;
        g_fail_next = 0;
        return -1;
    }
    return __real_poll(fds, nfds, timeout);
}

namespace {

class Poll : public ::testing::Test {
protected:
    // The seam's state is global and outlives each test, so records, an unused failure and the
    // display of an earlier connection are dropped here.
    void SetUp() override {
        g_polls.clear();
        g_fail_next = 0;
        protocol_test::forget_connected_display();
    }
};

} // namespace

TEST_F(Poll, NullHandleReturnsMinusOneWithoutLooking) {
    EXPECT_EQ(tiliq_poll(nullptr), -1);
    EXPECT_TRUE(g_polls.empty());
}

TEST_F(Poll, NothingSentReturnsZeroAtOnceAndFlushesWhatWasQueued) {
    Session s;
    ASSERT_NE(s.create(8, 8), nullptr);
    // tiliq_create leaves the acknowledgement and the buffer queued.
    g_polls.clear();
    EXPECT_EQ(tiliq_poll(s.window), 0);
    // Requests arrive in the order they were sent, so once the pool's destroy is in, the ones sent
    // before it can be counted without another wait.
    ASSERT_TRUE(s.compositor.wait_request("wl_shm_pool.destroy"));
    EXPECT_EQ(s.compositor.count("xdg_surface.ack_configure"), 1u);
    EXPECT_EQ(s.compositor.count("wl_shm_pool.create_buffer"), 1u);
    // One check of the connection alone, with no waiting.
    ASSERT_EQ(g_polls.size(), 1u);
    EXPECT_EQ(g_polls[0].fd, s.socket_fd);
    EXPECT_EQ(g_polls[0].events, POLLIN);
    EXPECT_EQ(g_polls[0].count, 1u);
    // A timeout of 0 makes poll return at once, which is what keeps tiliq_poll from blocking.
    EXPECT_EQ(g_polls[0].timeout, 0);
    EXPECT_EQ(tiliq_poll(s.window), 0);
}

TEST_F(Poll, ArrivedKeyIsDeliveredInsideTheCall) {
    Session s(with_seats(1));
    ASSERT_NE(s.create(), nullptr);
    give_keyboard(s);
    s.compositor.key(1, 2, 30, 1);
    // The key has been sent, but callbacks run only inside the library's calls, so nothing is
    // recorded yet.
    EXPECT_TRUE(s.keys.calls.empty());
    EXPECT_EQ(tiliq_poll(s.window), 1);
    EXPECT_EQ(s.keys.calls, (std::vector<Call>{Call{&s.keys, 30, 1}}));
    EXPECT_EQ(tiliq_poll(s.window), 0);
    EXPECT_EQ(s.keys.calls.size(), 1u);
}

TEST_F(Poll, PingIsAnsweredAndThePongLeavesWithTheNextFlush) {
    Session s;
    ASSERT_NE(s.create(), nullptr);
    // Sends off what creation left queued, so that the next call has only the ping to deal with.
    EXPECT_EQ(tiliq_poll(s.window), 0);
    s.compositor.ping(31337);
    EXPECT_EQ(tiliq_poll(s.window), 1);
    s.compositor.settle();
    // The call that dispatched the ping has only queued the pong: tiliq_poll flushes before it
    // reads, not after it dispatches. A program that stops pumping here would leave the ping
    // unanswered.
    EXPECT_EQ(s.compositor.count("xdg_wm_base.pong"), 0u);
    EXPECT_EQ(tiliq_poll(s.window), 0);
    ASSERT_TRUE(s.compositor.wait_request("xdg_wm_base.pong"));
    EXPECT_EQ(only(s.compositor.requests(), "xdg_wm_base.pong").at(0).num(0), 31337);
}

TEST_F(Poll, EventsAlreadyQueuedAreDispatchedEvenWhenNothingIsReadable) {
    Session s(with_seats(1));
    ASSERT_NE(s.create(), nullptr);
    ASSERT_NE(connected_display(), nullptr);
    give_keyboard(s);
    s.compositor.key(1, 2, 44, 1);
    // Read the key into the queue without dispatching it.
    ASSERT_EQ(wl_display_prepare_read(connected_display()), 0);
    struct pollfd pfd = {wl_display_get_fd(connected_display()), POLLIN, 0};
    ASSERT_EQ(__real_poll(&pfd, 1, 5000), 1);
    ASSERT_EQ(wl_display_read_events(connected_display()), 0);
    EXPECT_TRUE(s.keys.calls.empty());

    // The result is 0 although the callback runs: events that were already queued are dispatched
    // but not counted, so a caller can't take 0 to mean that no callback ran.
    EXPECT_EQ(tiliq_poll(s.window), 0);
    EXPECT_EQ(s.keys.calls, (std::vector<Call>{Call{&s.keys, 44, 1}}));
}

TEST_F(Poll, AProtocolErrorAlreadyQueuedFailsTheCallThatDispatchesIt) {
    Session s;
    ASSERT_NE(s.create(), nullptr);
    ASSERT_NE(connected_display(), nullptr);
    ASSERT_EQ(tiliq_poll(s.window), 0);
    // wl_display.error, read into the queue without dispatching it.
    s.compositor.display_error(s.compositor.object("wl_surface"), 0, "scripted");
    ASSERT_EQ(wl_display_prepare_read(connected_display()), 0);
    struct pollfd pfd = {wl_display_get_fd(connected_display()), POLLIN, 0};
    ASSERT_EQ(__real_poll(&pfd, 1, 5000), 1);
    ASSERT_EQ(wl_display_read_events(connected_display()), 0);
    // Reading the error event only queues it. The connection counts as failed once the event is
    // dispatched, which the first tiliq_poll below does.
    ASSERT_EQ(wl_display_get_error(connected_display()), 0);

    std::string err = protocol_test::capture_stderr([&] {
        EXPECT_EQ(tiliq_poll(s.window), -1);
        // The failure is lasting: later calls to either pump return -1 as well.
        EXPECT_EQ(tiliq_poll(s.window), -1);
        EXPECT_EQ(tiliq_dispatch(s.window), -1);
    });
    EXPECT_EQ(wl_display_get_error(connected_display()), EPROTO);
    EXPECT_NE(err.find("scripted"), std::string::npos) << err; // libwayland's report
}

// Deriving from Poll keeps its SetUp, so each parameter starts with empty records and no failure
// pending.
class FailedCheck : public Poll, public ::testing::WithParamInterface<int> {};

TEST_P(FailedCheck, CountsAsNothingReadableAndTheNextCallReads) {
    Session s(with_seats(1));
    ASSERT_NE(s.create(), nullptr);
    give_keyboard(s);
    s.compositor.key(1, 2, 30, 1);
    // Set only after give_keyboard, whose own pumping could otherwise use up the failure.
    g_fail_next = GetParam();
    EXPECT_EQ(tiliq_poll(s.window), 0);
    EXPECT_TRUE(s.keys.calls.empty());
    // The intention to read was given back: the next call reads normally.
    EXPECT_EQ(tiliq_poll(s.window), 1);
    EXPECT_EQ(s.keys.calls, (std::vector<Call>{Call{&s.keys, 30, 1}}));
    // And blocking dispatch is not stuck behind a read left pending.
    s.compositor.key(2, 3, 31, 0);
    // libwayland holds a read back until each thread that announced one has read or cancelled, so
    // an announcement left over from the failed check would block here for good.
    EXPECT_GT(tiliq_dispatch(s.window), 0);
    EXPECT_EQ(s.keys.calls.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Errors, FailedCheck, ::testing::Values(EINTR, ENOMEM),
                         [](const ::testing::TestParamInfo<int> &info) {
                             // Test names may hold only letters, digits and underscores, so each
                             // errno gets a word.
                             return std::string(info.param == EINTR ? "Interrupted"
                                                                    : "OutOfMemory");
                         });

// Descriptor 1500 doesn't fit the 1024 bits of select's fd_set, but poll takes it like any other.
TEST_F(Poll, WorksWithTheConnectionAboveDescriptor1024) {
    struct rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < 2048) {
        // The soft limit can be raised only as far as the hard one without privileges, so the test
        // is skipped where that is too low. A raised limit stays for the rest of the process.
        if (limit.rlim_max < 2048)
            GTEST_SKIP() << "descriptor limit below 2048";
        limit.rlim_cur = 2048;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    Session s(with_seats(1), 1500);
    ASSERT_EQ(s.socket_fd, 1500);
    ASSERT_NE(s.create(), nullptr);
    give_keyboard(s);
    // Cleared so that the loop below judges only the checks made by the three polls that follow.
    g_polls.clear();
    EXPECT_EQ(tiliq_poll(s.window), 0);
    s.compositor.key(9, 9, 30, 1);
    EXPECT_EQ(tiliq_poll(s.window), 1);
    EXPECT_EQ(tiliq_poll(s.window), 0);
    EXPECT_EQ(s.keys.calls, (std::vector<Call>{Call{&s.keys, 30, 1}}));
    ASSERT_FALSE(g_polls.empty());
    for (const PollCall &c : g_polls)
        EXPECT_EQ(c.fd, 1500);
    // The window is intact: presenting still shows the buffer.
    tiliq_present(s.window);
    ASSERT_TRUE(s.compositor.wait_frames(1));
    // 32 is the width that Session::create uses by default.
    EXPECT_EQ(s.compositor.frames()[0].width, 32);
}
