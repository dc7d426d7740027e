// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// Every allocation of a good tiliq_create made to fail in turn. libwayland is
// a shared library, so a link-time --wrap cannot reach its allocations: this
// binary defines malloc, calloc, realloc and free itself, which every library
// of the process then calls, and hands each call on to the next definition
// (the C library's, or the sanitizer's in a sanitized build). Only the test
// thread, and only while armed, is counted; the scripted compositor's thread
// allocates as usual.
#include <dlfcn.h>
#include <errno.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "descriptors_unchanged.h"
#include "session.h"

using protocol_test::kKeyboard;
using protocol_test::Session;
using protocol_test::with_seats;

namespace {

using MallocFn = void *(*)(size_t);
using CallocFn = void *(*)(size_t, size_t);
using ReallocFn = void *(*)(void *, size_t);
using FreeFn = void (*)(void *);

MallocFn g_malloc;
CallocFn g_calloc;
ReallocFn g_realloc;
FreeFn g_free;

// dlsym itself may allocate before the real functions are known.
alignas(16) char g_bootstrap[8192];
size_t g_bootstrap_used;

void *bootstrap(size_t size) {
    size = (size + 15) & ~size_t(15);
    if (size > sizeof g_bootstrap - g_bootstrap_used)
        return nullptr;
    void *p = g_bootstrap + g_bootstrap_used;
    g_bootstrap_used += size;
    return p;
}

bool in_bootstrap(const void *p) {
    return p >= g_bootstrap && p < g_bootstrap + sizeof g_bootstrap;
}

bool resolve() {
    static bool resolving = false;
    if (g_free)
        return true;
    if (resolving)
        return false;
    resolving = true;
    g_malloc = reinterpret_cast<MallocFn>(dlsym(RTLD_NEXT, "malloc"));
    g_calloc = reinterpret_cast<CallocFn>(dlsym(RTLD_NEXT, "calloc"));
    g_realloc = reinterpret_cast<ReallocFn>(dlsym(RTLD_NEXT, "realloc"));
    g_free = reinterpret_cast<FreeFn>(dlsym(RTLD_NEXT, "free"));
    resolving = false;
    return g_free != nullptr;
}

// The test thread's state. While armed every allocation is counted, the
// chosen one fails, and the blocks handed out stay listed until freed.
thread_local bool t_armed = false;
thread_local long t_count = 0;
thread_local long t_fail_at = 0; // 1-based; 0: none fails

constexpr size_t kSlots = 1 << 14;
void *g_live[kSlots]; // touched by the test thread only, while armed
size_t g_live_count;

size_t slot_of(const void *p) { return (reinterpret_cast<uintptr_t>(p) >> 4) % kSlots; }

void note_block(void *p) {
    if (!p)
        return;
    for (size_t i = slot_of(p);; i = (i + 1) % kSlots)
        if (!g_live[i]) {
            g_live[i] = p;
            ++g_live_count;
            return;
        }
}

void forget_block(void *p) {
    if (!p || g_live_count == 0)
        return;
    // Linear probing: a removal moves the rest of its run up.
    size_t i = slot_of(p);
    for (size_t n = 0; g_live[i] != p; i = (i + 1) % kSlots)
        if (!g_live[i] || ++n == kSlots)
            return; // allocated before arming
    g_live[i] = nullptr;
    --g_live_count;
    for (size_t j = (i + 1) % kSlots; g_live[j]; j = (j + 1) % kSlots) {
        void *q = g_live[j];
        g_live[j] = nullptr;
        --g_live_count;
        note_block(q);
    }
}

// Between two cases: the blocks of one case are no business of the next.
void forget_all_blocks() {
    g_live_count = 0;
    memset(g_live, 0, sizeof g_live);
}

// True when the allocation being made is the one to fail.
bool fail_now() {
    if (!t_armed)
        return false;
    return ++t_count == t_fail_at;
}

} // namespace

extern "C" void *malloc(size_t size) {
    if (!resolve())
        return bootstrap(size);
    if (fail_now()) {
        errno = ENOMEM;
        return nullptr;
    }
    void *p = g_malloc(size);
    if (t_armed)
        note_block(p);
    return p;
}

