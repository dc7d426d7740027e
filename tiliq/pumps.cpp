// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// The pumps: tiliq_dispatch, which waits for room to send and then for
// events, and tiliq_poll, which never waits. Both read only into an empty
// output buffer (reply room, window.h) and dispatch with the guard that
// keeps a pump called from a handler from dispatching inside it.
//
// A key's way: the socket is read here (read_ready, or libwayland's
// wl_display_dispatch), libwayland dispatches the key event to
// keyboard_listener (keyboard.cpp), and on_keyboard_key calls the program.

#include <errno.h>
#include <poll.h>

#include <wayland-client.h>

#include "window.h"

namespace tiliq_internal {

// A failed connection stays failed: libwayland keeps its error for good.
static bool connection_failed(struct wl_display *display) {
    return wl_display_get_error(display) != 0;
}

// A broken connection, a flush that failed for good, or an object
// libwayland could not create since.
bool window_failed(tiliq_window *window) {
    return connection_failed(window->display) || window->outbox.failed ||
           window->input.failed;
}

// Waits for room in the socket until what `what` names has all left; false
// once the window has failed.
bool wait_until_sent(tiliq_window *window, tiliq_send what) {
    while (!(what == tiliq_send::queued ? flush_queued(window)
                                        : drain_and_present(window))) {
        if (window_failed(window))
            return false;
        struct pollfd pfd = {};
        pfd.fd = wl_display_get_fd(window->display);
        pfd.events = POLLOUT;
        if (poll(&pfd, 1, -1) < 0 && errno != EINTR)
            return false;
    }
    return true;
}

// Dispatches through dispatch, guarded.
static int dispatch_guarded(tiliq_window *window,
                            int (*dispatch)(struct wl_display *)) {
    window->dispatching = 1;
    int result = dispatch(window->display);
    window->dispatching = 0;
    return result;
}

// Dispatches what is queued, without reading.
static int dispatch_queued(tiliq_window *window) {
    return dispatch_guarded(window, wl_display_dispatch_pending);
}

// wl_display_dispatch on a connection that failed with EAGAIN waits for room
// to flush again and again without end; a failed connection is final.
static int dispatch_blocking(struct wl_display *display) {
    if (connection_failed(display))
        return -1;
    return wl_display_dispatch(display);
}

// The pump's result, once a present held back during it has had its chance.
static int32_t finish_pump(tiliq_window *window, int result) {
    if (result >= 0)
        send_held_present(window);
    return (result < 0 || window_failed(window)) ? -1 : result;
}

// The heart of tiliq_dispatch and of creation's wait for the configure: the
// output drains first, so a present held back is shown without waiting for
// an event, and the read finds an empty output buffer.
int32_t wait_and_dispatch(tiliq_window *window) {
    if (window_failed(window) ||
        !wait_until_sent(window, tiliq_send::everything))
        return -1;
    // Everything has left: a read owed is the one that comes now.
    may_read(window);
    return finish_pump(window, dispatch_guarded(window, dispatch_blocking));
}

// One read if the connection is readable now, and its dispatch.
static int read_ready(tiliq_window *window) {
    struct wl_display *display = window->display;
    if (wl_display_prepare_read(display) != 0)
        return dispatch_queued(window) < 0 ? -1 : 1;
    // poll rather than select: an fd_set cannot hold descriptors of 1024 and
    // more, and the connection's may be one of them.
    struct pollfd pfd = {};
    pfd.fd = wl_display_get_fd(display);
    pfd.events = POLLIN;
    if (poll(&pfd, 1, 0) > 0) {
        int read_result = wl_display_read_events(display);
        int dispatch_result = dispatch_queued(window);
        return (read_result < 0 || dispatch_result < 0) ? -1 : 1;
    }
    // Nothing readable, or the check failed (a signal): give the read back.
    wl_display_cancel_read(display);
    return 0;
}

} // namespace tiliq_internal

using namespace tiliq_internal;

extern "C" int32_t tiliq_dispatch(tiliq_window *window) {
    if (!window)
        return -1;
    if (window->dispatching)
        return 0;
    return wait_and_dispatch(window);
}

extern "C" int32_t tiliq_poll(tiliq_window *window) {
    if (!window)
        return -1;
    if (window->dispatching)
        return 0;
    // A failed connection never becomes readable again by itself: without
    // this the call would report "nothing yet" for ever.
    if (window_failed(window))
        return -1;
    // Events already queued (read by another caller of the connection) are
    // dispatched first, into the buffer the drain has just emptied; their
    // replies must leave too before the read.
    if (!may_read(window) || (dispatch_queued(window) > 0 && !may_read(window)))
        return window_failed(window) ? -1 : 0;
    // Dispatching a protocol error, or a failing flush, ends the connection.
    if (window_failed(window))
        return -1;
    return finish_pump(window, read_ready(window));
}
