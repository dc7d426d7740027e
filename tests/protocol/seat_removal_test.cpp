// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// Seats the compositor withdraws: their objects are released (with
// wl_seat.release where the seat's version has it), the keyboard's own seat
// takes the keyboard with it and the next seat that offers one gives the
// next keyboard, and a compositor that announces and withdraws seats without
// end leaves the client's memory flat.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <fstream>

#include <gtest/gtest.h>

#include "session.h"

using fixture::Request;
using protocol_test::Call;
using protocol_test::kKeyboard;
using protocol_test::Session;

namespace {

constexpr uint32_t kPointer = 1;

fixture::ScriptedCompositor::Options seats_of(const std::vector<uint32_t> &versions) {
    fixture::ScriptedCompositor::Options options;
    for (uint32_t v : versions)
        options.globals.push_back({"wl_seat", v});
    return options;
}

// Pumps until the compositor has received `what` n times in all.
void pump_until(Session &s, const std::string &what, size_t n = 1) {
    for (int i = 0; i < 100 && s.compositor.count(what) < n; ++i) {
        ASSERT_GE(tiliq_poll(s.window), 0);
        s.compositor.settle();
    }
    ASSERT_EQ(s.compositor.count(what), n) << what;
}

std::vector<std::string> targets_of(const std::vector<Request> &all, const std::string &what) {
    std::vector<std::string> targets;
    for (const Request &r : fixture::only(all, what))
        targets.push_back(r.target());
    return targets;
}

} // namespace

TEST(RemovedSeat, ASeatWithoutTheKeyboardIsReleasedWhereItsVersionCan) {
    Session s(seats_of({5, 5, 4}));
    ASSERT_NE(s.create(), nullptr);
    s.seat_caps(0, kKeyboard);
    s.seat_caps(1, kPointer);
    protocol_test::give_keyboard(s);
    const std::string second = "wl_seat@" + std::to_string(s.seat_object(1));
    s.compositor.remove_global(s.compositor.nth_seat(1));
    s.compositor.remove_global(s.compositor.nth_seat(2));
    pump_until(s, "wl_seat.release");
    // Version 4 has no release: that seat is destroyed on our side only.
    EXPECT_EQ(targets_of(s.compositor.requests(), "wl_seat.release"),
              std::vector<std::string>{second});
    EXPECT_EQ(s.compositor.count("wl_keyboard.release"), 0u);

    // The keyboard is untouched.
    s.compositor.key(1, 2, 30, 1);
    ASSERT_GT(tiliq_dispatch(s.window), 0);
    EXPECT_EQ(s.keys.calls, (std::vector<Call>{{&s.keys, 30u, 1u}}));
}

TEST(RemovedSeat, TheKeyboardsOwnSeatTakesItAndTheNextSeatThatOffersOneGivesTheNext) {
    Session s(seats_of({5, 5, 5}));
    ASSERT_NE(s.create(), nullptr);
    s.seat_caps(0, kKeyboard);
    s.seat_caps(1, kPointer);
    s.seat_caps(2, kKeyboard); // offered, not taken
    protocol_test::give_keyboard(s);
    const std::string keyboard = fixture::created(s.compositor.requests(), "wl_seat.get_keyboard");
    const std::string first = "wl_seat@" + std::to_string(s.seat_object(0));
    const std::string third = "wl_seat@" + std::to_string(s.seat_object(2));

    s.compositor.remove_global(s.compositor.nth_seat(0));
    pump_until(s, "wl_seat.get_keyboard", 2);
    const std::vector<Request> all = s.compositor.requests();
    EXPECT_EQ(targets_of(all, "wl_keyboard.release"), std::vector<std::string>{keyboard});
    EXPECT_EQ(targets_of(all, "wl_seat.release"), std::vector<std::string>{first});
    EXPECT_EQ(targets_of(all, "wl_seat.get_keyboard").back(), third);

    // Keys come from the new keyboard.
    s.compositor.key(1, 2, 31, 1);
    ASSERT_GT(tiliq_dispatch(s.window), 0);
    EXPECT_EQ(s.keys.calls, (std::vector<Call>{{&s.keys, 31u, 1u}}));
}

