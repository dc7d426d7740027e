// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// Keyboard input against the scripted compositor: which seat supplies the
// keyboard, keymap handling, and how key events reach the callback.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "descriptors_unchanged.h"
#include "session.h"

using fixture::Request;
using fixture::ScriptedCompositor;
using protocol_test::Call;
using protocol_test::give_keyboard;
using protocol_test::kKeyboard;
using protocol_test::only;
using protocol_test::Session;
using protocol_test::with_seats;

namespace {

constexpr uint32_t kPointer = 1, kTouch = 4;
constexpr uint32_t kNoKeymap = 0, kXkbV1 = 1;

// Reads what the compositor sent and flushes what the handlers queued.
void pump(Session &s) {
    ASSERT_GT(tiliq_dispatch(s.window), 0);
    ASSERT_GE(tiliq_poll(s.window), 0);
    s.compositor.settle();
}

// A memfd of `length` bytes, positioned at `offset`.
int keymap_file(size_t length, off_t offset = 0) {
    int fd = memfd_create("keymap", MFD_CLOEXEC);
    std::string text(length, 'k');
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(length) ||
        lseek(fd, offset, SEEK_SET) != offset)
        abort();
    return fd;
}

} // namespace

struct SeatStep {
    size_t seat;
    uint32_t caps;
};

struct SeatCase {
    const char *name;
    size_t seats;
    std::vector<SeatStep> steps;
    // After each step: how many get_keyboard requests the compositor has seen.
    std::vector<size_t> keyboards_after;
    int keyboard_seat; // the seat that supplied it, -1 for none
};

// Parameters show by their names in test listings.
inline void PrintTo(const SeatCase &c, std::ostream *os) { *os << c.name; }

class SeatCapabilities : public ::testing::TestWithParam<SeatCase> {};

TEST_P(SeatCapabilities, OneKeyboardFromTheFirstSeatOfferingOne) {
    const SeatCase &c = GetParam();
    Session s(with_seats(c.seats));
    ASSERT_NE(s.create(), nullptr);
    for (size_t i = 0; i < c.steps.size(); ++i) {
        s.seat_caps(c.steps[i].seat, c.steps[i].caps);
        pump(s);
        EXPECT_EQ(s.compositor.count("wl_seat.get_keyboard"), c.keyboards_after[i])
            << "after step " << i;
    }
    std::vector<Request> all = s.compositor.requests();
    EXPECT_TRUE(only(all, "wl_seat.get_pointer").empty());
    EXPECT_TRUE(only(all, "wl_seat.get_touch").empty());

    if (c.keyboard_seat < 0) {
        EXPECT_EQ(s.compositor.object("wl_keyboard"), 0u);
        EXPECT_TRUE(s.keys.calls.empty());
        return;
    }
    std::vector<Request> asks = only(all, "wl_seat.get_keyboard");
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_EQ(asks[0].id, s.seat_object(static_cast<size_t>(c.keyboard_seat)));
    // The one keyboard asked for is the one that delivers keys.
    s.compositor.key(1, 2, 30, 1);
    pump(s);
    EXPECT_EQ(s.keys.calls, (std::vector<Call>{Call{&s.keys, 30, 1}}));
}

INSTANTIATE_TEST_SUITE_P(
    Seats, SeatCapabilities,
    ::testing::Values(
        SeatCase{"PointerAndTouchOnly", 1, {{0, kPointer | kTouch}}, {0}, -1},
        SeatCase{"NoCapabilities", 1, {{0, 0}}, {0}, -1},
        SeatCase{"KeyboardAmongOthers", 1, {{0, kPointer | kKeyboard | kTouch}}, {1}, 0},
        SeatCase{"TwoSeatsFirstDispatchedWins", 2, {{0, kKeyboard}, {1, kKeyboard}}, {1, 1}, 0},
        SeatCase{"TwoSeatsSecondDispatchedFirst", 2, {{1, kKeyboard}, {0, kKeyboard}}, {1, 1}, 1},
        SeatCase{"GainedLater", 1, {{0, kPointer}, {0, kPointer | kKeyboard}}, {0, 1}, 0},
        SeatCase{"GainedLaterOnTheSecondSeat",
                 2,
                 {{0, kPointer}, {1, kTouch}, {1, kKeyboard}, {0, kKeyboard}},
                 {0, 0, 1, 1},
                 1},
        SeatCase{"Repeated", 1, {{0, kKeyboard}, {0, kKeyboard}, {0, kKeyboard}}, {1, 1, 1}, 0},
        SeatCase{"LostAndRegained", 1, {{0, kKeyboard}, {0, 0}, {0, kKeyboard}}, {1, 1, 1}, 0}),
    [](const ::testing::TestParamInfo<SeatCase> &info) { return info.param.name; });

