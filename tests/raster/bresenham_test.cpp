// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// The interpolation table in its three regimes.
#include "Tovi/Helpers.hpp"

#include <stdint.h>

#include <vector>

#include <gtest/gtest.h>

namespace {

// One call of bresenham(start, steps, end) with the entries it must write. The head is compared
// from entry 0 and the tail is lined up with the last entry, so entries between the two go
// unchecked.
struct TableCase {
    const char *name;
    int16_t start;
    // A table has steps + 1 entries, so 0 steps still writes one.
    uint16_t steps;
    int16_t end;
    std::vector<int16_t> head; // the first entries
    std::vector<int16_t> tail; // the last entries (empty: head is the whole table)
};

// When the values change by more than steps, only the larger end is exact: 0 to 10 in 4 steps
// begins at 1, and 10 to 0 ends at 1. With a single entry the larger end is the one kept, 7 for
// both 3 to 7 and 7 to 3.
const TableCase kTableCases[] = {
    {"fast upwards", 0, 4, 10, {1, 3, 6, 8, 10}, {}},
    {"fast downwards", 10, 4, 0, {10, 8, 6, 3, 1}, {}},
    {"slow upwards", 0, 10, 4, {0, 0, 1, 1, 2, 2, 2, 3, 3, 4, 4}, {}},
    {"slow downwards", 4, 10, 0, {4, 4, 3, 3, 2, 2, 2, 1, 1, 0, 0}, {}},
    {"half slope", 0, 2, 1, {0, 0, 1}, {}},
    {"unit slope", 0, 1, 1, {0, 1}, {}},
    {"equal ends", 5, 3, 5, {5, 5, 5, 5}, {}},
    {"single entry rising", 3, 0, 7, {7}, {}},
    {"single entry falling", 7, 0, 3, {7}, {}},
    {"single entry equal", 3, 0, 3, {3}, {}},
    {"fast downwards, negative", -3, 3, -9, {-3, -4, -6, -8}, {}},
    {"trapezoid left edge", 360, 100, 380, {360, 360, 360, 361, 361}, {380}},
    {"trapezoid right edge", 600, 100, 400, {600, 599, 597, 595, 593}, {405, 403, 401}},
    {"whole 16-bit range in one step", INT16_MIN, 1, INT16_MAX, {-1, INT16_MAX}, {}},
    {"weights over 100 rows", 0, 100, 255, {1}, {255}},
    {"weights over 400 columns", 0, 400, 255, {0}, {255}},
    {"weights over 255 columns", 0, 255, 255, {0, 1, 2}, {254, 255}},
};

TEST(Bresenham, Tables) {
    for (const TableCase &c : kTableCases) {
        SCOPED_TRACE(c.name);
        const int16_t sentinel = 0x5a5a;
        // One slot more than the table needs, so a write just past the end lands in owned memory
        // and shows as a changed sentinel.
        std::vector<int16_t> table(c.steps + 2u, sentinel);
        Tovi::Helpers::bresenham(c.start, c.steps, c.end, table.data());

        const size_t entries = c.steps + 1u;
        if (c.tail.empty()) {
            // Without a tail the head must list every entry, or a short list would pass with the
            // rest unchecked.
            ASSERT_EQ(c.head.size(), entries);
        }
        for (size_t i = 0; i < c.head.size(); ++i)
            EXPECT_EQ(table[i], c.head[i]) << "entry " << i;
        for (size_t i = 0; i < c.tail.size(); ++i) {
            // With 100 steps and three tail values, 101 - 3 + i gives entries 98, 99 and 100.
            const size_t at = entries - c.tail.size() + i;
            EXPECT_EQ(table[at], c.tail[i]) << "entry " << at;
        }
        EXPECT_EQ(table[entries], sentinel) << "the entry after the last was written";
    }
}

// Over a sweep of small inputs: the table is monotone between its ends, a
// slow change moves by at most one per entry and hits both ends exactly, a
// fast one keeps the exact end on its far side.
TEST(Bresenham, Sweep) {
    for (int steps = 0; steps <= 40; ++steps) {
        for (int start = -45; start <= 45; start += 3) {
            for (int end = -45; end <= 45; ++end) {
                // INT16_MIN lies below every value in the sweep, so it marks the guard slot and
                // also makes an entry left unwritten fail the lower bound.
                std::vector<int16_t> t(steps + 2, INT16_MIN);
                Tovi::Helpers::bresenham(int16_t(start), uint16_t(steps), int16_t(end), t.data());
                SCOPED_TRACE(testing::Message() << start << " " << steps << " " << end);
                ASSERT_EQ(t[steps + 1], INT16_MIN);
                const int low = start < end ? start : end;
                const int high = start < end ? end : start;
                const int dv = high - low;
                for (int i = 0; i <= steps; ++i) {
                    ASSERT_GE(t[i], low);
                    ASSERT_LE(t[i], high);
                    if (i > 0) {
                        const int change = t[i] - t[i - 1];
                        ASSERT_TRUE(end >= start ? change >= 0 : change <= 0);
                        // Equality counts as slow: 3 steps for a change of 3 still moves by at
                        // most one.
                        if (dv <= steps) {
                            ASSERT_LE(change < 0 ? -change : change, 1);
                        }
                    }
                }
                if (dv <= steps) {
                    ASSERT_EQ(t[0], start);
                    ASSERT_EQ(t[steps], end);
                } else if (start < end) {
                    ASSERT_EQ(t[steps], end);
                } else {
                    // Only falling tables get here, since equal ends give dv 0 and take the first
                    // branch.
                    ASSERT_EQ(t[0], start);
                }
            }
        }
    }
}

} // namespace
