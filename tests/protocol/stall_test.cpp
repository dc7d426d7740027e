// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// The window library under a compositor that stalls or reads slowly: a
// present held back leaves once the output drains, whichever pump runs;
// nothing a handler or the key callback queues overflows libwayland's output
// buffer while the socket is full; tiliq_poll keeps reading against a reader
// that frees a few bytes at a time; teardown on a full socket prints
// nothing. Linked with -Wl,--wrap=wl_display_connect, which hands the test
// the library's display so that it can ask for the connection's error.
#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <wayland-client.h>

#include "display_seam.h"
#include "session.h"

using fixture::Request;
using protocol_test::connected_display;
using protocol_test::kKeyboard;
using protocol_test::Session;
using protocol_test::with_seats;

namespace {

constexpr uint32_t kWidth = 4, kHeight = 2;
using Clock = std::chrono::steady_clock;

using protocol_test::paint;

std::vector<uint8_t> painted(uint32_t value) {
    return protocol_test::painted(kWidth, kHeight, value);
}

// The kernel's least send buffer, about 4.5 KiB: the socket fills early.
void shrink_send_buffer(int fd) {
    const int least = 1;
    ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &least, sizeof least), 0);
}

// Stands between the library and the scripted compositor and passes bytes
// and descriptors both ways; what the client sends goes on at a pace the
// test sets, as from a compositor that reads slowly or not at all, while
// what the compositor sends reaches the client at once.
class Relay {
public:
    static constexpr size_t kFull = SIZE_MAX;

    // Takes the compositor's client end and hands the library's next
    // connection an end of its own.
    explicit Relay(Session &s) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            abort();
        client_ = pair[0];
        up_.from = pair[1];
        up_.to = down_.from = s.socket_fd;
        down_.to = pair[1];
        s.socket_fd = client_;
        setenv("WAYLAND_SOCKET", std::to_string(client_).c_str(), 1);
        thread_ = std::thread([this] { run(); });
    }
    ~Relay() {
        stop_ = true;
        thread_.join();
        for (Direction *d : {&up_, &down_}) {
            for (int fd : d->fds)
                close(fd);
        }
        if (up_.from >= 0)
            close(up_.from);
        if (up_.to >= 0)
            close(up_.to);
    }
    Relay(const Relay &) = delete;
    Relay &operator=(const Relay &) = delete;

    int client_fd() const { return client_; }
    // Bytes from the client passed on every 16 ms: kFull for as many as
    // come, 0 for none.
    void set_pace(size_t bytes) { pace_ = bytes; }
    // Bytes the client has not read yet.
    size_t unread_by_client() const {
        int n = 0;
        return ioctl(client_, FIONREAD, &n) == 0 && n > 0 ? static_cast<size_t>(n) : 0;
    }

