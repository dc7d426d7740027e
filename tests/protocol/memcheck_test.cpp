// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// The window library's whole life under valgrind's memcheck: the client runs
// as a child of the scripted compositor, and must end with no leak and no
// memory error (valgrind then exits with the client's own status, 0).
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "scripted_compositor.h"

namespace {

// valgrind is slow to start; these only bound a failure.
constexpr fixture::Seconds kSlow{120.0};

// Looks every 20 ms for the text anywhere in what the child has printed so far, and gives up after
// kSlow. The child's exit isn't noticed here, so a child that dies without printing the text costs
// the whole 120 seconds.
bool wait_output(const fixture::Child &child, const std::string &text) {
    const auto deadline = std::chrono::steady_clock::now() + kSlow;
    while (child.out().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The arguments go after the client's path, so they reach the client and not valgrind. --quiet
// keeps a run without errors from printing, which lets the tests compare stderr exactly. Status 99
// tells a memory error from the client's own 0 and 1. Blocks still reachable at exit are neither
// shown nor counted.
std::vector<std::string> memcheck_command(std::vector<std::string> args = {}) {
    std::vector<std::string> command = {TILIQ_VALGRIND,
                                        "--quiet",
                                        "--leak-check=full",
                                        "--show-leak-kinds=definite,indirect,possible",
                                        "--errors-for-leak-kinds=definite,indirect,possible",
                                        "--error-exitcode=99",
                                        TILIQ_SESSION_CLIENT};
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

} // namespace

TEST(Memcheck, CreatePresentDestroy) {
    fixture::ScriptedCompositor compositor;
    std::unique_ptr<fixture::Child> child = compositor.spawn(memcheck_command());
    ASSERT_TRUE(compositor.wait_frames(1, kSlow)) << child->err();
    compositor.ping(12);
    // The pong shows that the client has entered its pump loop, so the close that follows ends
    // that loop and the run goes through tiliq_destroy.
    ASSERT_TRUE(compositor.wait_request("xdg_wm_base.pong", 1, kSlow));
    compositor.toplevel_close();
    EXPECT_EQ(child->wait_exit(kSlow), 0) << child->err();
    EXPECT_EQ(child->err(), "");
}

TEST(Memcheck, WithKeyboardAndKeymaps) {
    fixture::ScriptedCompositor::Options options;
    // The two seats differ in version, and their order here is their rank: nth_seat(0) has version
    // 5, nth_seat(1) version 7.
    options.globals.push_back({"wl_seat", 5});
    options.globals.push_back({"wl_seat", 7});
    fixture::ScriptedCompositor compositor(options);
    std::unique_ptr<fixture::Child> child = compositor.spawn(memcheck_command());
    ASSERT_TRUE(compositor.wait_frames(1, kSlow)) << child->err();

    // Capabilities are bits, 1 for a pointer and 2 for a keyboard: the later seat offers both (3)
    // and speaks first, the earlier one only a keyboard.
    compositor.seat_capabilities(compositor.nth_seat(1), 3);
    compositor.seat_capabilities(compositor.nth_seat(0), 2);
    ASSERT_TRUE(compositor.wait_request("wl_seat.get_keyboard", 1, kSlow));
    int keymap = memfd_create("keymap", MFD_CLOEXEC);
    std::string text(5000, 'x');
    ASSERT_EQ(write(keymap, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    lseek(keymap, 0, SEEK_SET);
    compositor.keymap(1, keymap, 5000);
    compositor.keymap(0, keymap, 5000);
    // The file holds 5000 bytes, which with 4 KiB pages fill two pages in a mapping. 9000 bytes
    // reach into a third, where a client that read the whole announced size would be killed by
    // SIGBUS.
    compositor.keymap(1, keymap, 9000); // shorter than announced
    close(keymap);
    compositor.keyboard_enter(1, {30});
    compositor.modifiers(2, 0, 0, 0, 0);
    compositor.repeat_info(25, 600);
    compositor.key(3, 10, 30, 1);
    compositor.key(4, 11, 30, 0);
    compositor.keyboard_leave(5);
    ASSERT_TRUE(wait_output(*child, "key=30 state=1\nkey=30 state=0\n")) << child->err();
    compositor.toplevel_close();
    EXPECT_EQ(child->wait_exit(kSlow), 0) << child->err();
    // The exact match also shows that the keymaps, the enter that lists key 30 as held, the
    // modifiers, the repeat rate and the leave print nothing.
    EXPECT_EQ(child->out(), "key=30 state=1\nkey=30 state=0\n");
    EXPECT_EQ(child->err(), "");
}

// One way for tiliq_create to fail. The name becomes part of the test's name, so it must be unique
// and made of letters and digits. size is empty for the client's default of 64 x 48, or holds both
// width and height, since the client ignores a lone argument. err is the whole of stderr, not a
// part of it.
struct FailureCase {
    const char *name;
    std::vector<fixture::Global> globals;
    bool drop_on_commit;
    std::vector<std::string> size;
    std::string err;
};

// Parameters show by their names in test listings.
inline void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class MemcheckFailedCreation : public ::testing::TestWithParam<FailureCase> {};

// Status 1 is the client's own answer to a null window. A leak on the failure path would turn it
// into 99, and valgrind's report would break the comparison of stderr.
TEST_P(MemcheckFailedCreation, ReleasesEverything) {
    const FailureCase &c = GetParam();
    fixture::ScriptedCompositor::Options options;
    options.globals = c.globals;
    // Without the automatic configure the client is still waiting for one when its connection is
    // dropped.
    options.auto_configure = !c.drop_on_commit;
    fixture::ScriptedCompositor compositor(options);
    if (c.drop_on_commit)
        compositor.set_request_hook([&compositor](const fixture::Request &r) {
            // The hook is in place before the client starts, so its first commit can't slip past.
            if (r.what() == "wl_surface.commit")
                compositor.drop_client();
        });
    std::unique_ptr<fixture::Child> child = compositor.spawn(memcheck_command(c.size));
    EXPECT_EQ(child->wait_exit(kSlow), 1) << child->err();
    EXPECT_EQ(child->err(), c.err);
}

// The cases stop creation at different stages: no xdg_wm_base among the globals, a connection lost
// while waiting for configure, and a buffer that can't be mapped. In the last, 0 x 48 pixels make
// 0 bytes, and mmap refuses a length of 0 with EINVAL.
INSTANTIATE_TEST_SUITE_P(
    Paths, MemcheckFailedCreation,
    ::testing::Values(
        FailureCase{"MissingGlobals",
                    {{"wl_compositor", 4}, {"wl_shm", 1}, {"wl_seat", 5}},
                    false,
                    {},
                    "missing globals\n"},
        FailureCase{"DroppedDuringConfigure",
                    {{"wl_compositor", 4}, {"wl_shm", 1}, {"xdg_wm_base", 1}, {"wl_seat", 5}},
                    true,
                    {},
                    "dispatch failed waiting for configure\n"},
        FailureCase{"ZeroSize",
                    fixture::default_globals(),
                    false,
                    {"0", "48"},
                    std::string("mmap: ") + strerror(EINVAL) + "\ncreate_shm_buffer failed\n"}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return info.param.name; });
