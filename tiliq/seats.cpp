// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// The seats: every wl_seat the compositor announces is noted, bound when
// the outbox has room and released when withdrawn; the first seat that
// offers a keyboard gives the window its one keyboard, and when that seat
// goes, the next seat that offers one gives the next.

#include <stdlib.h>

#include <wayland-client.h>

#include "window.h"

namespace tiliq_internal {

namespace {
constexpr uint32_t kKeyboardCapability = 2; // WL_SEAT_CAPABILITY_KEYBOARD
} // namespace

static tiliq_seat *find_seat(tiliq_input *input, struct wl_seat *proxy) {
    for (size_t i = 0; i < input->seat_count; ++i)
        if (input->seats[i].proxy == proxy)
            return &input->seats[i];
    return nullptr;
}

static void forget_seat(tiliq_input *input, tiliq_seat *seat) {
    *seat = input->seats[--input->seat_count];
}

static void release_seat(const tiliq_seat *seat) {
    destroy_proxy(seat->proxy, WL_SEAT_RELEASE,
                  seat->version >= WL_SEAT_RELEASE_SINCE_VERSION);
}

void note_seat(tiliq_window *window, uint32_t name, uint32_t version) {
    tiliq_input *input = &window->input;
    if (input->seat_count == input->seat_room) {
        const size_t room = input->seat_room ? 2 * input->seat_room : 4;
        void *grown = realloc(input->seats, room * sizeof(tiliq_seat));
        if (!grown) {
            // Without room to remember it the seat could never be bound.
            input->failed = 1;
            return;
        }
        input->seats = static_cast<tiliq_seat *>(grown);
        input->seat_room = room;
    }
    tiliq_seat seat = {};
    seat.name = name;
    // Never above what the linked libwayland knows: an event it has no
    // description for would kill the connection.
    const uint32_t known = static_cast<uint32_t>(wl_seat_interface.version);
    seat.version = version < known ? version : known;
    input->seats[input->seat_count++] = seat;
    // Its bind is longer than its announcement (kSeatBind).
    defer(window);
}

// A bound seat whose global is withdrawn is released at once (the release
// is shorter than the removal, reply room in window.h); the keyboard's own
// seat waits for an empty buffer, since the next keyboard is asked for with
// it (kKeyboardChange).
void withdraw_seat(tiliq_window *window, uint32_t name) {
    tiliq_input *input = &window->input;
    for (size_t i = 0; i < input->seat_count; ++i) {
        tiliq_seat *seat = &input->seats[i];
        if (seat->name != name || seat->removed)
            continue;
        if (seat->proxy && seat->proxy == input->seat) {
            seat->removed = true;
            defer(window);
            return;
        }
        if (seat->proxy)
            release_seat(seat);
        forget_seat(input, seat);
        return;
    }
}

// The keyboard's seat was withdrawn: release both, and take the keyboard of
// the next seat that offers one. The bytes queued: 0 or kKeyboardChange.
static size_t change_keyboard(tiliq_input *input) {
    tiliq_seat *gone = nullptr;
    for (size_t i = 0; i < input->seat_count && !gone; ++i)
        if (input->seats[i].removed)
            gone = &input->seats[i];
    if (!gone)
        return 0;
    if (input->keyboard)
        destroy_proxy(input->keyboard, WL_KEYBOARD_RELEASE,
                      wl_keyboard_get_version(input->keyboard) >=
                          WL_KEYBOARD_RELEASE_SINCE_VERSION);
    release_seat(gone);
    input->keyboard = nullptr;
    input->seat = nullptr;
    forget_seat(input, gone);
    for (size_t i = 0; i < input->seat_count; ++i) {
        tiliq_seat *next = &input->seats[i];
        if (next->proxy && next->offers_keyboard && !next->removed) {
            take_keyboard(input, next->proxy);
            break;
        }
    }
    return kKeyboardChange;
}

// One keyboard per window, taken from the first seat that offers one and
// kept even when that seat later reports losing it.
static void on_seat_capabilities(void *data, struct wl_seat *proxy,
                                 uint32_t capabilities) {
    tiliq_input *input = static_cast<tiliq_input *>(data);
    tiliq_seat *seat = find_seat(input, proxy);
    if (!seat)
        return;
    seat->offers_keyboard = (capabilities & kKeyboardCapability) != 0;
    if (seat->offers_keyboard && !input->keyboard && !seat->removed)
        take_keyboard(input, proxy);
}

static void on_seat_name(void *, struct wl_seat *, const char *) {}

static const struct wl_seat_listener seat_listener = {
    on_seat_capabilities,
    on_seat_name,
};

// Binds the seats not yet bound, as many as `room` bytes hold; the bytes
// queued.
static size_t bind_seats(tiliq_window *window, size_t room) {
    tiliq_input *input = &window->input;
    size_t used = 0;
    for (size_t i = 0; i < input->seat_count && room - used >= kSeatBind;) {
        tiliq_seat *seat = &input->seats[i];
        if (seat->proxy) {
            ++i;
            continue;
        }
        seat->proxy = static_cast<struct wl_seat *>(wl_registry_bind(
            window->registry, seat->name, &wl_seat_interface, seat->version));
        used += kSeatBind;
        if (!seat->proxy) {
            input->failed = 1;
            forget_seat(input, seat);
            continue;
        }
        wl_seat_add_listener(seat->proxy, &seat_listener, input);
        ++i;
    }
    return used;
}

bool queue_seat_requests(tiliq_window *window, size_t room) {
    if (!window->outbox.deferred)
        return false;
    const size_t used = change_keyboard(&window->input);
    const size_t bound = bind_seats(window, room - used);
    // Out of room, more may wait: the next call looks again.
    window->outbox.deferred = room - used - bound < kSeatBind;
    return used + bound > 0;
}

// On the client side only: the compositor releases what we held when we
// disconnect.
void release_seats(tiliq_input *input) {
    destroy_proxy(input->keyboard, 0, false);
    destroy_proxy(input->seat, 0, false);
    for (size_t i = 0; i < input->seat_count; ++i)
        if (input->seats[i].proxy != input->seat)
            destroy_proxy(input->seats[i].proxy, 0, false);
    free(input->seats);
}

} // namespace tiliq_internal
