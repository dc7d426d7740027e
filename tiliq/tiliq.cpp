// The window library: one xdg-shell toplevel and one wl_shm buffer.
#include "tiliq.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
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
    struct wl_shm *shm; // borrowed from tiliq_window::shm
    struct wl_buffer *wl_buffer;
};

struct tiliq_surface {
    struct wl_compositor *compositor; // borrowed from tiliq_window::compositor
    struct wl_surface *wl_surface;
    struct xdg_surface *xdg_surface;
    struct xdg_toplevel *xdg_toplevel;
    uint32_t width;
    uint32_t height;
    uint32_t bytes_per_pixel;
    uint32_t stride;
    int32_t configured;
};

struct tiliq_input {
    struct wl_seat *seat; // the seat that supplied the keyboard
    struct wl_keyboard *keyboard;
    tiliq_key_fn key_fn;
    void *user_data;
    // Every seat bound, the keyboard's included, so that seats which never
    // supplied the keyboard are released too.
    struct wl_seat **bound_seats;
    size_t bound_seat_count;
    // A seat or the keyboard could not be set up (libwayland had no memory
    // for the object, or we none to remember it): keys could be lost
    // without a word, so creation fails and the pumps report it as a
    // broken connection.
    int32_t failed;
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
    int32_t should_close;
    // A present held back while a full socket keeps earlier output unsent;
    // it leaves, showing the pixels as they are then, once that has drained.
    int32_t present_pending;
    // Set while the pumps dispatch: a pump called from a handler (the key
    // callback) returns at once instead of dispatching the next event
    // inside this one.
    int32_t dispatching;
};

// ---- keyboard ------------------------------------------------------------

// Large enough that a keymap of ordinary size takes a handful of reads.
constexpr size_t kKeymapChunk = 4096;
// Compositors send keymaps well under this; past it a pump would spend its
// time reading whatever the compositor announced (4 GiB of a sparse file).
constexpr uint32_t kKeymapLimit = 1u << 20;

