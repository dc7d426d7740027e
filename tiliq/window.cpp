// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// The window's life: the globals the registry announces, the one teardown,
// creation step by step, the accessors and the close flag.

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <wayland-client.h>

#include "window.h"
#include "xdg-shell-client-protocol.h"

namespace tiliq_internal {

namespace {
constexpr uint32_t kBytesPerPixel = 4;
constexpr uint32_t kCompositorVersion = 4; // wl_surface.damage_buffer
} // namespace

tiliq_reason failed_call(const char *call, const char *line) {
    return {call, errno, line};
}

// ---- the registry -----------------------------------------------------------

// Only notes what is announced: creation binds the globals it needs, and a
// seat's bind is longer than its announcement (reply room, window.h).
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
        note_seat(window, name, version);
    }
}

// Removals of the globals creation bound change nothing.
static void on_registry_global_remove(void *data, struct wl_registry *,
                                      uint32_t name) {
    withdraw_seat(static_cast<tiliq_window *>(data), name);
}

static const struct wl_registry_listener registry_listener = {
    on_registry_global,
    on_registry_global_remove,
};

// ---- teardown ---------------------------------------------------------------

void destroy_proxy(void *object, uint32_t opcode, bool send) {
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

// The one teardown: serves tiliq_destroy and every failure of creation, so
// each step looks at its own field and the record may be half built.
static void tiliq_destroy_internal(tiliq_window *window) {
    if (!window)
        return;
    release_seats(&window->input);

    // The shell objects' destructor requests are queued only into an output
    // buffer that has room for them: on top of output a full socket holds
    // back, libwayland would fail the connection and print. Either way the
    // compositor releases what we held when we disconnect.
    const bool send = window->display && flush_queued(window);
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

// ---- creation ---------------------------------------------------------------

// The one place that prints why creation failed; then it releases what was
// built.
static tiliq_window *fail(tiliq_window *window, const tiliq_reason &why) {
    if (why.detail && why.error)
        fprintf(stderr, "%s: %s\n", why.detail, strerror(why.error));
    else if (why.detail)
        fputs(why.detail, stderr);
    if (why.line)
        fputs(why.line, stderr);
    tiliq_destroy_internal(window);
    return nullptr;
}

// The stride, and stride * height, travel as signed 32-bit values.
static bool size_fits_protocol(uint32_t width, uint32_t height) {
    const uint64_t limit = INT32_MAX;
    uint64_t stride = static_cast<uint64_t>(width) * kBytesPerPixel;
    return stride <= limit && stride * height <= limit;
}

static tiliq_reason bind_globals(tiliq_window *window) {
    window->registry = wl_display_get_registry(window->display);
    if (!window->registry)
        return because("wl_display_get_registry failed\n");
    wl_registry_add_listener(window->registry, &registry_listener, window);
    // The registry handler only notes what is announced; the binds leave
    // from here and, for seats, from the outbox.
    wl_display_roundtrip(window->display);
    // What the round trip's handlers queued (pongs) leaves first: the binds
    // go into an empty output buffer (reply room, window.h).
    if (!wait_until_sent(window, tiliq_send::queued))
        return because("missing globals\n");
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
        return because("missing globals\n");
    // The seats go along, in the room that creation's own requests leave, so
    // that a keyboard offered at once is there when the window is returned.
    queue_seat_requests(window, kOutputBuffer - kCreationRequests);
    return kDone;
}

static tiliq_reason await_configure(tiliq_window *window) {
    // A commit with no buffer asks the compositor for the first configure;
    // no buffer may be attached before that configure is acknowledged.
    wl_surface_commit(window->surface.wl_surface);
    while (!window->surface.configured)
        if (wait_and_dispatch(window) < 0)
            break;
    // A seat bound or a keyboard asked for by now that could not be set up
    // would leave a window whose keys never arrive.
    if (window->input.failed)
        return because("keyboard set-up failed\n");
    if (!window->surface.configured)
        return because("dispatch failed waiting for configure\n");
    return kDone;
}

} // namespace tiliq_internal

using namespace tiliq_internal;

// ---- the window's functions -------------------------------------------------

extern "C" void tiliq_destroy(tiliq_window *window) {
    tiliq_destroy_internal(window);
}

extern "C" tiliq_window *tiliq_create(uint32_t width, uint32_t height,
                                      tiliq_key_fn key_fn, void *user_data) {
    if (!size_fits_protocol(width, height)) {
        char line[64];
        snprintf(line, sizeof(line), "window size %ux%u too large\n", width,
                 height);
        return fail(nullptr, because(line));
    }
    tiliq_window *window = static_cast<tiliq_window *>(
        calloc(1, sizeof(*window)));
    if (!window)
        return fail(nullptr, failed_call("calloc", nullptr));
    window->buffer.fd = -1;
    window->surface.width = width;
    window->surface.height = height;
    window->surface.stride = width * kBytesPerPixel;
    // In place before the first event that could carry a key is read.
    window->input.key_fn = key_fn;
    window->input.user_data = user_data;

    window->display = wl_display_connect(nullptr);
    if (!window->display)
        return fail(window, because("wl_display_connect failed\n"));
    tiliq_reason why = bind_globals(window);
    if (!why.failed())
        why = make_surface(window);
    if (!why.failed())
        why = await_configure(window);
    if (!why.failed())
        why = make_buffer(window);
    return why.failed() ? fail(window, why) : window;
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

extern "C" void tiliq_request_close(tiliq_window *window) {
    if (window)
        window->should_close = 1;
}

extern "C" int32_t tiliq_should_close(const tiliq_window *window) {
    return window ? window->should_close : 0;
}
