// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// The window library: one xdg-shell toplevel and one wl_shm buffer.
//
// The file follows a window's life: the records, creation and teardown, the
// accessors, then one frame (present, the pumps and what they send), then
// the handlers the pumps dispatch to, the keyboard's last.

#include "tiliq.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wayland-client.h>

#include "xdg-shell-client-protocol.h"

namespace {

constexpr uint32_t kBytesPerPixel = 4;
constexpr uint32_t kCompositorVersion = 4;  // wl_surface.damage_buffer
constexpr uint32_t kKeyboardCapability = 2; // WL_SEAT_CAPABILITY_KEYBOARD
constexpr uint32_t kXkbV1 = 1;              // WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1
constexpr char kName[] = "tiliq";

} // namespace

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
    // A seat waits for its bind, or the keyboard's seat for its release.
    int32_t seat_requests_waiting;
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
    int32_t should_close;
    // A present held back (see tiliq_present).
    int32_t present_pending;
    // tiliq_poll found output unsent and read nothing: the next present
    // leaves the room to the read instead of taking it.
    int32_t read_owed;
    // Set while the pumps dispatch: a pump called from a handler (the key
    // callback) returns at once instead of dispatching the next event
    // inside this one, and a present made there is held back.
    int32_t dispatching;
    // A flush failed for good (see flush_only): nothing more is queued.
    int32_t send_failed;
};

// ---- the listener tables; the handlers are at the end of the file -----------

static void on_registry_global(void *data, struct wl_registry *registry,
                               uint32_t name, const char *interface,
                               uint32_t version);
static void on_registry_global_remove(void *data, struct wl_registry *registry,
                                      uint32_t name);
static void on_wm_base_ping(void *data, struct xdg_wm_base *wm_base,
                            uint32_t serial);
static void on_xdg_surface_configure(void *data,
                                     struct xdg_surface *xdg_surface,
                                     uint32_t serial);
static void on_toplevel_configure(void *data, struct xdg_toplevel *toplevel,
                                  int32_t width, int32_t height,
                                  struct wl_array *states);
static void on_toplevel_close(void *data, struct xdg_toplevel *toplevel);
static void on_toplevel_configure_bounds(void *data,
                                         struct xdg_toplevel *toplevel,
                                         int32_t width, int32_t height);
static void on_toplevel_wm_capabilities(void *data,
                                        struct xdg_toplevel *toplevel,
                                        struct wl_array *capabilities);
static void on_seat_capabilities(void *data, struct wl_seat *proxy,
                                 uint32_t capabilities);
static void on_seat_name(void *data, struct wl_seat *seat, const char *name);
static void on_keymap(void *data, struct wl_keyboard *keyboard, uint32_t format,
                      int32_t fd, uint32_t size);
static void on_keyboard_enter(void *data, struct wl_keyboard *keyboard,
                              uint32_t serial, struct wl_surface *surface,
                              struct wl_array *keys);
static void on_keyboard_leave(void *data, struct wl_keyboard *keyboard,
                              uint32_t serial, struct wl_surface *surface);
static void on_keyboard_key(void *data, struct wl_keyboard *keyboard,
                            uint32_t serial, uint32_t time, uint32_t key,
                            uint32_t state);
static void on_keyboard_modifiers(void *data, struct wl_keyboard *keyboard,
                                  uint32_t serial, uint32_t depressed,
                                  uint32_t latched, uint32_t locked,
                                  uint32_t group);
static void on_keyboard_repeat_info(void *data, struct wl_keyboard *keyboard,
                                    int32_t rate, int32_t delay);

static const struct wl_registry_listener registry_listener = {
    on_registry_global,
    on_registry_global_remove,
};

static const struct wl_seat_listener seat_listener = {
    on_seat_capabilities,
    on_seat_name,
};

static const struct wl_keyboard_listener keyboard_listener = {
    on_keymap,       on_keyboard_enter,     on_keyboard_leave,
    on_keyboard_key, on_keyboard_modifiers, on_keyboard_repeat_info,
};

static const struct xdg_wm_base_listener wm_base_listener = {
    on_wm_base_ping,
};