extern "C" void *calloc(size_t count, size_t size) {
    if (!resolve())
        return bootstrap(count * size); // zero: static storage, used once
    if (fail_now()) {
        errno = ENOMEM;
        return nullptr;
    }
    void *p = g_calloc(count, size);
    if (t_armed)
        note_block(p);
    return p;
}

extern "C" void *realloc(void *old, size_t size) {
    if (in_bootstrap(old)) {
        void *p = malloc(size);
        if (p)
            memcpy(p, old,
                   std::min<size_t>(size,
                                    g_bootstrap + sizeof g_bootstrap - static_cast<char *>(old)));
        return p;
    }
    if (!resolve())
        return bootstrap(size);
    if (fail_now()) {
        errno = ENOMEM;
        return nullptr;
    }
    void *p = g_realloc(old, size);
    if (t_armed && (p || size == 0)) {
        forget_block(old);
        note_block(p);
    }
    return p;
}

extern "C" void free(void *p) {
    if (!p || in_bootstrap(p))
        return;
    if (t_armed)
        forget_block(p);
    resolve();
    g_free(p);
}

namespace {

// Arms the test thread for the duration of fn: the fail_at-th allocation
// fails (none when 0). Returns the number of allocations made.
void arm(long fail_at) {
    t_count = 0;
    t_fail_at = fail_at;
}

template <class F> long armed(long fail_at, F fn) {
    arm(fail_at);
    t_armed = true;
    fn();
    t_armed = false;
    return t_count;
}

// The same, counting on from the last call: calls between which the test
// looks at the compositor make one sequence of allocations.
template <class F> long armed_on(F fn) {
    t_armed = true;
    fn();
    t_armed = false;
    return t_count;
}

// A compositor whose seats offer a keyboard as soon as they are bound: with
// a seat from the start, the keyboard is set up during creation.
std::unique_ptr<Session> keyboard_session(size_t seats = 1) {
    auto s = std::make_unique<Session>(with_seats(seats));
    s->keys.calls.reserve(4); // the key log allocates nothing while armed
    fixture::ScriptedCompositor &compositor = s->compositor;
    compositor.set_request_hook([&compositor](const fixture::Request &r) {
        if (r.what() == "wl_registry.bind" && r.str(1) == "wl_seat")
            compositor.seat_capabilities_on(static_cast<uint32_t>(r.num(3)), kKeyboard);
    });
    return s;
}

// What creation may write: the lines of tiliq_create and create_shm_buffer,
// and those of libwayland, which reports a request it could not marshal.
bool known_failure(const std::string &err) {
    static const char *const lines[] = {
        "calloc: Cannot allocate memory\n",
        "wl_display_connect failed\n",
        "wl_display_get_registry failed\n",
        "missing globals\n",
        "wl_compositor_create_surface failed\n",
        "xdg_wm_base_get_xdg_surface failed\n",
        "xdg_surface_get_toplevel failed\n",
        "dispatch failed waiting for configure\n",
        "keyboard set-up failed\n",
        "create_shm_buffer failed\n",
    };
    for (const char *line : lines) {
        const size_t n = strlen(line);
        if (err.size() >= n && err.compare(err.size() - n, n, line) == 0)
            return true;
    }
    return false;
}

} // namespace