static void on_keymap(void *, struct wl_keyboard *, uint32_t format, int32_t fd,
                      uint32_t size) {
    // The keymap is not interpreted, but it is consumed so that the
    // compositor's side of the file is never left half read by us. Only what
    // is ready is taken: a pipe whose writer stays open must not stall the
    // pump that is dispatching, and the announced size is the compositor's
    // word, so it bounds the reading but never an allocation.
    if (format == kXkbV1) {
        char scratch[kKeymapChunk];
        const uint32_t wanted = size < kKeymapLimit ? size : kKeymapLimit;
        uint32_t got = 0;
        while (got < wanted) {
            struct pollfd pfd = {};
            pfd.fd = fd;
            pfd.events = POLLIN;
            if (poll(&pfd, 1, 0) <= 0 || !(pfd.revents & POLLIN))
                break;
            const uint32_t missing = wanted - got;
            const size_t ask = missing < sizeof(scratch) ? missing
                                                         : sizeof(scratch);
            ssize_t n = read(fd, scratch, ask);
            if (n <= 0)
                break;
            got += static_cast<uint32_t>(n);
        }
    }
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

static const struct wl_keyboard_listener keyboard_listener = {
    on_keymap,       on_keyboard_enter,     on_keyboard_leave,
    on_keyboard_key, on_keyboard_modifiers, on_keyboard_repeat_info,
};

static void on_seat_capabilities(void *data, struct wl_seat *seat,
                                 uint32_t capabilities) {
    tiliq_input *input = static_cast<tiliq_input *>(data);
    // One keyboard per window, taken from the first seat that offers one and
    // kept even when that seat later reports losing it.
    if (!(capabilities & kKeyboardCapability) || input->keyboard)
        return;
    input->seat = seat;
    input->keyboard = wl_seat_get_keyboard(seat);
    if (input->keyboard)
        wl_keyboard_add_listener(input->keyboard, &keyboard_listener, input);
    else
        input->failed = 1;
}

static void on_seat_name(void *, struct wl_seat *, const char *) {}

static const struct wl_seat_listener seat_listener = {
    on_seat_capabilities,
    on_seat_name,
};

// ---- shell handshake -----------------------------------------------------

static void on_wm_base_ping(void *, struct xdg_wm_base *wm_base,
                            uint32_t serial) {
    xdg_wm_base_pong(wm_base, serial);
}

static const struct xdg_wm_base_listener wm_base_listener = {
    on_wm_base_ping,
};

static void on_xdg_surface_configure(void *data,
                                     struct xdg_surface *xdg_surface,
                                     uint32_t serial) {
    tiliq_window *window = static_cast<tiliq_window *>(data);
    xdg_surface_ack_configure(xdg_surface, serial);
    window->surface.configured = 1;
}

static const struct xdg_surface_listener xdg_surface_listener = {
    on_xdg_surface_configure,
};

// The window keeps the size it was created with, whatever is suggested.
static void on_toplevel_configure(void *, struct xdg_toplevel *, int32_t,
                                  int32_t, struct wl_array *) {}

static void on_toplevel_close(void *data, struct xdg_toplevel *) {
    static_cast<tiliq_window *>(data)->should_close = 1;
}

// xdg_wm_base is bound at version 1, so the toplevel is of version 1 too and
// never receives the last two.
static const struct xdg_toplevel_listener xdg_toplevel_listener = {
    on_toplevel_configure,
    on_toplevel_close,
    nullptr,
    nullptr,
};

// ---- globals -------------------------------------------------------------

static void remember_seat(tiliq_input *input, struct wl_seat *seat) {
    size_t count = input->bound_seat_count + 1;
    // The array holds seat pointers: its element is a pointer by design.
    // NOLINTNEXTLINE(bugprone-sizeof-expression)
    const size_t bytes = count * sizeof(*input->bound_seats);
    void *grown = realloc(input->bound_seats, bytes);
    if (!grown) {
        // Without room to remember it the seat could never be released.
        wl_seat_destroy(seat);
        input->failed = 1;
        return;
    }
    input->bound_seats = static_cast<struct wl_seat **>(grown);
    input->bound_seats[input->bound_seat_count] = seat;
    input->bound_seat_count = count;
    wl_seat_add_listener(seat, &seat_listener, input);
}

static void on_registry_global(void *data, struct wl_registry *registry,
                               uint32_t name, const char *interface,
                               uint32_t version) {
    tiliq_window *window = static_cast<tiliq_window *>(data);
    // A second announcement of a global already bound is ignored rather than
    // bound over the first, which would leak it.
    if (strcmp(interface, wl_compositor_interface.name) == 0) {
        // Below version 4 the surface has no damage_buffer, which every
        // present needs: such a compositor counts as missing.
        if (window->compositor || version < kCompositorVersion)
            return;
        window->compositor = static_cast<struct wl_compositor *>(
            wl_registry_bind(registry, name, &wl_compositor_interface,
                             kCompositorVersion));
    } else if (strcmp(interface, wl_shm_interface.name) == 0) {
        if (window->shm)
            return;
        window->shm = static_cast<struct wl_shm *>(
            wl_registry_bind(registry, name, &wl_shm_interface, 1));
        window->buffer.shm = window->shm;
    } else if (strcmp(interface, xdg_wm_base_interface.name) == 0) {
        if (window->wm_base)
            return;
        window->wm_base = static_cast<struct xdg_wm_base *>(
            wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
        if (window->wm_base)
            xdg_wm_base_add_listener(window->wm_base, &wm_base_listener,
                                     window);
    } else if (strcmp(interface, wl_seat_interface.name) == 0) {
        // Never above what the linked libwayland knows: an event it has no
        // description for would kill the connection.
        uint32_t bind_version =
            version < static_cast<uint32_t>(wl_seat_interface.version)
                ? version
                : static_cast<uint32_t>(wl_seat_interface.version);
        struct wl_seat *seat = static_cast<struct wl_seat *>(
            wl_registry_bind(registry, name, &wl_seat_interface, bind_version));
        if (seat)
            remember_seat(&window->input, seat);
        else
            window->input.failed = 1;
    }
}

static void on_registry_global_remove(void *, struct wl_registry *, uint32_t) {}

static const struct wl_registry_listener registry_listener = {
    on_registry_global,
    on_registry_global_remove,
};

// ---- buffer --------------------------------------------------------------

static bool create_shm_buffer(tiliq_buffer *buffer, uint32_t width,
                              uint32_t height, uint32_t stride) {
    buffer->size = static_cast<uint64_t>(stride) *
                   static_cast<uint64_t>(height);

    buffer->fd = memfd_create("tiliq-shm", MFD_CLOEXEC);
    if (buffer->fd < 0) {
        perror("memfd_create");
        return false;
    }
    if (ftruncate(buffer->fd, static_cast<off_t>(buffer->size)) < 0) {
        perror("ftruncate");
        return false;
    }
    void *data = mmap(nullptr, buffer->size, PROT_READ | PROT_WRITE, MAP_SHARED,
                      buffer->fd, 0);
    if (data == MAP_FAILED) {
        perror("mmap");
        return false;
    }
    buffer->data = static_cast<uint8_t *>(data);

    // tiliq_create has checked that size and stride fit the protocol's int32.
    struct wl_shm_pool *pool = wl_shm_create_pool(
        buffer->shm, buffer->fd, static_cast<int32_t>(buffer->size));
    if (!pool) {
        fputs("wl_shm_create_pool failed\n", stderr);
        return false;
    }
    struct wl_buffer *wl_buffer = wl_shm_pool_create_buffer(
        pool, 0, static_cast<int32_t>(width), static_cast<int32_t>(height),
        static_cast<int32_t>(stride), WL_SHM_FORMAT_XRGB8888);
    // The compositor keeps the memory alive for the buffer.
    wl_shm_pool_destroy(pool);
    if (!wl_buffer) {
        fputs("wl_shm_pool_create_buffer failed\n", stderr);
        return false;
    }
    buffer->wl_buffer = wl_buffer;
    return true;
}

// ---- connection ----------------------------------------------------------

// A failed connection stays failed: libwayland keeps its error for good.
static bool connection_failed(struct wl_display *display) {
    return wl_display_get_error(display) != 0;
}

// wl_display_dispatch on a connection that failed with EAGAIN waits for room
// to flush again and again without end; a failed connection is final.
static int dispatch_blocking(struct wl_display *display) {
    if (connection_failed(display))
        return -1;
    return wl_display_dispatch(display);
}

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

// Sends what is queued without waiting and, once all of it has left, the
// present held back. False while a full socket keeps output unsent: nothing
// may be queued on top of that, since a request that overflows libwayland's
// fixed output buffer while the socket is full kills the connection. A
// connection the compositor has closed gives true, so that the read that
// follows finds its error; a failed one may give either.
static bool drain_output(tiliq_window *window) {
    struct wl_display *display = window->display;
    if (wl_display_flush(display) < 0)
        return errno != EAGAIN;
    if (!window->present_pending)
        return true;
    // One buffer whose pixels the compositor reads when it composites: the
    // present held back shows what was drawn last, so nothing is lost by
    // sending one commit for any number of presents.
    window->present_pending = 0;
    queue_present(window);
    return wl_display_flush(display) >= 0 || errno != EAGAIN;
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

// A broken connection, or an object libwayland could not create since.
static bool window_failed(tiliq_window *window) {
    return connection_failed(window->display) || window->input.failed;
}

// ---- lifecycle -----------------------------------------------------------

// The one teardown: serves tiliq_destroy and every failure of creation, so
// each step looks at its own field and the record may be half built.
static void tiliq_destroy_internal(tiliq_window *window) {
    if (!window)
        return;
    tiliq_input *input = &window->input;
    if (input->keyboard)
        wl_proxy_destroy(reinterpret_cast<struct wl_proxy *>(input->keyboard));
    if (input->seat)
        wl_proxy_destroy(reinterpret_cast<struct wl_proxy *>(input->seat));
    for (size_t i = 0; i < input->bound_seat_count; ++i)
        if (input->bound_seats[i] != input->seat)
            wl_proxy_destroy(
                reinterpret_cast<struct wl_proxy *>(input->bound_seats[i]));
    free(input->bound_seats);

    tiliq_buffer *buffer = &window->buffer;
    if (buffer->wl_buffer)
        wl_buffer_destroy(buffer->wl_buffer);
    if (buffer->data && buffer->size != 0)
        munmap(buffer->data, buffer->size);
    if (buffer->fd >= 0)
        close(buffer->fd);

    tiliq_surface *surface = &window->surface;
    if (surface->xdg_toplevel)
        xdg_toplevel_destroy(surface->xdg_toplevel);
    if (surface->xdg_surface)
        xdg_surface_destroy(surface->xdg_surface);
    if (surface->wl_surface)
        wl_surface_destroy(surface->wl_surface);

    if (window->wm_base)
        xdg_wm_base_destroy(window->wm_base);
    if (window->compositor)
        wl_proxy_destroy(
            reinterpret_cast<struct wl_proxy *>(window->compositor));
    if (window->shm)
        wl_proxy_destroy(reinterpret_cast<struct wl_proxy *>(window->shm));
    if (window->registry)
        wl_proxy_destroy(reinterpret_cast<struct wl_proxy *>(window->registry));
    // Nothing is flushed: the compositor releases what we held on disconnect.
    if (window->display)
        wl_display_disconnect(window->display);
    free(window);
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

    window->display = wl_display_connect(nullptr);
    if (!window->display) {
        fputs("wl_display_connect failed\n", stderr);
        free(window);
        return nullptr;
    }

    window->registry = wl_display_get_registry(window->display);
    if (!window->registry) {
        fputs("wl_display_get_registry failed\n", stderr);
        tiliq_destroy_internal(window);
        return nullptr;
    }
    wl_registry_add_listener(window->registry, &registry_listener, window);
    wl_display_roundtrip(window->display);
    if (!window->compositor || !window->shm || !window->wm_base) {
        fputs("missing globals\n", stderr);
        tiliq_destroy_internal(window);
        return nullptr;
    }

    tiliq_surface *surface = &window->surface;
    surface->compositor = window->compositor;
    surface->wl_surface = wl_compositor_create_surface(window->compositor);
    if (!surface->wl_surface) {
        fputs("wl_compositor_create_surface failed\n", stderr);
        tiliq_destroy_internal(window);
        return nullptr;
    }
    surface->xdg_surface = xdg_wm_base_get_xdg_surface(window->wm_base,
                                                       surface->wl_surface);
    if (!surface->xdg_surface) {
        fputs("xdg_wm_base_get_xdg_surface failed\n", stderr);
        tiliq_destroy_internal(window);
        return nullptr;
    }
    xdg_surface_add_listener(surface->xdg_surface, &xdg_surface_listener,
                             window);
    surface->xdg_toplevel = xdg_surface_get_toplevel(surface->xdg_surface);
    if (!surface->xdg_toplevel) {
        fputs("xdg_surface_get_toplevel failed\n", stderr);
        tiliq_destroy_internal(window);
        return nullptr;
    }
    xdg_toplevel_add_listener(surface->xdg_toplevel, &xdg_toplevel_listener,
                              window);
    xdg_toplevel_set_title(surface->xdg_toplevel, kName);
    xdg_toplevel_set_app_id(surface->xdg_toplevel, kName);

    surface->width = width;
    surface->height = height;
    surface->bytes_per_pixel = kBytesPerPixel;
    surface->stride = width * kBytesPerPixel;
    // Stored before the first event that could carry a key is read.
    window->input.key_fn = key_fn;
    window->input.user_data = user_data;

    // A commit with no buffer asks the compositor for the first configure;
    // no buffer may be attached before that configure is acknowledged.
    wl_surface_commit(surface->wl_surface);
    while (!surface->configured) {
        if (dispatch_blocking(window->display) < 0) {
            fputs("dispatch failed waiting for configure\n", stderr);
            tiliq_destroy_internal(window);
            return nullptr;
        }
    }
    // A seat bound or a keyboard asked for by now that could not be set up
    // would leave a window whose keys never arrive.
    if (window->input.failed) {
        fputs("keyboard set-up failed\n", stderr);
        tiliq_destroy_internal(window);
        return nullptr;
    }

    // libwayland reports a request it could not send (create_pool's
    // descriptor cannot be duplicated when none is left) only by failing the
    // connection: such a buffer never reaches the compositor.
    if (!create_shm_buffer(&window->buffer, width, height, surface->stride) ||
        connection_failed(window->display)) {
        fputs("create_shm_buffer failed\n", stderr);
        tiliq_destroy_internal(window);
        return nullptr;
    }
    // The buffer's requests leave with the next flush.
    return window;
}

extern "C" void tiliq_destroy(tiliq_window *window) {
    tiliq_destroy_internal(window);
}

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

// Never waits: while the compositor is slow to read, the present is held
// back and leaves with a later present or pump.
extern "C" void tiliq_present(tiliq_window *window) {
    if (!window || !window->surface.configured)
        return;
    window->present_pending = 1;
    drain_output(window);
}

extern "C" int32_t tiliq_dispatch(tiliq_window *window) {
    if (!window || !window->display)
        return -1;
    if (window->dispatching)
        return 0;
    if (window_failed(window))
        return -1;
    if (window->present_pending)
        drain_output(window);
    // Waits for room to flush everything before it reads, so what the
    // handlers queue lands in an empty output buffer.
    int result = dispatch_guarded(window, dispatch_blocking);
    if (result >= 0 && window->present_pending)
        drain_output(window);
    return window->input.failed ? -1 : result;
}

extern "C" int32_t tiliq_poll(tiliq_window *window) {
    if (!window || !window->display)
        return -1;
    if (window->dispatching)
        return 0;
    struct wl_display *display = window->display;
    // A failed connection never becomes readable again by itself: without
    // this the call would report "nothing yet" for ever.
    if (window_failed(window))
        return -1;
    // Nothing is read while a full socket holds output back. Each event that
    // needs a reply (a ping, a configure) is as long as its reply, and one
    // read takes no more than the room it finds in libwayland's input
    // buffer, which is as large as its output buffer: so the replies to one
    // read fit into the output buffer that the flush has just emptied, and
    // it cannot overflow however the compositor floods or stalls.
    // The same holds after the events already queued (read by another
    // caller of the connection) have been dispatched.
    if (!drain_output(window) ||
        (dispatch_queued(window) > 0 && !drain_output(window)))
        return connection_failed(display) ? -1 : 0;
    // Dispatching a protocol error, or a failing flush, ends the connection.
    if (window_failed(window))
        return -1;
    if (wl_display_prepare_read(display) != 0)
        return (dispatch_queued(window) < 0 || window->input.failed) ? -1 : 1;

    // poll rather than select: an fd_set cannot hold descriptors of 1024 and
    // more, and the connection's may be one of them.
    struct pollfd pfd = {};
    pfd.fd = wl_display_get_fd(display);
    pfd.events = POLLIN;
    if (poll(&pfd, 1, 0) > 0) {
        int read_result = wl_display_read_events(display);
        int dispatch_result = dispatch_queued(window);
        return (read_result < 0 || dispatch_result < 0 || window->input.failed)
                   ? -1
                   : 1;
    }
    // Nothing readable, or the check failed (a signal): give the read back.
    wl_display_cancel_read(display);
    return 0;
}

extern "C" void tiliq_request_close(tiliq_window *window) {
    if (window)
        window->should_close = 1;
}

extern "C" int32_t tiliq_should_close(const tiliq_window *window) {
    return window ? window->should_close : 0;
}
