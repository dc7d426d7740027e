// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// What the teardown releases, and in which order. The library flushes nothing
// before it disconnects, so the destroy requests it queues never reach a
// compositor. To see them anyway this binary is linked with
// -Wl,--wrap=wl_display_disconnect,--wrap=wl_proxy_destroy: the first seam can
// finish a round trip (which flushes) before the real disconnect, the second
// records the objects destroyed on the client side only.
#include <gtest/gtest.h>
#include <wayland-client.h>

#include "session.h"

using fixture::all_bound;
using fixture::bound;
using fixture::created;
using fixture::Request;
using fixture::ScriptedCompositor;
using fixture::targets_after;
using fixture::whats;
using protocol_test::Session;
using protocol_test::with_seats;

namespace {

// Read by the wrapped disconnect below. It is false outside the fixture, and a test that wants
// another value has to set it before it calls tiliq_destroy.
bool g_flush_before_disconnect = false;
// One entry per wrapped call, written as class@id, in call order. The list is global and outlives
// a test, so SetUp has to empty it.
std::vector<std::string> g_client_side_destroys;

} // namespace

extern "C" void __real_wl_proxy_destroy(struct wl_proxy *proxy);
// With --wrap the linker routes calls to wl_proxy_destroy here and makes the library's own
// function reachable under the __real_ name. Objects that end with a destroy request, such as the
// wl_surface, are not expected in this list.
extern "C" void __wrap_wl_proxy_destroy(struct wl_proxy *proxy) {
    // Class and id must be read before the real call, which gives up the proxy.
    g_client_side_destroys.push_back(std::string(wl_proxy_get_class(proxy)) + "@" +
                                     std::to_string(wl_proxy_get_id(proxy)));
    __real_wl_proxy_destroy(proxy);
}

extern "C" void __real_wl_display_disconnect(struct wl_display *display);
extern "C" void __wrap_wl_display_disconnect(struct wl_display *display) {
    // The round trip sends what is queued and waits until the compositor has handled it. It also
    // adds a wl_display.sync of its own, so that request closes every expected list made with the
    // flag set.
    if (g_flush_before_disconnect)
        wl_display_roundtrip(display);
    __real_wl_display_disconnect(display);
}

namespace {

// The pointer bit of the wl_seat capability mask. A seat that reports only this bit offers no
// keyboard.
constexpr uint32_t kPointer = 1;
using protocol_test::kKeyboard;

class Teardown : public ::testing::Test {
protected:
    void SetUp() override {
        g_flush_before_disconnect = true;
        g_client_side_destroys.clear();
    }
    void TearDown() override { g_flush_before_disconnect = false; }
};

} // namespace

// Seat 0 has only a pointer and seat 1 the keyboard, so the release order shows whether the
// keyboard's seat really goes before one that was bound earlier.
TEST_F(Teardown, DestroysInOrderAndSendsRequestsOnlyForTheShellObjects) {
    Session s(with_seats(2));
    ASSERT_NE(s.create(), nullptr);
    s.seat_caps(0, kPointer);
    s.seat_caps(1, kKeyboard);
    ASSERT_GT(tiliq_dispatch(s.window), 0);
    tiliq_present(s.window);
    ASSERT_TRUE(s.compositor.wait_frames(1));
    s.compositor.settle();
    // Marks where setup ends. The compositor has settled by now, so requests recorded from here on
    // belong to the teardown.
    const size_t before = s.compositor.requests().size();

    tiliq_destroy(s.window);
    s.window = nullptr;
    // The list of requests is final only once the connection has closed; copying it earlier could
    // miss the last ones.
    ASSERT_TRUE(s.compositor.wait_client_gone());

    const std::vector<Request> all = s.compositor.requests();
    const std::string surface = created(all, "wl_compositor.create_surface");
    // The order follows xdg-shell: the toplevel goes before its xdg_surface, that before the
    // wl_surface, and xdg_wm_base only after the xdg_surfaces made from it.
    const std::vector<std::string> expected = {
        created(all, "wl_shm_pool.create_buffer") + ".destroy",
        created(all, "xdg_surface.get_toplevel") + ".destroy",
        created(all, "xdg_wm_base.get_xdg_surface") + ".destroy",
        surface + ".destroy",
        bound(all, "xdg_wm_base") + ".destroy",
        "wl_display@1.sync", // the seam's round trip
    };
    EXPECT_EQ(targets_after(all, before), expected);

    const std::vector<std::string> seats = all_bound(all, "wl_seat");
    ASSERT_EQ(seats.size(), 2u);
    // These objects go without any request, so only the proxy seam sees them. The registry has id
    // 2 because the display holds id 1 and the registry is the first object the client creates.
    const std::vector<std::string> client_side = {
        created(all, "wl_seat.get_keyboard"),
        seats[1], // the keyboard's seat
        seats[0],
        bound(all, "wl_compositor"),
        bound(all, "wl_shm"),
        "wl_registry@2",
    };
    EXPECT_EQ(g_client_side_destroys, client_side);
}