TEST(Keyboard, SeatAnnouncedAfterCreationCanSupplyTheKeyboard) {
    Session s;
    ASSERT_NE(s.create(), nullptr);
    const size_t seat = s.compositor.add_global("wl_seat", 4);
    pump(s); // the global is announced and bound
    ASSERT_TRUE(s.compositor.wait_request("wl_registry.bind", 4));
    s.compositor.seat_capabilities(seat, kKeyboard);
    pump(s);
    std::vector<Request> asks = only(s.compositor.requests(), "wl_seat.get_keyboard");
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_EQ(asks[0].id, s.compositor.bound_object(seat));
    s.compositor.key(1, 1, 57, 1);
    pump(s);
    EXPECT_EQ(s.keys.calls, (std::vector<Call>{Call{&s.keys, 57, 1}}));
}

TEST(Keyboard, SeatNameIsIgnored) {
    Session s(with_seats(1));
    ASSERT_NE(s.create(), nullptr);
    s.compositor.seat_name(s.compositor.nth_seat(0), "seat0");
    s.seat_caps(0, kKeyboard);
    pump(s);
    EXPECT_EQ(s.compositor.count("wl_seat.get_keyboard"), 1u);
}

struct KeymapCase {
    const char *name;
    uint32_t format;
    size_t file_length;
    off_t start; // the file position when sent
    uint32_t announced;
};

// Parameters show by their names in test listings.
inline void PrintTo(const KeymapCase &c, std::ostream *os) { *os << c.name; }

class Keymaps : public ::testing::TestWithParam<KeymapCase> {};

// A keymap in a regular file is never read, whatever its format and size: a
// read could wait (a network or FUSE file) and would move the offset that
// the compositor shares with its other clients.
TEST_P(Keymaps, AFileIsNotReadNorItsOffsetMovedAndTheDescriptorIsClosed) {
    const KeymapCase &c = GetParam();
    Session s(with_seats(1));
    ASSERT_NE(s.create(), nullptr);
    give_keyboard(s);

    // The descriptor the client receives shares its file position with ours.
    int fd = keymap_file(c.file_length, c.start);
    {
        const fixture::DescriptorsUnchanged unchanged;
        s.compositor.keymap(c.format, fd, c.announced);
        pump(s);
        EXPECT_EQ(lseek(fd, 0, SEEK_CUR), c.start);
    }

    // Keys still arrive afterwards.
    s.compositor.key(7, 8, 31, 1);
    pump(s);
    EXPECT_EQ(s.keys.calls, (std::vector<Call>{Call{&s.keys, 31, 1}}));
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, Keymaps,
    ::testing::Values(KeymapCase{"NoKeymap", kNoKeymap, 4096, 0, 4096},
                      KeymapCase{"UnknownFormat", 9, 4096, 0, 4096},
                      KeymapCase{"XkbEmpty", kXkbV1, 4096, 0, 0},
                      KeymapCase{"XkbWhole", kXkbV1, 70000, 0, 70000},
                      KeymapCase{"XkbShorterThanAnnounced", kXkbV1, 3000, 0, 10000},
                      KeymapCase{"XkbLongerThanAnnounced", kXkbV1, 5000, 0, 100},
                      KeymapCase{"XkbFromTheCurrentPosition", kXkbV1, 3000, 1000, 5000},
                      KeymapCase{"XkbEmptyFile", kXkbV1, 0, 0, 64}),
    [](const ::testing::TestParamInfo<KeymapCase> &info) { return info.param.name; });

TEST(Keyboard, KeymapFromAPipeStopsAtItsEnd) {
    Session s(with_seats(1));
    ASSERT_NE(s.create(), nullptr);
    give_keyboard(s);
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    ASSERT_EQ(write(p[1], "0123456789", 10), 10);
    close(p[1]);
    {
        const fixture::DescriptorsUnchanged unchanged;
        s.compositor.keymap(kXkbV1, p[0], 1000);
        pump(s);
    }
    char rest;
    EXPECT_EQ(read(p[0], &rest, 1), 0); // all ten bytes were taken
    close(p[0]);
}

enum class Pump { Dispatch, Poll };

struct PipeCase {
    const char *name;
    Pump pump;
    size_t written;   // bytes in the pipe when the keymap is sent
    bool writer_open; // the write end stays open (the compositor's, say)
    uint32_t announced;
    size_t left; // bytes the client leaves in the pipe
};

// Parameters show by their names in test listings.
inline void PrintTo(const PipeCase &c, std::ostream *os) { *os << c.name; }

// Closes the write end of a pipe if the test has not finished in time: a
// client stuck reading the pipe then comes back and the test fails instead
// of hanging.
class Watchdog {
public:
    explicit Watchdog(int *writer)
        : thread_([this, writer] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!changed_.wait_for(lock, std::chrono::seconds(5), [this] { return done_; })) {
                  fired_ = true;
                  close(*writer);
                  *writer = -1;
              }
          }) {}
    ~Watchdog() { stop(); }
    // True when it had to close the writer.
    bool stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable())
            thread_.join();
        return fired_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::atomic<bool> fired_{false};
    std::thread thread_;
};