TEST(RemovedSeat, WithNoOtherKeyboardTheNextSeatToOfferOneGivesIt) {
    Session s(seats_of({5, 5}));
    ASSERT_NE(s.create(), nullptr);
    s.seat_caps(0, kKeyboard);
    s.seat_caps(1, kPointer);
    protocol_test::give_keyboard(s);
    s.compositor.remove_global(s.compositor.nth_seat(0));
    pump_until(s, "wl_seat.release");
    EXPECT_EQ(s.compositor.count("wl_seat.get_keyboard"), 1u);

    s.seat_caps(1, kPointer | kKeyboard);
    pump_until(s, "wl_seat.get_keyboard", 2);
    s.compositor.key(1, 2, 32, 0);
    ASSERT_GT(tiliq_dispatch(s.window), 0);
    EXPECT_EQ(s.keys.calls, (std::vector<Call>{{&s.keys, 32u, 0u}}));
}

namespace {

// The resident memory of a process, in KiB.
long resident_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0)
            return strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

} // namespace

// A compositor that withdraws each seat as soon as it is bound and
// announces new ones, 20 at a time, 100,000 seats in all, against a plain
// client (poll, then dispatch): its memory between the 10,000th seat and
// the last stays flat. Keeping every seat ever bound grew it by about 115
// bytes a seat.
TEST(RemovedSeat, AnnouncingAndWithdrawingWithoutEndLeavesMemoryFlat) {
    constexpr long kCycles = 100000, kEarly = 10000, kBatch = 20;
    fixture::ScriptedCompositor compositor;
    // Under AddressSanitizer freed memory is held back for a while, which
    // would look like growth.
    const char *asan = getenv("ASAN_OPTIONS");
    const std::string saved = asan ? asan : "";
    setenv("ASAN_OPTIONS", (saved + ":quarantine_size_mb=0").c_str(), 1);
    std::unique_ptr<fixture::Child> client = compositor.spawn({TILIQ_SESSION_CLIENT});
    if (asan)
        setenv("ASAN_OPTIONS", saved.c_str(), 1);
    else
        unsetenv("ASAN_OPTIONS");
    ASSERT_TRUE(compositor.wait_frames(1)) << client->err();

    long cycles = 0, early_kib = 0, late_kib = 0;
    const pid_t pid = client->pid();
    size_t first = 0; // the global of the batch's first seat
    auto announce = [&] {
        for (long i = 0; i < kBatch; ++i) {
            const size_t g = compositor.add_global("wl_seat", 7);
            if (i == 0)
                first = g;
        }
    };
    compositor.set_request_hook([&](const Request &r) {
        if (r.what() != "wl_registry.bind" || r.str(1) != "wl_seat")
            return;
        // Its bind has come: nothing more of that global is on its way.
        for (size_t g = first; g < first + kBatch; ++g)
            if (compositor.bound_object(g) == static_cast<uint32_t>(r.num(3))) {
                compositor.remove_global(g);
                compositor.destroy_global(g);
                break;
            }
        ++cycles;
        if (cycles == kEarly)
            early_kib = resident_kib(pid);
        if (cycles == kCycles) {
            late_kib = resident_kib(pid);
            compositor.toplevel_close();
        } else if (cycles % kBatch == 0) {
            announce();
        }
    });
    compositor.run(announce);
    EXPECT_EQ(client->wait_exit(fixture::Seconds(120)), 0) << client->err();
    compositor.set_request_hook(nullptr);
    ASSERT_EQ(cycles, kCycles);
    // Each seat released but perhaps those of the last batch, whose
    // removals come with the close (the compositor may see the hang-up first).
    EXPECT_GE(compositor.count("wl_seat.release"), static_cast<size_t>(kCycles - kBatch));
    ASSERT_GT(early_kib, 0);
    EXPECT_LT(late_kib - early_kib, 1024) << early_kib << " KiB after " << kEarly << " seats, "
                                          << late_kib << " KiB after " << kCycles;
}
