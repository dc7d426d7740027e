// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// The keymap's descriptor is the compositor's choice, and so are its kind
// and its flags: whatever it is, no pump and no creation may wait on it, and
// the client's copy is closed.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "session.h"

using protocol_test::kKeyboard;
using protocol_test::Session;
using protocol_test::with_seats;

namespace {

constexpr uint32_t kXkbV1 = 1;
constexpr uint32_t kAnnounced = 4096;

enum class Kind { RegularFile, Memfd, Pipe, SocketWithLowWaterMark, Fifo, Device, Directory };
enum class When { Creation, Poll, Dispatch };

// A descriptor to send as a keymap, and the other end that the test keeps
// (a writer that stays open), -1 when there is none.
struct Keymap {
    int fd = -1;
    int writer = -1;
    ~Keymap() {
        if (fd >= 0)
            close(fd);
        if (writer >= 0)
            close(writer);
    }
    void close_writer() {
        if (writer >= 0)
            close(writer);
        writer = -1;
    }
};

void write_all(int fd, size_t n) {
    const std::string bytes(n, 'k');
    ASSERT_EQ(write(fd, bytes.data(), n), static_cast<ssize_t>(n));
}

void make(Kind kind, Keymap *k) {
    switch (kind) {
    case Kind::RegularFile: {
        char path[] = "/tmp/tiliq-keymap-XXXXXX";
        k->fd = mkstemp(path);
        ASSERT_GE(k->fd, 0);
        unlink(path);
        write_all(k->fd, kAnnounced);
        lseek(k->fd, 0, SEEK_SET);
        break;
    }
    case Kind::Memfd:
        k->fd = memfd_create("keymap", MFD_CLOEXEC);
        ASSERT_GE(k->fd, 0);
        write_all(k->fd, kAnnounced);
        lseek(k->fd, 0, SEEK_SET);
        break;
    case Kind::Pipe: {
        int p[2];
        ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
        k->fd = p[0];
        k->writer = p[1];
        write_all(k->writer, 100);
        break;
    }
    case Kind::SocketWithLowWaterMark: {
        // Readable with one byte, yet a blocking read waits for 1 MiB.
        int p[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p), 0);
        k->fd = p[0];
        k->writer = p[1];
        const int mark = 1 << 20;
        ASSERT_EQ(setsockopt(k->fd, SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof mark), 0);
        write_all(k->writer, 1);
        break;
    }
    case Kind::Fifo: {
        char dir[] = "/tmp/tiliq-fifo-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        const std::string path = std::string(dir) + "/keymap";
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
        k->fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        k->writer = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        unlink(path.c_str());
        rmdir(dir);
        ASSERT_GE(k->fd, 0);
        ASSERT_GE(k->writer, 0);
        ASSERT_EQ(fcntl(k->fd, F_SETFL, 0), 0); // blocking, as the compositor left it
        write_all(k->writer, 100);
        break;
    }
    case Kind::Device:
        k->fd = open("/dev/zero", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(k->fd, 0);
        break;
    case Kind::Directory:
        k->fd = open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(k->fd, 0);
        break;
    }
}

const char *kind_name(Kind kind) {
    static const char *const names[] = {
        "RegularFile", "Memfd", "Pipe", "SocketWithLowWaterMark", "Fifo", "Device", "Directory"};
    return names[static_cast<int>(kind)];
}

const char *when_name(When when) {
    static const char *const names[] = {"AtCreation", "InPoll", "InDispatch"};
    return names[static_cast<int>(when)];
}

using Case = std::tuple<Kind, When>;

class KeymapDescriptor : public ::testing::TestWithParam<Case> {};

} // namespace

TEST_P(KeymapDescriptor, NeverWaitsMovesNoSharedOffsetAndIsClosed) {
    const Kind kind = std::get<0>(GetParam());
    const When when = std::get<1>(GetParam());
    Keymap keymap;
    make(kind, &keymap);
    const bool regular = kind == Kind::RegularFile || kind == Kind::Memfd;

    // At creation the first configure comes after the keymap, so that
    // creation reads the keymap before it returns.
    fixture::ScriptedCompositor::Options options = with_seats(1);
    options.auto_configure = when != When::Creation;
    Session s(options);
    fixture::ScriptedCompositor &compositor = s.compositor;
    if (when == When::Creation)
        compositor.set_request_hook([&](const fixture::Request &r) {
            if (r.what() == "wl_registry.bind" && r.str(1) == "wl_seat")
                compositor.seat_capabilities_on(static_cast<uint32_t>(r.num(3)), kKeyboard);
            if (r.what() == "wl_seat.get_keyboard") {
                compositor.keymap(kXkbV1, keymap.fd, kAnnounced);
                compositor.configure(compositor.next_serial());
            }
        });
    else {
        ASSERT_NE(s.create(), nullptr);
        protocol_test::give_keyboard(s);
        compositor.keymap(kXkbV1, keymap.fd, kAnnounced);
    }

    // A call that waits is freed by closing the writer, then fails the test.
    std::future<int32_t> call = std::async(std::launch::async, [&] {
        switch (when) {
        case When::Creation:
            return s.create() ? 1 : -1;
        case When::Poll:
            return tiliq_poll(s.window);
        case When::Dispatch:
            return tiliq_dispatch(s.window);
        }
        return -1;
    });
    const bool waited = call.wait_for(std::chrono::seconds(3)) != std::future_status::ready;
    if (waited)
        keymap.close_writer();
    const int32_t result = call.get();
    EXPECT_FALSE(waited) << "the call waited on the keymap's descriptor";
    EXPECT_GT(result, 0);
    // A regular file is not read: a read can wait on a network or FUSE
    // filesystem, and the offset is shared with whoever else got the
    // descriptor (the compositor, its other clients).
    if (regular) {
        EXPECT_EQ(lseek(keymap.fd, 0, SEEK_CUR), 0);
    }

    // The window goes on: a key still arrives.
    compositor.key(1, 2, 30, 1);
    while (s.keys.calls.empty())
        ASSERT_GT(tiliq_dispatch(s.window), 0);
    EXPECT_EQ(s.keys.calls.size(), 1u);
    // The client's copy is closed (the descriptor check around every test
    // finds one left open), and the test's own is still open.
    EXPECT_GE(fcntl(keymap.fd, F_GETFD), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, KeymapDescriptor,
    ::testing::Combine(::testing::Values(Kind::RegularFile, Kind::Memfd, Kind::Pipe,
                                         Kind::SocketWithLowWaterMark, Kind::Fifo, Kind::Device,
                                         Kind::Directory),
                       ::testing::Values(When::Creation, When::Poll, When::Dispatch)),
    [](const ::testing::TestParamInfo<Case> &info) {
        return std::string(kind_name(std::get<0>(info.param))) + when_name(std::get<1>(info.param));
    });
