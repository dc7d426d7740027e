// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// The outbox: what is sent, and when. Its state is the record's `outbox`,
// the byte sizes it keeps to are beside the reply-room table (window.h),
// and these are its verbs:
//
//   flush_queued       sends what is queued, without waiting
//   drain              that, then what was deferred for an empty buffer
//   drain_and_present  that, then a present held back
//   send_held_present  drain_and_present, if a present is held back
//   defer              seat requests wait for an empty buffer
//   may_read           whether a pump may read now, or owes the read
//   tiliq_present      sends a present, or holds it back
//
// None of them waits: the pumps wait for room where they may (pumps.cpp).
//
// The held-back present. A present is held back while output from before
// is still unsent (it would be queued on top of it), while a pump
// dispatches (a present from the key callback is longer than the key that
// asked for it, see kPresent), and once after a tiliq_poll that could not read,
// so that the next poll finds the room a present would have taken. There is one
// buffer, whose pixels the compositor reads when it composites: the present
// held back shows what was drawn last when it leaves, so nothing is lost by
// sending one commit for any number of presents. It leaves as soon as the
// output has drained, from whichever call comes next: tiliq_present,
// tiliq_poll, or tiliq_dispatch, which waits for that before it waits for
// events.

#include <errno.h>

#include <wayland-client.h>

#include "window.h"

namespace tiliq_internal {

static void queue_present(tiliq_window *window) {
    tiliq_surface *surface = &window->surface;
    wl_surface_attach(surface->wl_surface, window->buffer.wl_buffer, 0, 0);
    // Re-attaching the same buffer tells the compositor nothing changed;
    // without damage it keeps showing the old picture.
    wl_surface_damage_buffer(surface->wl_surface, 0, 0,
                             static_cast<int32_t>(surface->width),
                             static_cast<int32_t>(surface->height));
    wl_surface_commit(surface->wl_surface);
}

// False while some of the output is unsent. A flush that fails otherwise
// than for a full socket is final, and noted: libwayland keeps no error for
// a compositor that closed its end (EPIPE), and requests queued on top of
// output that can never leave would make it print once its buffer is full.
bool flush_queued(tiliq_window *window) {
    if (window->outbox.failed)
        return false;
    if (wl_display_flush(window->display) >= 0)
        return true;
    if (errno != EAGAIN)
        window->outbox.failed = true;
    return false;
}

// Each round of deferred requests goes into the buffer the flush before it
// has just emptied.
bool drain(tiliq_window *window) {
    do {
        if (!flush_queued(window))
            return false;
    } while (queue_seat_requests(window, kOutputBuffer));
    return true;
}

bool drain_and_present(tiliq_window *window) {
    if (!drain(window))
        return false;
    if (!window->outbox.present_held)
        return true;
    window->outbox.present_held = false;
    queue_present(window);
    return flush_queued(window);
}

// After a pump has dispatched: its replies stay queued for the next flush
// unless a present held back meanwhile takes them along.
void send_held_present(tiliq_window *window) {
    if (window->outbox.present_held)
        drain_and_present(window);
}

void defer(tiliq_window *window) {
    window->outbox.deferred = true;
}

// A pump reads only into an empty output buffer; one that cannot read now
// owes the read, and the next present leaves the room to it.
bool may_read(tiliq_window *window) {
    window->outbox.read_owed = !drain(window);
    return !window->outbox.read_owed;
}

} // namespace tiliq_internal

using namespace tiliq_internal;

extern "C" void tiliq_present(tiliq_window *window) {
    if (!window)
        return;
    tiliq_outbox *outbox = &window->outbox;
    outbox->present_held = true;
    if (window->dispatching)
        return;
    if (outbox->read_owed) {
        outbox->read_owed = false;
        drain(window);
        return;
    }
    drain_and_present(window);
}
