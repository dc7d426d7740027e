// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// A kernel that refuses to seal the buffer's file (too old, or a file that
// cannot take seals) leaves the window working and silent: sealing guards
// against a compositor that shrinks the file, and is not needed otherwise.
// Linked with -Wl,--wrap=fcntl,--wrap=fcntl64 (the library asks for 64-bit
// offsets, which makes its fcntl the latter): a seam that refuses
// F_ADD_SEALS while armed and passes every other command on.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>

#include <atomic>

#include <gtest/gtest.h>

#include "session.h"

using protocol_test::capture_stderr;
using protocol_test::Session;

namespace {
std::atomic<bool> g_refuse{false};
std::atomic<int> g_refused{0};

template <class Real> int seam(Real real, int fd, int cmd, va_list args) {
    void *arg = va_arg(args, void *);
    if (g_refuse && cmd == F_ADD_SEALS) {
        ++g_refused;
        errno = EINVAL;
        return -1;
    }
    return real(fd, cmd, arg);
}
} // namespace

extern "C" int __real_fcntl(int fd, int cmd, ...);
extern "C" int __real_fcntl64(int fd, int cmd, ...);
extern "C" int __wrap_fcntl(int fd, int cmd, ...) {
    va_list args;
    va_start(args, cmd);
    const int result = seam(__real_fcntl, fd, cmd, args);
    va_end(args);
    return result;
}
extern "C" int __wrap_fcntl64(int fd, int cmd, ...) {
    va_list args;
    va_start(args, cmd);
    const int result = seam(__real_fcntl64, fd, cmd, args);
    va_end(args);
    return result;
}

TEST(SealRefused, TheWindowWorksAndNothingIsPrinted) {
    Session s;
    tiliq_window *window = nullptr;
    g_refuse = true;
    const std::string err = capture_stderr([&] { window = s.create(64, 64); });
    g_refuse = false;
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(err, "");
    EXPECT_EQ(g_refused.load(), 1);
    protocol_test::paint(window, 0xff402010);
    tiliq_present(window);
    ASSERT_TRUE(s.compositor.wait_frames(1));
    EXPECT_EQ(s.compositor.last_frame().bytes, protocol_test::painted(64, 64, 0xff402010));
}
