// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// The pumps called from inside the key callback, with many keys queued.
// Linked with -Wl,--wrap=wl_display_connect, which hands the test the
// library's display so that it can read events into the queue without
// dispatching them, as another reader of the connection would.
#include <algorithm>
#include <memory>

#include <gtest/gtest.h>
#include <wayland-client.h>

#include "display_seam.h"
#include "session.h"

using protocol_test::connected_display;
using protocol_test::Session;
using protocol_test::with_seats;

namespace {

constexpr uint32_t kKeys = 100000;
constexpr uint32_t kBatch = 100; // keys per batch: well inside the server's buffer

using Pump = int32_t (*)(tiliq_window *);

// A callback that pumps the window it belongs to.
struct Pumping {
    Pump pump = nullptr;
    tiliq_window *window = nullptr;
    std::vector<uint32_t> keys;
    std::vector<int32_t> results; // of the pumps called inside the callback
    int depth = 0, deepest = 0;

    static void on_key(void *data, uint32_t key, uint32_t) {
        Pumping *p = static_cast<Pumping *>(data);
        p->deepest = std::max(p->deepest, ++p->depth);
        p->keys.push_back(key);
        if (p->window)
            p->results.push_back(p->pump(p->window));
        --p->depth;
    }
};

struct PumpCase {
    const char *name;
    Pump pump;
};

inline void PrintTo(const PumpCase &c, std::ostream *os) { *os << c.name; }

class PumpInsideKeyCallback : public ::testing::TestWithParam<PumpCase> {};

} // namespace

TEST_P(PumpInsideKeyCallback, ReturnsZeroAtOnceAndEveryQueuedKeyArrivesOnceInOrder) {
    Session s(with_seats(1));
    Pumping p;
    p.pump = GetParam().pump;
    s.window = tiliq_create(32, 16, Pumping::on_key, &p);
    ASSERT_NE(s.window, nullptr);
    ASSERT_NE(connected_display(), nullptr);
    protocol_test::give_keyboard(s);

    // Every key read into the default queue, none dispatched: each round
    // trip runs on a queue of its own.
    struct wl_event_queue *queue = wl_display_create_queue(connected_display());
    for (uint32_t first = 0; first < kKeys; first += kBatch) {
        s.compositor.run([&] {
            for (uint32_t key = first; key < first + kBatch; ++key)
                s.compositor.key(key + 1, key, key, 1);
        });
        ASSERT_GE(wl_display_roundtrip_queue(connected_display(), queue), 0);
    }
    wl_event_queue_destroy(queue);
    ASSERT_TRUE(p.keys.empty());

    p.window = s.window;
    EXPECT_GE(tiliq_poll(s.window), 0);
    p.window = nullptr;
    ASSERT_EQ(p.keys.size(), kKeys);
    for (uint32_t i = 0; i < kKeys; ++i)
        ASSERT_EQ(p.keys[i], i) << "key " << i;
    EXPECT_EQ(p.deepest, 1);
    EXPECT_EQ(p.results, std::vector<int32_t>(kKeys, 0));

    // The window goes on working.
    s.compositor.key(1, 1, 7, 0);
    EXPECT_GT(tiliq_dispatch(s.window), 0);
    EXPECT_EQ(p.keys.back(), 7u);
    s.compositor.ping(9);
    EXPECT_GE(tiliq_poll(s.window), 0);
    EXPECT_GE(tiliq_poll(s.window), 0);
    EXPECT_TRUE(s.compositor.wait_request("xdg_wm_base.pong"));
}

INSTANTIATE_TEST_SUITE_P(Pumps, PumpInsideKeyCallback,
                         ::testing::Values(PumpCase{"Poll", tiliq_poll},
                                           PumpCase{"Dispatch", tiliq_dispatch}),
                         [](const ::testing::TestParamInfo<PumpCase> &info) {
                             return std::string(info.param.name);
                         });