TEST(AllocationFailure, EveryAllocationOfCreationFailsCleanly) {
    // How many allocations a good creation makes, and that it leaves none
    // behind once destroyed.
    long total = 0;
    {
        const std::unique_ptr<Session> s = keyboard_session();
        total = armed(0, [&] { s->create(); });
        ASSERT_NE(s->window, nullptr);
        armed(0, [&] { tiliq_poll(s->window); }); // what creation left queued leaves
        ASSERT_TRUE(s->compositor.wait_request("wl_seat.get_keyboard"));
        armed(0, [&] { tiliq_destroy(s->window); });
        s->window = nullptr;
        ASSERT_EQ(g_live_count, 0u);
    }
    ASSERT_GT(total, 10);

    bool reached_libwayland = false;
    for (long n = 1; n <= total; ++n) {
        const fixture::DescriptorsUnchanged unchanged("allocation " + std::to_string(n));
        {
            const std::unique_ptr<Session> s = keyboard_session();
            std::string err = protocol_test::capture_stderr(
                [&] { armed(n, [&] { s->create(); }); });
            if (s->window) {
                // A window returned is whole: its keys arrive and it shows.
                EXPECT_EQ(err, "") << "allocation " << n;
                armed(0, [&] { tiliq_poll(s->window); });
                ASSERT_TRUE(s->compositor.wait_request("wl_seat.get_keyboard"))
                    << "allocation " << n;
                s->compositor.key(1, 2, 30, 1);
                armed(0, [&] {
                    while (s->keys.calls.empty() && tiliq_dispatch(s->window) > 0) {
                    }
                    tiliq_present(s->window);
                });
                EXPECT_EQ(s->keys.calls.size(), 1u) << "allocation " << n;
                EXPECT_TRUE(s->compositor.wait_frames(1)) << "allocation " << n;
                armed(0, [&] { tiliq_destroy(s->window); });
                s->window = nullptr;
            } else {
                EXPECT_TRUE(known_failure(err)) << "allocation " << n << " wrote: " << err;
                reached_libwayland |= err == "wl_display_get_registry failed\n";
            }
            if (getenv("WAYLAND_SOCKET")) {
                // Failed before connecting: the client end was never taken.
                close(s->socket_fd);
                unsetenv("WAYLAND_SOCKET");
            }
        }
        EXPECT_EQ(g_live_count, 0u) << "allocation " << n << " left blocks behind";
        forget_all_blocks();
    }
    // The failures reached libwayland's own objects, not just the library's.
    EXPECT_TRUE(reached_libwayland);
}

// A seat announced after creation, with every allocation of the pumps that
// bind it and take its keyboard failed in turn: either the keyboard works,
// or the pumps report a broken connection, as keys would never arrive.
TEST(AllocationFailure, AKeyboardThatCannotBeSetUpLaterFailsThePumps) {
    // Pumps until the keyboard has been asked for or a pump fails; the
    // result of the last pump.
    auto take_keyboard = [](Session &s) {
        int32_t r = 0;
        for (int i = 0; i < 2000 && r >= 0; ++i) {
            armed_on([&] { r = tiliq_poll(s.window); });
            if (s.compositor.count("wl_seat.get_keyboard") > 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return r;
    };
    long total = 0;
    for (long n = 0; n == 0 || n <= total; ++n) {
        const fixture::DescriptorsUnchanged unchanged("allocation " + std::to_string(n));
        {
            const std::unique_ptr<Session> s = keyboard_session(0);
            ASSERT_NE(s->create(), nullptr);
            ASSERT_EQ(tiliq_poll(s->window), 0);
            s->compositor.add_global("wl_seat", 5);
            arm(n);
            const int32_t r = take_keyboard(*s);
            if (n == 0) {
                ASSERT_EQ(r, 0);
                total = t_count;
            }
            if (r < 0) {
                EXPECT_EQ(tiliq_poll(s->window), -1) << "allocation " << n;
                EXPECT_EQ(tiliq_dispatch(s->window), -1) << "allocation " << n;
            } else {
                ASSERT_EQ(s->compositor.count("wl_seat.get_keyboard"), 1u) << "allocation " << n;
                s->compositor.key(1, 2, 30, 1);
                armed_on([&] {
                    while (s->keys.calls.empty() && tiliq_dispatch(s->window) > 0) {
                    }
                });
                EXPECT_EQ(s->keys.calls.size(), 1u) << "allocation " << n;
            }
            armed_on([&] { tiliq_destroy(s->window); });
            s->window = nullptr;
        }
        EXPECT_EQ(g_live_count, 0u) << "allocation " << n << " left blocks behind";
        forget_all_blocks();
    }
    EXPECT_GT(total, 2);
}
