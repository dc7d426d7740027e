// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// The shell: the window's surface and its toplevel role, and the events of
// xdg_wm_base, xdg_surface and xdg_toplevel.

#include <wayland-client.h>

#include "window.h"
#include "xdg-shell-client-protocol.h"

namespace tiliq_internal {

namespace {
constexpr char kName[] = "tiliq";
} // namespace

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

static void on_toplevel_configure_bounds(void *, struct xdg_toplevel *, int32_t,
                                         int32_t) {}

static void on_toplevel_wm_capabilities(void *, struct xdg_toplevel *,
                                        struct wl_array *) {}

// xdg_wm_base is bound at version 1, so the toplevel is of version 1 too and
// should never receive the last two. A compositor that sends them all the
// same finds them ignored: libwayland aborts the program on an empty slot.
static const struct xdg_toplevel_listener xdg_toplevel_listener = {
    on_toplevel_configure,
    on_toplevel_close,
    on_toplevel_configure_bounds,
    on_toplevel_wm_capabilities,
};

tiliq_reason make_surface(tiliq_window *window) {
    xdg_wm_base_add_listener(window->wm_base, &wm_base_listener, window);
    tiliq_surface *surface = &window->surface;
    surface->wl_surface = wl_compositor_create_surface(window->compositor);
    if (!surface->wl_surface)
        return because("wl_compositor_create_surface failed\n");
    surface->xdg_surface = xdg_wm_base_get_xdg_surface(window->wm_base,
                                                       surface->wl_surface);
    if (!surface->xdg_surface)
        return because("xdg_wm_base_get_xdg_surface failed\n");
    xdg_surface_add_listener(surface->xdg_surface, &xdg_surface_listener,
                             window);
    surface->xdg_toplevel = xdg_surface_get_toplevel(surface->xdg_surface);
    if (!surface->xdg_toplevel)
        return because("xdg_surface_get_toplevel failed\n");
    xdg_toplevel_add_listener(surface->xdg_toplevel, &xdg_toplevel_listener,
                              window);
    xdg_toplevel_set_title(surface->xdg_toplevel, kName);
    xdg_toplevel_set_app_id(surface->xdg_toplevel, kName);
    return kDone;
}

} // namespace tiliq_internal