static const struct xdg_surface_listener xdg_surface_listener = {
    on_xdg_surface_configure,
};

// xdg_wm_base is bound at version 1, so the toplevel is of version 1 too and
// should never receive the last two. A compositor that sends them all the
// same finds them ignored: libwayland aborts the program on an empty slot.
static const struct xdg_toplevel_listener xdg_toplevel_listener = {
    on_toplevel_configure,
    on_toplevel_close,
    on_toplevel_configure_bounds,
    on_toplevel_wm_capabilities,
};

namespace {
// libwayland's output buffer: 4096 bytes in every version (newer ones grow
// theirs from there).
constexpr size_t kOutputBuffer = 4096;
// Creation's binds (108 bytes) and its surface's requests (88).
constexpr size_t kCreationRequests = 256;
} // namespace

static const char *bind_globals(tiliq_window *window);
static const char *make_surface(tiliq_window *window);
static const char *await_configure(tiliq_window *window);
static const char *make_buffer(tiliq_window *window);
static bool create_shm_buffer(tiliq_window *window);
static bool flush_only(tiliq_window *window);
static bool wait_for_room(tiliq_window *window,
                          bool (*send)(tiliq_window *window));
static int32_t wait_and_dispatch(tiliq_window *window);
static bool queue_seat_requests(tiliq_window *window, size_t room);

// ---- creation ---------------------------------------------------------------

// The one teardown: serves tiliq_destroy and every failure of creation, so
// each step looks at its own field and the record may be half built.
static void tiliq_destroy_internal(tiliq_window *window);

// Writes why creation failed (one whole line) and releases what was built.
static tiliq_window *fail(tiliq_window *window, const char *why) {
    fputs(why, stderr);
    tiliq_destroy_internal(window);
    return nullptr;
}

// The stride, and stride * height, travel as signed 32-bit values.
static bool size_fits_protocol(uint32_t width, uint32_t height) {
    const uint64_t limit = INT32_MAX;
    uint64_t stride = static_cast<uint64_t>(width) * kBytesPerPixel;
    return stride <= limit && stride * height <= limit;
}

extern "C" tiliq_window *tiliq_create(uint32_t width, uint32_t height,
                                      tiliq_key_fn key_fn, void *user_data) {
    if (!size_fits_protocol(width, height)) {
        fprintf(stderr, "window size %ux%u too large\n", width, height);
        return nullptr;
    }
    tiliq_window *window = static_cast<tiliq_window *>(
        calloc(1, sizeof(*window)));
    if (!window) {
        perror("calloc");
        return nullptr;
    }
    window->buffer.fd = -1;
    window->surface.width = width;
    window->surface.height = height;
    window->surface.stride = width * kBytesPerPixel;
    // In place before the first event that could carry a key is read.
    window->input.key_fn = key_fn;
    window->input.user_data = user_data;

    window->display = wl_display_connect(nullptr);
    if (!window->display)
        return fail(window, "wl_display_connect failed\n");
    const char *failure = bind_globals(window);
    if (!failure)
        failure = make_surface(window);
    if (!failure)
        failure = await_configure(window);
    if (!failure)
        failure = make_buffer(window);
    return failure ? fail(window, failure) : window;
}

// Each step gives null once done, or the line that says why it failed.

static const char *bind_globals(tiliq_window *window) {
    window->registry = wl_display_get_registry(window->display);
    if (!window->registry)
        return "wl_display_get_registry failed\n";
    wl_registry_add_listener(window->registry, &registry_listener, window);
    // The registry handler only notes what is announced; the binds leave
    // from here and, for seats, from the pumps (see queue_seat_requests).
    wl_display_roundtrip(window->display);
    // What the round trip's handlers queued (pongs) leaves first: the binds
    // go into an empty output buffer (reply room, below).
    if (!wait_for_room(window, flush_only))
        return "missing globals\n";
    const tiliq_announced &found = window->announced;
    if (found.has_compositor)
        window->compositor = static_cast<struct wl_compositor *>(
            wl_registry_bind(window->registry, found.compositor,
                             &wl_compositor_interface, kCompositorVersion));
    if (found.has_shm)
        window->shm = static_cast<struct wl_shm *>(wl_registry_bind(
            window->registry, found.shm, &wl_shm_interface, 1));
    if (found.has_wm_base)
        window->wm_base = static_cast<struct xdg_wm_base *>(wl_registry_bind(
            window->registry, found.wm_base, &xdg_wm_base_interface, 1));
    if (!window->compositor || !window->shm || !window->wm_base)
        return "missing globals\n";
    xdg_wm_base_add_listener(window->wm_base, &wm_base_listener, window);
    // The seats go along, in the room that creation's own requests leave, so
    // that a keyboard offered at once is there when the window is returned.
    queue_seat_requests(window, kOutputBuffer - kCreationRequests);
    return nullptr;
}

