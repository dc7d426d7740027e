// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// The window library's own header: the window record, the rule of what is
// sent and when, and what each file gives the others. Not installed.
//
//   window.cpp    the window's life: creation, the globals, teardown, the
//                 accessors and the close flag
//   shell.cpp     the surface, its toplevel role and the shell's events
//   buffer.cpp    the shared-memory pixel buffer
//   outbox.cpp    what is sent and when: present, drain, defer, may_read
//   pumps.cpp     tiliq_dispatch and tiliq_poll, and the waits
//   seats.cpp     the seats, and which one gives the keyboard
//   keyboard.cpp  the keyboard's events: keymaps dropped, keys forwarded
#ifndef TILIQ_WINDOW_H
#define TILIQ_WINDOW_H

#include <stddef.h>
#include <stdint.h>

#include "tiliq.h"

struct wl_buffer;
struct wl_compositor;
struct wl_display;
struct wl_keyboard;
struct wl_registry;
struct wl_seat;
struct wl_shm;
struct wl_surface;
struct xdg_surface;
struct xdg_toplevel;
struct xdg_wm_base;

// ---- the record -------------------------------------------------------------

struct tiliq_buffer {
    int fd;
    uint64_t size;
    uint8_t *data;
    struct wl_buffer *wl_buffer;
};

struct tiliq_surface {
    struct wl_surface *wl_surface;
    struct xdg_surface *xdg_surface;
    struct xdg_toplevel *xdg_toplevel;
    uint32_t width;
    uint32_t height;
    uint32_t stride;
    int32_t configured;
};

// A wl_seat global the compositor announced and has not withdrawn.
struct tiliq_seat {
    uint32_t name;         // the global's name in the registry
    uint32_t version;      // the version it is (or will be) bound at
    struct wl_seat *proxy; // null until the bind has been sent
    bool offers_keyboard;  // its latest capabilities had the keyboard
    bool removed;          // withdrawn while it held the keyboard
};

struct tiliq_input {
    struct wl_seat *seat; // the seat that supplied the keyboard
    struct wl_keyboard *keyboard;
    tiliq_key_fn key_fn;
    void *user_data;
    tiliq_seat *seats; // every seat announced and not yet withdrawn
    size_t seat_count;
    size_t seat_room;
    // A seat or the keyboard could not be set up (libwayland had no memory
    // for the object, or we none to remember it): keys could be lost
    // without a word, so creation fails and the pumps report it as a
    // broken connection.
    int32_t failed;
};

// The globals creation needs, by their registry names, until it binds them.
struct tiliq_announced {
    uint32_t compositor, shm, wm_base;
    bool has_compositor, has_shm, has_wm_base;
};

// What waits to be sent (outbox.cpp has the rule).
struct tiliq_outbox {
    bool present_held; // a present waits for the output to drain
    bool read_owed;    // a poll found output unsent and read nothing
    bool deferred;     // seat requests wait for an empty output buffer
    bool failed;       // a flush failed for good: nothing more is queued
};

struct tiliq_window {
    struct wl_display *display;
    struct wl_registry *registry;
    struct wl_compositor *compositor;
    struct wl_shm *shm;
    struct xdg_wm_base *wm_base;
    tiliq_buffer buffer;
    tiliq_surface surface;
    tiliq_input input;
    tiliq_announced announced;
    tiliq_outbox outbox;
    int32_t should_close;
    // Set while the pumps dispatch: a pump called from a handler (the key
    // callback) returns at once instead of dispatching the next event
    // inside this one, and a present made there is held back.
    int32_t dispatching;
};

// What the files share lives in this namespace, hidden: the shared library
// exports only the eleven functions, and the static one makes these names
// local (CMakeLists.txt), so that no program's own names can meet them.
#pragma GCC visibility push(hidden)
namespace tiliq_internal {

// ---- reply room: the byte sizes of what is sent -----------------------------
//
// libwayland queues requests in an output buffer of 4096 bytes (the least
// any version has) and fails the connection, printing, when a request does
// not fit while a full socket holds earlier output back. So nothing is ever
// queued on top of unsent output, and a pump reads only once all output has
// left. One read then brings at most 4096 bytes of events (the input buffer
// is as large), and a handler replies at once only where its reply is no
// longer than its event:
//
//   event (bytes)                        reply at once (bytes)
//   xdg_wm_base.ping (12)                xdg_wm_base.pong (12)
//   xdg_surface.configure (12)           xdg_surface.ack_configure (12)
//   wl_seat.capabilities (12)            wl_seat.get_keyboard (12)
//   wl_registry.global_remove (12)       wl_seat.release (8)
//
// so the replies to one read fit into the buffer it found empty. What is
// longer is deferred until the output has drained and goes into the empty
// buffer, a buffer's worth at a time:

constexpr size_t kOutputBuffer = 4096;
// A seat's bind, for an announcement (wl_registry.global) of 28 bytes.
constexpr size_t kSeatBind = 32;
// The keyboard's release, its seat's release and the next get_keyboard, for
// a removal of 12 bytes.
constexpr size_t kKeyboardChange = 28;
// attach (20), damage_buffer (24) and commit (8); from the key callback,
// for a key of 24 bytes, so it is held back like any other present.
constexpr size_t kPresent = 52;
// Creation's binds (108 bytes) and its surface's requests (88), with room
// to spare; the seats' binds share the rest of the first buffer.
constexpr size_t kCreationRequests = 256;
static_assert(kPresent <= kOutputBuffer && kCreationRequests < kOutputBuffer,
              "each deferred request fits an empty output buffer");

// ---- why creation failed ----------------------------------------------------

// A step of creation gives its reason, and tiliq_create alone prints it:
// first `detail`, a system call's name printed with the text of `error` as
// perror prints it (or, with an `error` of 0, a whole line of its own),
// then the step's own `line`. Either may be null; both null: the step
// worked.
struct tiliq_reason {
    const char *detail;
    int error;
    const char *line;
    bool failed() const { return detail || line; }
};

constexpr tiliq_reason kDone = {nullptr, 0, nullptr};
constexpr tiliq_reason because(const char *line) {
    return {nullptr, 0, line};
}
// The step failed in the system call `call`, with the current errno.
tiliq_reason failed_call(const char *call, const char *line);

// ---- what the files give each other -----------------------------------------

// window.cpp. With its destructor request `opcode` when send is true, else
// on the client side only.
void destroy_proxy(void *object, uint32_t opcode, bool send);

// shell.cpp
tiliq_reason make_surface(tiliq_window *window);

// buffer.cpp
tiliq_reason make_buffer(tiliq_window *window);

// outbox.cpp
bool flush_queued(tiliq_window *window);
bool drain(tiliq_window *window);
bool drain_and_present(tiliq_window *window);
void send_held_present(tiliq_window *window);
void defer(tiliq_window *window);
bool may_read(tiliq_window *window);

// pumps.cpp
bool window_failed(tiliq_window *window);
// What a wait sends: what is queued (creation, before its binds), or that,
// the deferred requests and a present held back.
enum class tiliq_send { queued, everything };
bool wait_until_sent(tiliq_window *window, tiliq_send what);
int32_t wait_and_dispatch(tiliq_window *window);

// seats.cpp
void note_seat(tiliq_window *window, uint32_t name, uint32_t version);
void withdraw_seat(tiliq_window *window, uint32_t name);
bool queue_seat_requests(tiliq_window *window, size_t room);
void release_seats(tiliq_input *input);

// keyboard.cpp
void take_keyboard(tiliq_input *input, struct wl_seat *seat);

} // namespace tiliq_internal
#pragma GCC visibility pop

#endif