size_t pipe_bytes_left(int reader) {
    size_t left = 0;
    char chunk[4096];
    for (;;) {
        struct pollfd pfd = {reader, POLLIN, 0};
        if (poll(&pfd, 1, 0) <= 0 || !(pfd.revents & POLLIN))
            return left;
        ssize_t n = read(reader, chunk, sizeof chunk);
        if (n <= 0)
            return left;
        left += static_cast<size_t>(n);
    }
}

class KeymapPipes : public ::testing::TestWithParam<PipeCase> {};

TEST_P(KeymapPipes, TakeOnlyWhatIsReadyAndNeverWait) {
    const PipeCase &c = GetParam();
    Session s(with_seats(1));
    ASSERT_NE(s.create(), nullptr);
    give_keyboard(s);
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    const std::string text(c.written, 'k');
    ASSERT_EQ(write(p[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    if (!c.writer_open) {
        close(p[1]);
        p[1] = -1;
    }
    {
        // The client's descriptor is closed again.
        const fixture::DescriptorsUnchanged unchanged;
        s.compositor.keymap(kXkbV1, p[0], c.announced);
        Watchdog watchdog(&p[1]);
        if (c.pump == Pump::Dispatch)
            EXPECT_GT(tiliq_dispatch(s.window), 0);
        else
            EXPECT_EQ(tiliq_poll(s.window), 1);
        ASSERT_FALSE(watchdog.stop()) << "the call waited for the pipe's writer";
        EXPECT_EQ(pipe_bytes_left(p[0]), c.left);
    }

    // Keys still arrive afterwards, through the same pump.
    s.compositor.key(7, 8, 31, 1);
    if (c.pump == Pump::Dispatch)
        EXPECT_GT(tiliq_dispatch(s.window), 0);
    else
        EXPECT_EQ(tiliq_poll(s.window), 1);
    EXPECT_EQ(s.keys.calls, (std::vector<Call>{Call{&s.keys, 31, 1}}));
    if (p[1] >= 0)
        close(p[1]);
    close(p[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Pipes, KeymapPipes,
    ::testing::Values(
        PipeCase{"WriterOpenEmptyDispatch", Pump::Dispatch, 0, true, 4096, 0},
        PipeCase{"WriterOpenEmptyPoll", Pump::Poll, 0, true, 4096, 0},
        PipeCase{"WriterOpenPartDispatch", Pump::Dispatch, 3000, true, 10000, 0},
        PipeCase{"WriterOpenPartPoll", Pump::Poll, 3000, true, 10000, 0},
        PipeCase{"WriterOpenWholeAnnounced", Pump::Dispatch, 3000, true, 3000, 0},
        PipeCase{"WriterClosedReadToItsEnd", Pump::Dispatch, 60000, false, 100000, 0},
        PipeCase{"WriterClosedReadToItsEndPoll", Pump::Poll, 60000, false, 0xffffffffu, 0},
        PipeCase{"WriterClosedLongerThanAnnounced", Pump::Dispatch, 60000, false, 50001, 9999}),
    [](const ::testing::TestParamInfo<PipeCase> &info) { return info.param.name; });

TEST(Keyboard, ManyKeymapsLeaveNoDescriptorOpen) {
    Session s(with_seats(1));
    ASSERT_NE(s.create(), nullptr);
    give_keyboard(s);
    int fd = keymap_file(100);
    {
        const fixture::DescriptorsUnchanged unchanged;
        for (int i = 0; i < 200; ++i) {
            lseek(fd, 0, SEEK_SET);
            s.compositor.keymap(i % 3 == 0 ? kNoKeymap : kXkbV1, fd, i % 2 ? 100 : 0);
        }
        s.compositor.key(1, 1, 2, 0); // after all of them
        while (s.keys.calls.empty())
            ASSERT_GT(tiliq_dispatch(s.window), 0);
    }
    close(fd);
}

TEST(Keyboard, KeyEventsReachTheCallbackUnchangedAndNothingElseDoes) {
    Session s(with_seats(1));
    ASSERT_NE(s.create(), nullptr);
    give_keyboard(s);
    fixture::ScriptedCompositor &c = s.compositor;
    c.keyboard_enter(10, {30, 42}); // keys already held: no call
    c.modifiers(11, 1, 0, 0, 0);
    c.repeat_info(25, 600);
    c.key(12, 1000, 30, 1);
    c.key(13, 1001, 30, 1); // differs only in serial and time
    c.key(99, 5, 30, 1);
    c.key(14, 1002, 42, 1); // a modifier key is forwarded like any other
    c.modifiers(15, 1, 0, 0, 0);
    c.key(16, 1003, 0, 7); // an undefined state passes unchanged
    c.key(17, 1004, 0xffffffffu, 0);
    c.key(18, 1005, 30, 0);
    c.keyboard_leave(19);  // 42 still held: no release call
    c.key(20, 1006, 1, 1); // wayland keys, no offset of 8 either way
    while (s.keys.calls.size() < 8)
        ASSERT_GT(tiliq_dispatch(s.window), 0);
    KeyLog *ud = &s.keys;
    const std::vector<Call> expected = {
        {ud, 30, 1}, {ud, 30, 1},          {ud, 30, 1}, {ud, 42, 1},
        {ud, 0, 7},  {ud, 0xffffffffu, 0}, {ud, 30, 0}, {ud, 1, 1},
    };
    EXPECT_EQ(s.keys.calls, expected);
    // Nothing that arrives later repeats a held key.
    c.ping(3);
    ASSERT_GT(tiliq_dispatch(s.window), 0);
    EXPECT_EQ(s.keys.calls.size(), 8u);
}

TEST(Keyboard, NullCallbackConsumesKeysSilently) {
    Session s(with_seats(1));
    s.window = tiliq_create(16, 16, nullptr, &s.keys);
    ASSERT_NE(s.window, nullptr);
    give_keyboard(s);
    for (uint32_t k = 1; k < 20; ++k)
        s.compositor.key(k, k, k, k & 1);
    s.compositor.ping(77);
    // The window keeps working: the ping behind the keys is answered.
    while (s.compositor.count("xdg_wm_base.pong") == 0) {
        ASSERT_GE(tiliq_poll(s.window), 0);
        s.compositor.settle();
    }
    EXPECT_TRUE(s.keys.calls.empty());
}

TEST(Keyboard, KeysArriveOnlyInsideThePumpingCalls) {
    Session s(with_seats(1));
    ASSERT_NE(s.create(), nullptr);
    give_keyboard(s);
    s.compositor.key(1, 1, 30, 1);
    s.compositor.settle(); // the key is in the client's socket
    tiliq_present(s.window);
    tiliq_request_close(s.window);
    (void)tiliq_should_close(s.window);
    (void)tiliq_get_pixels(s.window);
    EXPECT_TRUE(s.keys.calls.empty());
    EXPECT_EQ(tiliq_poll(s.window), 1);
    EXPECT_EQ(s.keys.calls, (std::vector<Call>{Call{&s.keys, 30, 1}}));

    s.compositor.key(2, 2, 31, 0);
    EXPECT_EQ(s.keys.calls.size(), 1u);
    EXPECT_GT(tiliq_dispatch(s.window), 0);
    EXPECT_EQ(s.keys.calls.back(), (Call{&s.keys, 31, 0}));
}

TEST(Keyboard, KeysSentDuringCreationReachTheCallbackInsideCreate) {
    ScriptedCompositor::Options options = with_seats(1);
    options.auto_configure = false;
    Session s(options);
    // Capabilities as soon as the seat is bound; a keymap and a key as soon as
    // the keyboard exists, and only then the configure that ends the wait.
    int fd = keymap_file(2000);
    s.compositor.set_request_hook([&s, fd](const Request &r) {
        if (r.what() == "wl_registry.bind" && r.str(1) == "wl_seat")
            s.seat_caps(0, kKeyboard);
        if (r.what() == "wl_seat.get_keyboard") {
            s.compositor.keymap(kXkbV1, fd, 2000);
            s.compositor.key(5, 6, 30, 1);
            s.compositor.configure(s.compositor.next_serial());
        }
    });
    ASSERT_NE(s.create(), nullptr);
    EXPECT_EQ(s.keys.calls, (std::vector<Call>{Call{&s.keys, 30, 1}}));
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0); // a file is not read
    s.compositor.set_request_hook(nullptr);
    close(fd);
}

TEST(Keyboard, DestroyWithKeyboardLeavesExactlyTheDescriptorsFromBefore) {
    Session s(with_seats(2));
    ASSERT_NE(s.create(), nullptr);
    s.seat_caps(1, kKeyboard | kPointer);
    s.seat_caps(0, kPointer);
    pump(s);
    ASSERT_TRUE(s.compositor.wait_request("wl_seat.get_keyboard"));
    int fd = keymap_file(500);
    s.compositor.keymap(kXkbV1, fd, 500);
    s.compositor.key(1, 1, 30, 1);
    while (s.keys.calls.empty())
        ASSERT_GT(tiliq_dispatch(s.window), 0);
    close(fd);
    tiliq_destroy(s.window);
    s.window = nullptr;
    // The descriptor check around every test sees the keymap's, the
    // connection's and the memfd's closed.
}