static const char *make_surface(tiliq_window *window) {
    tiliq_surface *surface = &window->surface;
    surface->wl_surface = wl_compositor_create_surface(window->compositor);
    if (!surface->wl_surface)
        return "wl_compositor_create_surface failed\n";
    surface->xdg_surface = xdg_wm_base_get_xdg_surface(window->wm_base,
                                                       surface->wl_surface);
    if (!surface->xdg_surface)
        return "xdg_wm_base_get_xdg_surface failed\n";
    xdg_surface_add_listener(surface->xdg_surface, &xdg_surface_listener,
                             window);
    surface->xdg_toplevel = xdg_surface_get_toplevel(surface->xdg_surface);
    if (!surface->xdg_toplevel)
        return "xdg_surface_get_toplevel failed\n";
    xdg_toplevel_add_listener(surface->xdg_toplevel, &xdg_toplevel_listener,
                              window);
    xdg_toplevel_set_title(surface->xdg_toplevel, kName);
    xdg_toplevel_set_app_id(surface->xdg_toplevel, kName);
    return nullptr;
}

static const char *await_configure(tiliq_window *window) {
    // A commit with no buffer asks the compositor for the first configure;
    // no buffer may be attached before that configure is acknowledged.
    wl_surface_commit(window->surface.wl_surface);
    while (!window->surface.configured)
        if (wait_and_dispatch(window) < 0)
            break;
    // A seat bound or a keyboard asked for by now that could not be set up
    // would leave a window whose keys never arrive.
    if (window->input.failed)
        return "keyboard set-up failed\n";
    if (!window->surface.configured)
        return "dispatch failed waiting for configure\n";
    return nullptr;
}

static const char *make_buffer(tiliq_window *window) {
    // libwayland reports a request it could not send (create_pool's
    // descriptor cannot be duplicated when none is left) only by failing the
    // connection: such a buffer never reaches the compositor.
    if (!create_shm_buffer(window) ||
        wl_display_get_error(window->display) != 0)
        return "create_shm_buffer failed\n";
    // The buffer's requests leave with the next flush.
    return nullptr;
}