TEST_F(Teardown, WithoutAFlushNothingOfItReachesTheCompositor) {
    // Undoes what SetUp switched on, so the wrapped disconnect goes straight to the real one and
    // the queued destroy requests are dropped with the connection.
    g_flush_before_disconnect = false;
    Session s(with_seats(1));
    ASSERT_TRUE(s.presented());
    const size_t before = s.compositor.requests().size();
    tiliq_destroy(s.window);
    s.window = nullptr;
    ASSERT_TRUE(s.compositor.wait_client_gone());
    // The compositor learns of the end only from the closed connection.
    EXPECT_EQ(s.compositor.requests().size(), before);
}

// One way for creation to fail: what the compositor offers, the size asked for, and the complete
// traffic and client-side destroys that must result.
struct FailureCase {
    const char *name;
    std::vector<fixture::Global> globals;
    uint32_t width, height;
    std::vector<std::string> requests;    // every request, by interface and name
    std::vector<std::string> client_side; // interfaces, in order
};

// Parameters show by their names in test listings.
inline void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

// Inherits the fixture's SetUp, so each parameter starts with the flush on and an empty destroy
// list.
class FailedCreation : public Teardown, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailedCreation, ReleasesWhatWasMadeInTheSameOrder) {
    const FailureCase &c = GetParam();
    ScriptedCompositor::Options options;
    options.globals = c.globals;
    Session s(options);
    tiliq_window *window = nullptr;
    protocol_test::capture_stderr([&] { window = s.create(c.width, c.height); });
    ASSERT_EQ(window, nullptr);
    // Creation returned no window to destroy, so the connection closes here only if the failed
    // call has disconnected by itself.
    ASSERT_TRUE(s.compositor.wait_client_gone());
    EXPECT_EQ(whats(s.compositor.requests()), c.requests);
    std::vector<std::string> classes;
    // Cuts the id off, as in wl_shm@5 giving wl_shm, because ids depend on how many objects a case
    // made before it failed.
    for (const std::string &d : g_client_side_destroys)
        classes.push_back(d.substr(0, d.find('@')));
    EXPECT_EQ(classes, c.client_side);
}

// Both failing paths begin with these two requests, the first round trip that collects the
// globals.
const std::vector<std::string> kRegistry = {"wl_display.get_registry", "wl_display.sync"};

// The first list is taken by value, so appending to it leaves kRegistry as it was for the next
// case.
std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Without xdg_wm_base, creation stops after two binds, and the only further request is the seam's
// sync. With width 0 it gets as far as ack_configure, so the shell objects are destroyed by
// request, but no buffer was made and none is destroyed.
INSTANTIATE_TEST_SUITE_P(
    Paths, FailedCreation,
    ::testing::Values(
        FailureCase{"MissingWmBase",
                    {{"wl_compositor", 4}, {"wl_seat", 5}, {"wl_shm", 1}},
                    32,
                    16,
                    // The seat would be bound after the shell globals.
                    join(kRegistry, {"wl_registry.bind", "wl_registry.bind", "wl_display.sync"}),
                    {"wl_compositor", "wl_shm", "wl_registry"}},
        FailureCase{"ZeroSizeBuffer",
                    fixture::default_globals(),
                    0,
                    16,
                    join(kRegistry, {"wl_registry.bind", "wl_registry.bind", "wl_registry.bind",
                                     "wl_compositor.create_surface", "xdg_wm_base.get_xdg_surface",
                                     "xdg_surface.get_toplevel", "xdg_toplevel.set_title",
                                     "xdg_toplevel.set_app_id", "wl_surface.commit",
                                     "xdg_surface.ack_configure", "xdg_toplevel.destroy",
                                     "xdg_surface.destroy", "wl_surface.destroy",
                                     "xdg_wm_base.destroy", "wl_display.sync"}),
                    {"wl_compositor", "wl_shm", "wl_registry"}}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return info.param.name; });

TEST_F(Teardown, EverySeatIsReleasedAfterTheKeyboardAndItsSeat) {
    Session s(with_seats(5));
    ASSERT_NE(s.create(), nullptr);
    s.seat_caps(3, kKeyboard);
    // Both changes are handled in the one dispatch below, in the order sent, so seat 3 wins
    // although seat 1 was bound earlier.
    s.seat_caps(1, kKeyboard); // too late: the keyboard is taken
    ASSERT_GT(tiliq_dispatch(s.window), 0);
    tiliq_present(s.window);
    // The copy taken next must already hold get_keyboard, or its object could not be looked up for
    // the expected list.
    ASSERT_TRUE(s.compositor.wait_request("wl_seat.get_keyboard"));
    const std::vector<Request> all = s.compositor.requests();
    tiliq_destroy(s.window);
    s.window = nullptr;

    const std::vector<std::string> seats = all_bound(all, "wl_seat");
    ASSERT_EQ(seats.size(), 5u);
    // The keyboard and its seat 3 come first, then the remaining seats 0, 1, 2 and 4 in the order
    // they were bound, then the other globals.
    const std::vector<std::string> expected = {
        created(all, "wl_seat.get_keyboard"),
        seats[3],
        seats[0],
        seats[1],
        seats[2],
        seats[4],
        bound(all, "wl_compositor"),
        bound(all, "wl_shm"),
        "wl_registry@2",
    };
    // No wait for the compositor is needed, because the seam records in this process while
    // tiliq_destroy runs.
    EXPECT_EQ(g_client_side_destroys, expected);
}
