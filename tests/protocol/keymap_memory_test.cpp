// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// The announced size of a keymap is the compositor's word: a keymap announced
// as 4 GiB over a small stream must not make the client allocate anything of
// that order, nor one over a huge file make it read. Linked with
// -Wl,--wrap=malloc,--wrap=calloc,--wrap=realloc, a seam that notes the largest block the library
// asks for while armed.

// The 4 GiB sparse file needs a 64-bit off_t on 32-bit processors too.
#define _FILE_OFFSET_BITS 64

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

#include "descriptors_unchanged.h"
#include "session.h"

using protocol_test::Call;
using protocol_test::give_keyboard;
using protocol_test::Session;
using protocol_test::with_seats;

namespace {
std::atomic<bool> g_armed{false};
std::atomic<size_t> g_largest{0};

void note(size_t size) {
    if (!g_armed)
        return;
    size_t seen = g_largest.load();
    while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
    }
}
} // namespace

extern "C" void *__real_malloc(size_t);
extern "C" void *__real_calloc(size_t, size_t);
extern "C" void *__real_realloc(void *, size_t);
extern "C" void *__wrap_malloc(size_t size) {
    note(size);
    return __real_malloc(size);
}
extern "C" void *__wrap_calloc(size_t count, size_t size) {
    note(count * size);
    return __real_calloc(count, size);
}
extern "C" void *__wrap_realloc(void *p, size_t size) {
    note(size);
    return __real_realloc(p, size);
}

namespace {
constexpr uint32_t kXkbV1 = 1;
} // namespace

TEST(KeymapMemory, HugeAnnouncedSizeOverASmallPipeDrainsItInLittleMemory) {
    Session s(with_seats(1));
    ASSERT_NE(s.create(), nullptr);
    give_keyboard(s);

    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    const std::string text(5000, 'k');
    ASSERT_EQ(write(p[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(p[1]);
    const int fd = p[0];
    {
        // The client's descriptor of the keymap is closed again.
        const fixture::DescriptorsUnchanged unchanged;
        s.compositor.keymap(kXkbV1, fd, 0xffffffffu);
        s.compositor.key(1, 2, 30, 1);

        g_largest = 0;
        g_armed = true;
        while (s.keys.calls.empty())
            ASSERT_GT(tiliq_dispatch(s.window), 0);
        g_armed = false;
    }
    EXPECT_LT(g_largest.load(), size_t(64) * 1024);
    // Drained to its end, the key delivered.
    int left = -1;
    ASSERT_EQ(ioctl(fd, FIONREAD, &left), 0);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(s.keys.calls, (std::vector<Call>{Call{&s.keys, 30, 1}}));
    close(fd);
}

// A keymap announced at 4 GiB over a sparse file of that size (zeros for the
// asking, a million reads of them) costs a pump next to nothing: a file is
// not read at all.
TEST(KeymapMemory, KeymapAnnouncedAt4GiBOverASparseFileIsNotRead) {
    Session s(with_seats(1));
    ASSERT_NE(s.create(), nullptr);
    give_keyboard(s);

    int fd = memfd_create("keymap", MFD_CLOEXEC);
    ASSERT_EQ(ftruncate(fd, 0xffffffffll), 0);
    auto took = std::chrono::steady_clock::duration::zero();
    {
        const fixture::DescriptorsUnchanged unchanged;
        s.compositor.keymap(kXkbV1, fd, 0xffffffffu);
        s.compositor.key(1, 2, 30, 1);

        const auto start = std::chrono::steady_clock::now();
        while (s.keys.calls.empty())
            ASSERT_GT(tiliq_dispatch(s.window), 0);
        took = std::chrono::steady_clock::now() - start;
    }
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0);
    EXPECT_LT(took, std::chrono::milliseconds(500));
    EXPECT_EQ(s.keys.calls, (std::vector<Call>{Call{&s.keys, 30, 1}}));
    close(fd);
}