// Sets the file's length. A file-size limit below it makes ftruncate raise
// SIGXFSZ, whose default action ends the process without a word: the signal
// is held back around the call and the one it raised is taken before the
// caller's mask returns, so that the limit shows as the call's EFBIG. A
// SIGXFSZ the program already had pending is left to it.
static int truncate_without_signal(int fd, off_t size) {
    sigset_t xfsz, saved, pending;
    sigemptyset(&xfsz);
    sigaddset(&xfsz, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &xfsz, &saved);
    const bool was_pending = sigpending(&pending) == 0 &&
                             sigismember(&pending, SIGXFSZ) == 1;
    const int result = ftruncate(fd, size);
    const int error = errno;
    if (result < 0 && error == EFBIG && !was_pending) {
        const struct timespec now = {0, 0};
        while (sigtimedwait(&xfsz, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    errno = error;
    return result;
}

static bool create_shm_buffer(tiliq_window *window) {
    tiliq_buffer *buffer = &window->buffer;
    const tiliq_surface *surface = &window->surface;
    buffer->size = static_cast<uint64_t>(surface->stride) *
                   static_cast<uint64_t>(surface->height);

    buffer->fd = memfd_create("tiliq-shm", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (buffer->fd < 0) {
        perror("memfd_create");
        return false;
    }
    if (truncate_without_signal(buffer->fd, static_cast<off_t>(buffer->size)) <
        0) {
        perror("ftruncate");
        return false;
    }
    // The compositor gets the file read-write: shrunk under our mapping, it
    // would make the program's next pixel write fault (SIGBUS). Sealed, the
    // file keeps its length whatever the compositor does. A kernel that
    // refuses the seals leaves the buffer as exposed as an unsealed one,
    // which still works with every compositor that leaves it alone.
    fcntl(buffer->fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL);
    void *data = mmap(nullptr, buffer->size, PROT_READ | PROT_WRITE, MAP_SHARED,
                      buffer->fd, 0);
    if (data == MAP_FAILED) {
        perror("mmap");
        return false;
    }
    buffer->data = static_cast<uint8_t *>(data);

    // tiliq_create has checked that size and stride fit the protocol's int32.
    struct wl_shm_pool *pool = wl_shm_create_pool(
        window->shm, buffer->fd, static_cast<int32_t>(buffer->size));
    if (!pool) {
        fputs("wl_shm_create_pool failed\n", stderr);
        return false;
    }
    struct wl_buffer *wl_buffer = wl_shm_pool_create_buffer(
        pool, 0, static_cast<int32_t>(surface->width),
        static_cast<int32_t>(surface->height),
        static_cast<int32_t>(surface->stride), WL_SHM_FORMAT_XRGB8888);
    // The compositor keeps the memory alive for the buffer.
    wl_shm_pool_destroy(pool);
    if (!wl_buffer) {
        fputs("wl_shm_pool_create_buffer failed\n", stderr);
        return false;
    }
    buffer->wl_buffer = wl_buffer;
    return true;
}

// ---- teardown ---------------------------------------------------------------

// With its destructor request `opcode` when send is true, else on the client
// side only.
static void destroy_proxy(void *object, uint32_t opcode, bool send) {
    struct wl_proxy *proxy = static_cast<struct wl_proxy *>(object);
    if (!proxy)
        return;
    if (send)
        wl_proxy_marshal_flags(proxy, opcode, nullptr,
                               wl_proxy_get_version(proxy),
                               WL_MARSHAL_FLAG_DESTROY);
    else
        wl_proxy_destroy(proxy);
}

static void tiliq_destroy_internal(tiliq_window *window) {
    if (!window)
        return;
    tiliq_input *input = &window->input;
    destroy_proxy(input->keyboard, 0, false);
    destroy_proxy(input->seat, 0, false);
    for (size_t i = 0; i < input->seat_count; ++i)
        if (input->seats[i].proxy != input->seat)
            destroy_proxy(input->seats[i].proxy, 0, false);
    free(input->seats);

    // The shell objects' destructor requests are queued only into an output
    // buffer that has room for them: on top of output a full socket holds
    // back, libwayland would fail the connection and print. Either way the
    // compositor releases what we held when we disconnect.
    const bool send = window->display && wl_display_flush(window->display) >= 0;
    tiliq_buffer *buffer = &window->buffer;
    destroy_proxy(buffer->wl_buffer, WL_BUFFER_DESTROY, send);
    if (buffer->data && buffer->size != 0)
        munmap(buffer->data, buffer->size);
    if (buffer->fd >= 0)
        close(buffer->fd);

    tiliq_surface *surface = &window->surface;
    destroy_proxy(surface->xdg_toplevel, XDG_TOPLEVEL_DESTROY, send);
    destroy_proxy(surface->xdg_surface, XDG_SURFACE_DESTROY, send);
    destroy_proxy(surface->wl_surface, WL_SURFACE_DESTROY, send);
    destroy_proxy(window->wm_base, XDG_WM_BASE_DESTROY, send);
    destroy_proxy(window->compositor, 0, false);
    destroy_proxy(window->shm, 0, false);
    destroy_proxy(window->registry, 0, false);
    if (window->display)
        wl_display_disconnect(window->display);
    free(window);
}

extern "C" void tiliq_destroy(tiliq_window *window) {
    tiliq_destroy_internal(window);
}

// ---- accessors --------------------------------------------------------------

extern "C" uint32_t tiliq_get_width(const tiliq_window *window) {
    return window ? window->surface.width : 0;
}

extern "C" uint32_t tiliq_get_height(const tiliq_window *window) {
    return window ? window->surface.height : 0;
}

extern "C" uint32_t tiliq_get_stride(const tiliq_window *window) {
    return window ? window->surface.stride : 0;
}

extern "C" uint8_t *tiliq_get_pixels(const tiliq_window *window) {
    return window ? window->buffer.data : nullptr;
}

extern "C" void tiliq_request_close(tiliq_window *window) {
    if (window)
        window->should_close = 1;
}

extern "C" int32_t tiliq_should_close(const tiliq_window *window) {
    return window ? window->should_close : 0;
}

// ---- one frame: present -----------------------------------------------------
//
// Reply room. libwayland queues requests in an output buffer of 4096 bytes
// (the least any version has) and fails the connection, printing, when a
// request does not fit while a full socket holds earlier output back. So
// nothing is ever queued on top of unsent output, and a pump reads only
// once all output has left. One read then brings at most 4096 bytes of
// events (the input buffer is as large), and a handler replies at once
// only where its reply is no longer than its event:
//
//   event (bytes)                        reply at once (bytes)
//   xdg_wm_base.ping (12)                xdg_wm_base.pong (12)
//   xdg_surface.configure (12)           xdg_surface.ack_configure (12)
//   wl_seat.capabilities (12)            wl_seat.get_keyboard (12)
//   wl_registry.global_remove (12)       wl_seat.release (8)
//
// so the replies to one read fit into the buffer it found empty. What is
// longer waits until the output has drained and goes into the empty buffer
// a buffer's worth at a time: a seat bind (32 bytes for a global of 28, see
// queue_seat_requests), the keyboard's release and the next keyboard when
// its seat goes (28 bytes for a removal of 12), and a present made by the
// key callback (52 bytes for a key of 24), which is held back like any other.

// attach (20 bytes), damage_buffer (24), commit (8).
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

// Sends what is queued without waiting; false while some of it is unsent.
// A flush that fails otherwise than for a full socket is final, and noted:
// libwayland keeps no error for a compositor that closed its end (EPIPE),
// and requests queued on top of the output it can never send would make it
// print once its buffer is full.
static bool flush_only(tiliq_window *window) {
    if (wl_display_flush(window->display) >= 0)
        return true;
    if (errno != EAGAIN)
        window->send_failed = 1;
    return false;
}

// Sends what is queued without waiting, then the requests that were waiting
// for an empty output buffer. False while output is unsent.
static bool send_queued(tiliq_window *window) {
    do {
        if (!flush_only(window))
            return false;
    } while (queue_seat_requests(window, kOutputBuffer));
    return true;
}

// send_queued, then the present held back.
static bool send_all(tiliq_window *window) {
    if (!send_queued(window))
        return false;
    if (!window->present_pending)
        return true;
    window->present_pending = 0;
    queue_present(window);
    return flush_only(window);
}

// Never waits. The present is held back while output from before is still
// unsent, while a pump dispatches (a present from the key callback), and
// once after a tiliq_poll that could not read, so that the next poll finds
// the room a present would have taken. One buffer whose pixels the
// compositor reads when it composites: the present held back shows what was
// drawn last when it leaves, so nothing is lost by sending one commit for
// any number of presents. It leaves as soon as the output has drained, from
// whichever call comes next: tiliq_present, tiliq_poll, or tiliq_dispatch,
// which waits for that before it waits for events.
extern "C" void tiliq_present(tiliq_window *window) {
    if (!window)
        return;
    window->present_pending = 1;
    if (window->dispatching)
        return;
    if (window->read_owed) {
        window->read_owed = 0;
        send_queued(window);
        return;
    }
    send_all(window);
}

// ---- one frame: the pumps ---------------------------------------------------

// A failed connection stays failed: libwayland keeps its error for good.
static bool connection_failed(struct wl_display *display) {
    return wl_display_get_error(display) != 0;
}

// A broken connection, or an object libwayland could not create since.
static bool window_failed(tiliq_window *window) {
    return connection_failed(window->display) || window->send_failed ||
           window->input.failed;
}

// Dispatches through dispatch, with the guard that keeps a pump called from
// a handler from dispatching inside it.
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
    if (result >= 0 && window->present_pending)
        send_all(window);
    return (result < 0 || window_failed(window)) ? -1 : result;
}

// Sends through send, waiting for room in the socket until it has all left.
static bool wait_for_room(tiliq_window *window,
                          bool (*send)(tiliq_window *window)) {
    while (!send(window)) {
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

// The heart of tiliq_dispatch and of creation's wait for the configure: the
// output drains first, so a present held back is shown without waiting for
// an event, and the read finds an empty output buffer.
static int32_t wait_and_dispatch(tiliq_window *window) {
    if (window_failed(window) || !wait_for_room(window, send_all))
        return -1;
    int result = dispatch_guarded(window, dispatch_blocking);
    window->read_owed = 0;
    return finish_pump(window, result);
}

extern "C" int32_t tiliq_dispatch(tiliq_window *window) {
    if (!window)
        return -1;
    if (window->dispatching)
        return 0;
    return wait_and_dispatch(window);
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

extern "C" int32_t tiliq_poll(tiliq_window *window) {
    if (!window)
        return -1;
    if (window->dispatching)
        return 0;
    // A failed connection never becomes readable again by itself: without
    // this the call would report "nothing yet" for ever.
    if (window_failed(window))
        return -1;
    // Nothing is read while output is unsent (reply room, above). Events
    // already queued (read by another caller of the connection) are
    // dispatched first, into the buffer the flush has just emptied.
    if (!send_queued(window) ||
        (dispatch_queued(window) > 0 && !send_queued(window))) {
        window->read_owed = 1;
        return window_failed(window) ? -1 : 0;
    }
    // Dispatching a protocol error, or a failing flush, ends the connection.
    if (window_failed(window))
        return -1;
    window->read_owed = 0;
    return finish_pump(window, read_ready(window));
}

// ---- the handlers: globals and seats ----------------------------------------

static tiliq_seat *find_seat(tiliq_input *input, struct wl_seat *proxy) {
    for (size_t i = 0; i < input->seat_count; ++i)
        if (input->seats[i].proxy == proxy)
            return &input->seats[i];
    return nullptr;
}

static void forget_seat(tiliq_input *input, tiliq_seat *seat) {
    *seat = input->seats[--input->seat_count];
}

static void note_seat(tiliq_input *input, uint32_t name, uint32_t version) {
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
    input->seat_requests_waiting = 1;
}

// Only notes what is announced: creation binds the globals it needs, and a
// seat's bind is longer than its announcement (reply room, above).
static void on_registry_global(void *data, struct wl_registry *, uint32_t name,
                               const char *interface, uint32_t version) {
    tiliq_window *window = static_cast<tiliq_window *>(data);
    tiliq_announced *found = &window->announced;
    // A second announcement of a global already found is ignored rather
    // than bound over the first, which would leak it. Below version 4 the
    // surface has no damage_buffer, which every present needs: such a
    // compositor counts as missing.
    if (strcmp(interface, wl_compositor_interface.name) == 0) {
        if (!found->has_compositor && version >= kCompositorVersion) {
            found->compositor = name;
            found->has_compositor = true;
        }
    } else if (strcmp(interface, wl_shm_interface.name) == 0) {
        if (!found->has_shm) {
            found->shm = name;
            found->has_shm = true;
        }
    } else if (strcmp(interface, xdg_wm_base_interface.name) == 0) {
        if (!found->has_wm_base) {
            found->wm_base = name;
            found->has_wm_base = true;
        }
    } else if (strcmp(interface, wl_seat_interface.name) == 0) {
        note_seat(&window->input, name, version);
    }
}

// A bound seat whose global is withdrawn is released (8 bytes for an event
// of 12); the keyboard's own seat waits for queue_seat_requests, which also
// takes the next keyboard. Removals of the other globals change nothing.
static void on_registry_global_remove(void *data, struct wl_registry *,
                                      uint32_t name) {
    tiliq_input *input = &static_cast<tiliq_window *>(data)->input;
    for (size_t i = 0; i < input->seat_count; ++i) {
        tiliq_seat *seat = &input->seats[i];
        if (seat->name != name || seat->removed)
            continue;
        if (seat->proxy && seat->proxy == input->seat) {
            seat->removed = true;
            input->seat_requests_waiting = 1;
            return;
        }
        if (seat->proxy)
            destroy_proxy(seat->proxy, WL_SEAT_RELEASE,
                          seat->version >= WL_SEAT_RELEASE_SINCE_VERSION);
        forget_seat(input, seat);
        return;
    }
}

static void take_keyboard(tiliq_input *input, struct wl_seat *seat) {
    input->seat = seat;
    input->keyboard = wl_seat_get_keyboard(seat);
    if (input->keyboard)
        wl_keyboard_add_listener(input->keyboard, &keyboard_listener, input);
    else
        input->failed = 1;
}

// The keyboard's seat was withdrawn: release both, and take the keyboard
// of the next seat that offers one.
static void replace_keyboard(tiliq_input *input, tiliq_seat *gone) {
    if (input->keyboard)
        destroy_proxy(input->keyboard, WL_KEYBOARD_RELEASE,
                      wl_keyboard_get_version(input->keyboard) >=
                          WL_KEYBOARD_RELEASE_SINCE_VERSION);
    destroy_proxy(gone->proxy, WL_SEAT_RELEASE,
                  gone->version >= WL_SEAT_RELEASE_SINCE_VERSION);
    input->keyboard = nullptr;
    input->seat = nullptr;
    forget_seat(input, gone);
    for (size_t i = 0; i < input->seat_count; ++i) {
        tiliq_seat *next = &input->seats[i];
        if (next->proxy && next->offers_keyboard && !next->removed) {
            take_keyboard(input, next->proxy);
            return;
        }
    }
}

namespace {
constexpr size_t kKeyboardChange = 28; // two releases and a get_keyboard
constexpr size_t kSeatBind = 32;       // wl_registry.bind of a wl_seat
} // namespace

// Queues what waited for an empty output buffer, at most `room` bytes of it:
// the keyboard's change after its seat went, then the seats' binds. Runs
// only just after a flush has sent everything; true when it queued any.
static bool queue_seat_requests(tiliq_window *window, size_t room) {
    tiliq_input *input = &window->input;
    if (!input->seat_requests_waiting)
        return false;
    bool queued = false;
    for (size_t i = 0; i < input->seat_count; ++i)
        if (input->seats[i].removed) {
            replace_keyboard(input, &input->seats[i]);
            room -= kKeyboardChange;
            queued = true;
            break;
        }
    for (size_t i = 0; i < input->seat_count && room >= kSeatBind;) {
        tiliq_seat *seat = &input->seats[i];
        if (seat->proxy) {
            ++i;
            continue;
        }
        seat->proxy = static_cast<struct wl_seat *>(wl_registry_bind(
            window->registry, seat->name, &wl_seat_interface, seat->version));
        room -= kSeatBind;
        queued = true;
        if (!seat->proxy) {
            input->failed = 1;
            forget_seat(input, seat);
            continue;
        }
        wl_seat_add_listener(seat->proxy, &seat_listener, input);
        ++i;
    }
    // Out of room, more may wait: the next call looks again.
    input->seat_requests_waiting = room < kSeatBind;
    return queued;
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

// ---- the handlers: the shell ------------------------------------------------

static void on_wm_base_ping(void *, struct xdg_wm_base *wm_base,
                            uint32_t serial) {
    xdg_wm_base_pong(wm_base, serial);
}

static void on_xdg_surface_configure(void *data,
                                     struct xdg_surface *xdg_surface,
                                     uint32_t serial) {
    tiliq_window *window = static_cast<tiliq_window *>(data);
    xdg_surface_ack_configure(xdg_surface, serial);
    window->surface.configured = 1;
}

// The window keeps the size it was created with, whatever is suggested.
static void on_toplevel_configure(void *, struct xdg_toplevel *, int32_t,
                                  int32_t, struct wl_array *) {}

static void on_toplevel_close(void *data, struct xdg_toplevel *) {
    static_cast<tiliq_window *>(data)->should_close = 1;
}

static void on_toplevel_configure_bounds(void *, struct xdg_toplevel *, int32_t,
                                         int32_t) {}

static void on_toplevel_wm_capabilities(void *, struct xdg_toplevel *,
                                        struct wl_array *) {}

// ---- the handlers: the keyboard ---------------------------------------------

// Large enough that a keymap of ordinary size takes a handful of reads.
constexpr size_t kKeymapChunk = 4096;
// Compositors send keymaps well under this; past it a pump would spend its
// time reading whatever the compositor announced (4 GiB of a sparse file).
constexpr uint32_t kKeymapLimit = 1u << 20;

// Reads and drops up to `wanted` bytes through read_some, which must never
// wait, stopping at the first result that is not positive.
template <class ReadSome>
static void drop_bytes(uint32_t wanted, ReadSome read_some) {
    char scratch[kKeymapChunk];
    uint32_t got = 0;
    while (got < wanted) {
        const uint32_t missing = wanted - got;
        const size_t ask = missing < sizeof(scratch) ? missing
                                                     : sizeof(scratch);
        const ssize_t n = read_some(scratch, ask);
        if (n <= 0)
            return;
        got += static_cast<uint32_t>(n);
    }
}

// The descriptor is the compositor's choice, and so are its kind and flags,
// which it shares with us: only reads that cannot wait are made. A regular
// file (a memfd, or a file on any filesystem) is not read at all: reading
// drains nothing from it, a read on a network or FUSE filesystem can wait
// without bound, and it would move the file offset that the compositor
// shares with every client it sent the same descriptor to. A socket is read
// with MSG_DONTWAIT, whatever its receive low-water mark; a pipe or FIFO
// through a non-blocking descriptor of its own, since its flags are the
// compositor's too (and a check for readiness before a blocking read loses
// a race with any other reader). Anything else (a device, a directory) is
// not read either.
static void drop_keymap(int fd, uint32_t wanted) {
    struct stat st;
    if (fstat(fd, &st) != 0)
        return;
    if (S_ISSOCK(st.st_mode)) {
        drop_bytes(wanted, [fd](char *p, size_t n) {
            return recv(fd, p, n, MSG_DONTWAIT);
        });
    } else if (S_ISFIFO(st.st_mode)) {
        char path[32];
        snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
        const int own = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (own < 0)
            return;
        drop_bytes(wanted,
                   [own](char *p, size_t n) { return read(own, p, n); });
        close(own);
    }
}

static void on_keymap(void *, struct wl_keyboard *, uint32_t format, int32_t fd,
                      uint32_t size) {
    // The keymap is not interpreted, but a stream is drained so that a
    // compositor writing it into a pipe is not left waiting on us. The
    // announced size is the compositor's word, so it bounds the reading but
    // never an allocation.
    if (format == kXkbV1)
        drop_keymap(fd, size < kKeymapLimit ? size : kKeymapLimit);
    close(fd);
}

static void on_keyboard_enter(void *, struct wl_keyboard *, uint32_t,
                              struct wl_surface *, struct wl_array *) {}

static void on_keyboard_leave(void *, struct wl_keyboard *, uint32_t,
                              struct wl_surface *) {}

static void on_keyboard_key(void *data, struct wl_keyboard *, uint32_t,
                            uint32_t, uint32_t key, uint32_t state) {
    tiliq_input *input = static_cast<tiliq_input *>(data);
    if (input->key_fn)
        input->key_fn(input->user_data, key, state);
}

static void on_keyboard_modifiers(void *, struct wl_keyboard *, uint32_t,
                                  uint32_t, uint32_t, uint32_t, uint32_t) {}

static void on_keyboard_repeat_info(void *, struct wl_keyboard *, int32_t,
                                    int32_t) {}