private:
    struct Direction {
        int from = -1, to = -1;
        std::string pending;
        std::vector<int> fds; // to go with the first byte of pending
    };

    // Takes up to `most` bytes and their descriptors; false at the end.
    static bool take(Direction &d, size_t most) {
        char bytes[65536];
        char control[CMSG_SPACE(sizeof(int) * 28)];
        struct iovec iov = {bytes, std::min(most, sizeof(bytes))};
        struct msghdr msg = {};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        const ssize_t n = recvmsg(d.from, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n == 0)
            return false;
        if (n < 0)
            return errno == EAGAIN || errno == EINTR;
        for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t i = 0; i < count; ++i) {
                int fd;
                memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
                d.fds.push_back(fd);
            }
        }
        d.pending.append(bytes, static_cast<size_t>(n));
        return true;
    }

    // Passes on what it can without waiting; false once the peer is gone.
    static bool give(Direction &d) {
        if (d.pending.empty())
            return true;
        struct iovec iov = {&d.pending[0], d.pending.size()};
        struct msghdr msg = {};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        std::vector<char> control(CMSG_SPACE(sizeof(int) * d.fds.size()));
        if (!d.fds.empty()) {
            msg.msg_control = control.data();
            msg.msg_controllen = control.size();
            struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int) * d.fds.size());
            memcpy(CMSG_DATA(c), d.fds.data(), sizeof(int) * d.fds.size());
        }
        const ssize_t n = sendmsg(d.to, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0)
            return errno == EAGAIN || errno == EINTR;
        for (int fd : d.fds)
            close(fd);
        d.fds.clear();
        d.pending.erase(0, static_cast<size_t>(n));
        return true;
    }

    void run() {
        Clock::time_point next = Clock::now();
        while (!stop_) {
            struct pollfd p[2] = {{up_.from, POLLIN, 0}, {down_.from, POLLIN, 0}};
            poll(p, 2, 1);
            bool alive = give(down_) && (!down_.pending.empty() || take(down_, kFull)) &&
                         give(down_);
            const size_t pace = pace_;
            if (alive && up_.pending.empty() && pace > 0 && Clock::now() >= next) {
                alive = take(up_, pace);
                if (pace != kFull)
                    next = Clock::now() + std::chrono::milliseconds(16);
            }
            alive = alive && give(up_);
            if (!alive) {
                // One side has gone: so does the other.
                close(up_.from);
                close(up_.to);
                up_.from = up_.to = -1;
                return;
            }
        }
    }

    int client_ = -1;
    Direction up_, down_; // client to compositor, compositor to client
    std::atomic<size_t> pace_{kFull};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Sends n pings in one flush (as many small messages would take more of a
// socket's room than their bytes) and waits until they wait for the client.
void ping_batch(Session &s, Relay &relay, uint32_t n) {
    const size_t before = relay.unread_by_client();
    s.compositor.run([&] {
        for (uint32_t i = 0; i < n; ++i)
            s.compositor.ping(s.compositor.next_serial());
    });
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
    while (relay.unread_by_client() < before + n * 12 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // (More when the compositor's delete_id for creation's pool comes too.)
    ASSERT_GE(relay.unread_by_client(), before + n * 12);
}

// Creates the window, then leaves libwayland's output buffer all but full
// behind a compositor that reads nothing, with every event read: the socket
// is filled at its usual size, then made small, so that it takes nothing
// more; then 341 pings (4092 bytes), which one read takes whole, and whose
// pongs stay in the buffer. Only pongs wait: a commit waiting there would
// show whatever the one buffer holds when the compositor takes it.
void create_behind_full_output(Session &s, Relay &relay) {
    ASSERT_NE(s.create(kWidth, kHeight), nullptr);
    ASSERT_EQ(tiliq_poll(s.window), 0);
    // What the compositor answers to creation's requests (a delete_id)
    // comes ahead of the pings.
    s.compositor.settle();
    relay.set_pace(0);
    for (int i = 0; i < 5; ++i) {
        ping_batch(s, relay, 300);
        for (int j = 0; j < 10; ++j) // the pongs leave
            ASSERT_GE(tiliq_poll(s.window), 0);
    }
    shrink_send_buffer(relay.client_fd());
    ping_batch(s, relay, 341);
    for (int j = 0; j < 10; ++j) // and now stay
        ASSERT_GE(tiliq_poll(s.window), 0);
    ASSERT_EQ(relay.unread_by_client(), 0u);
}

std::vector<uint32_t> pong_serials(const fixture::ScriptedCompositor &compositor) {
    std::vector<uint32_t> serials;
    for (const Request &r : protocol_test::only(compositor.requests(), "xdg_wm_base.pong"))
        serials.push_back(static_cast<uint32_t>(r.num(0)));
    return serials;
}

std::vector<uint32_t> serials_from(uint32_t first, size_t n) {
    std::vector<uint32_t> serials;
    for (size_t i = 0; i < n; ++i)
        serials.push_back(first + static_cast<uint32_t>(i));
    return serials;
}

} // namespace

// The program's last picture is held back behind a full socket, and the
// program then only calls tiliq_dispatch, as both shipped programs do. Once
// the compositor reads again the picture must arrive without any further
// event: dispatch waits for the output to drain and sends it before it
// waits for events.
TEST(HeldBackPresent, DispatchSendsItOnceTheOutputDrainsWithoutAnotherEvent) {
    Session s;
    Relay relay(s);
    create_behind_full_output(s, relay);
    paint(s.window, 0xfeedu);
    tiliq_present(s.window);

    std::promise<int32_t> returned;
    std::future<int32_t> result = returned.get_future();
    std::thread pump([&] { returned.set_value(tiliq_dispatch(s.window)); });
    // Time for the dispatch to begin its wait while the socket is still
    // full (the test holds either way; without the pause it may not show
    // a dispatch that sends the picture only before it waits).
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    relay.set_pace(Relay::kFull);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
    while (s.compositor.last_frame().bytes != painted(0xfeedu) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const bool shown = s.compositor.last_frame().bytes == painted(0xfeedu);
    // The event that lets the dispatch return.
    s.compositor.ping(77);
    pump.join();
    EXPECT_TRUE(shown) << "the last picture waited for an event";
    EXPECT_GT(result.get(), 0);
    tiliq_destroy(s.window);
    s.window = nullptr;
}

// The destructor requests would land on top of output that a full socket
// holds back: libwayland would print as it fails the connection.
TEST(Teardown, WithAFullSocketPrintsNothing) {
    Session s;
    Relay relay(s);
    create_behind_full_output(s, relay);
    const std::string err = protocol_test::capture_stderr([&] { tiliq_destroy(s.window); });
    s.window = nullptr;
    EXPECT_EQ(err, "");
}

// ---- reply room --------------------------------------------------------------

enum class Loop { Poll, Dispatch };

inline void PrintTo(Loop loop, std::ostream *os) {
    *os << (loop == Loop::Poll ? "Poll" : "Dispatch");
}

std::string loop_name(const ::testing::TestParamInfo<Loop> &info) {
    return info.param == Loop::Poll ? "PollLoop" : "DispatchLoop";
}

int32_t pump(Loop loop, tiliq_window *window) {
    return loop == Loop::Poll ? tiliq_poll(window) : tiliq_dispatch(window);
}

// A key callback that presents, as a program that redraws on each key does.
struct PresentingKeys {
    tiliq_window *window = nullptr;
    std::vector<uint32_t> keys;
    static void on_key(void *data, uint32_t key, uint32_t) {
        PresentingKeys *k = static_cast<PresentingKeys *>(data);
        k->keys.push_back(key);
        if (k->window) {
            paint(k->window, key);
            tiliq_present(k->window);
        }
    }
};

// Starts the flood and runs a frame loop with the given pump until the
// flood's close, then polls until done() holds or the connection fails.
// Gives the flood's first serial; *err is what the library printed.
template <class Done>
uint32_t run_flood(Session &s, Loop loop, const fixture::ScriptedCompositor::PingFlood &flood,
                   int32_t *failed, std::string *err, Done done) {
    uint32_t first = 0;
    *err = protocol_test::capture_stderr([&] {
        first = s.compositor.flood_pings(flood);
        while (!tiliq_should_close(s.window)) {
            const int32_t r = pump(loop, s.window);
            if (r < 0) {
                *failed = r;
                return;
            }
        }
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(20);
        while (!done() && Clock::now() < deadline) {
            if ((*failed = std::min(tiliq_poll(s.window), 0)) < 0)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    s.compositor.read_at_full_speed();
    return first;
}

class KeyAndPings : public ::testing::TestWithParam<Loop> {};

// Each turn one key and 339 pings, 4092 bytes that one read takes whole,
// while the compositor reads 4 KiB a turn: the pongs alone fill the output
// buffer the read found empty, so the callback's present (52 bytes) has to
// wait for the output to drain.
TEST_P(KeyAndPings, APresentFromTheKeyCallbackNeverOverflowsTheOutput) {
    Session s(with_seats(1));
    PresentingKeys keys;
    s.window = tiliq_create(kWidth, kHeight, PresentingKeys::on_key, &keys);
    ASSERT_NE(s.window, nullptr);
    protocol_test::give_keyboard(s);
    keys.window = s.window;
    shrink_send_buffer(s.socket_fd);

    fixture::ScriptedCompositor::PingFlood flood;
    flood.pings_per_turn = 339;
    flood.keys_per_turn = 1;
    flood.turns = 60;
    const size_t pings = flood.pings_per_turn * flood.turns;
    const uint32_t last_key = static_cast<uint32_t>(flood.turns - 1);
    int32_t failed = 0;
    std::string err;
    const uint32_t first = run_flood(s, GetParam(), flood, &failed, &err, [&] {
        return s.compositor.count("xdg_wm_base.pong") >= pings &&
               s.compositor.last_frame().bytes == painted(last_key);
    });
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(wl_display_get_error(connected_display()), 0);
    s.compositor.settle();
    EXPECT_EQ(pong_serials(s.compositor), serials_from(first, pings));
    EXPECT_EQ(keys.keys, serials_from(0, flood.turns));
    // The picture of the last key arrived, in whole presents.
    EXPECT_EQ(s.compositor.last_frame().bytes, painted(last_key));
}

INSTANTIATE_TEST_SUITE_P(Loops, KeyAndPings, ::testing::Values(Loop::Poll, Loop::Dispatch),
                         loop_name);

class SeatFlood : public ::testing::TestWithParam<Loop> {};

// Each turn 146 new seats, whose binds (32 bytes for an announcement of 28)
// take more than the 4 KiB read that brought them, while the compositor
// reads 4 KiB a turn. Every seat is bound all the same, and a keyboard that
// one of them offers afterwards still arrives.
TEST_P(SeatFlood, EverySeatIsBoundWithoutOverflowingTheOutput) {
    Session s(with_seats(1));
    ASSERT_NE(s.create(kWidth, kHeight), nullptr);
    ASSERT_EQ(tiliq_poll(s.window), 0);
    shrink_send_buffer(s.socket_fd);

    fixture::ScriptedCompositor::PingFlood flood;
    flood.pings_per_turn = 0;
    flood.seats_per_turn = 146;
    flood.turns = 30;
    const size_t seats = 1 + flood.seats_per_turn * flood.turns;
    int32_t failed = 0;
    std::string err;
    run_flood(s, GetParam(), flood, &failed, &err,
              [&] { return s.compositor.count("wl_registry.bind") >= 3 + seats; });
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(err, "");
    EXPECT_EQ(wl_display_get_error(connected_display()), 0);
    s.compositor.settle();
    const std::vector<std::string> bound = fixture::all_bound(s.compositor.requests(), "wl_seat");
    ASSERT_EQ(bound.size(), seats);

    // The last seat offers a keyboard now, and its keys arrive.
    s.seat_caps(seats - 1, kKeyboard);
    ASSERT_GE(tiliq_dispatch(s.window), 0);
    ASSERT_GE(tiliq_poll(s.window), 0);
    ASSERT_TRUE(s.compositor.wait_request("wl_seat.get_keyboard"));
    s.compositor.key(1, 2, 30, 1);
    ASSERT_GT(tiliq_dispatch(s.window), 0);
    EXPECT_EQ(s.keys.calls, (std::vector<protocol_test::Call>{{&s.keys, 30u, 1u}}));
}

INSTANTIATE_TEST_SUITE_P(Loops, SeatFlood, ::testing::Values(Loop::Poll, Loop::Dispatch),
                         loop_name);

// ---- a reader that frees a few bytes at a time ----------------------------------

// A frame loop that presents on every turn, against a compositor that takes
// 52 bytes every 16 ms: each time room appears a present could take it,
// and a poll that then finds output unsent reads nothing. The read has the
// room first: the close is seen, and every ping before it is answered.
TEST(SlowReader, PollKeepsReadingWhileEveryTurnPresents) {
    Session s;
    Relay relay(s);
    ASSERT_NE(s.create(kWidth, kHeight), nullptr);
    ASSERT_EQ(tiliq_poll(s.window), 0);
    shrink_send_buffer(relay.client_fd());
    relay.set_pace(52);

    constexpr uint32_t kPings = 60, kFirst = 5000;
    std::atomic<bool> close_sent{false};
    Clock::time_point sent_at{};
    std::thread compositor([&] {
        for (uint32_t i = 0; i < kPings; ++i) {
            s.compositor.ping(kFirst + i);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        sent_at = Clock::now();
        s.compositor.toplevel_close();
        close_sent = true;
    });
    int32_t failed = 0;
    uint32_t frame = 0;
    const std::string err = protocol_test::capture_stderr([&] {
        const Clock::time_point start = Clock::now();
        while (!tiliq_should_close(s.window) && Clock::now() - start < std::chrono::seconds(30) &&
               !(close_sent && Clock::now() - sent_at > std::chrono::seconds(5))) {
            paint(s.window, ++frame);
            tiliq_present(s.window);
            if ((failed = std::min(tiliq_poll(s.window), 0)) < 0)
                return;
        }
    });
    const Clock::time_point seen_at = Clock::now();
    compositor.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(err, "");
    ASSERT_TRUE(tiliq_should_close(s.window)) << "the close was never read, " << frame << " frames";
    EXPECT_LT(seen_at - sent_at, std::chrono::seconds(5));

    // Every ping before the close was read; its pong leaves once the
    // compositor reads at full speed again.
    relay.set_pace(Relay::kFull);
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(10);
    while (s.compositor.count("xdg_wm_base.pong") < kPings && Clock::now() < deadline) {
        ASSERT_GE(tiliq_poll(s.window), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(pong_serials(s.compositor), serials_from(kFirst, kPings));
    tiliq_destroy(s.window);
    s.window = nullptr;
}
