/* SPDX-License-Identifier: MIT */
/* Copyright (c) 2026 the tiliq authors */
/*
 * The heap's floor: a plain wayland-client program that does what
 * tiliq_standalone does, written the shortest way libwayland allows and
 * with no library between. The same globals at the same versions (every
 * wl_seat, and the keyboard of the first that offers one), one 320x200
 * toplevel titled "tiliq", one shared-memory XRGB8888 buffer with the same
 * ramp, one present, then dispatch until the window is closed or the
 * connection fails, every key printed as tiliq_standalone prints it.
 * bench/heap_floor.py measures both under massif.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <wayland-client.h>

#include "xdg-shell-client-protocol.h"

/* Opens one Wayland window, shows a colour ramp drawn once into shared memory and prints key
   events until the window closes or dispatch fails. Control is event-driven: main sends requests,
   and the static handlers run inside wl_display_roundtrip and wl_display_dispatch. Both sides
   share the client struct on main's stack, which the listeners receive as data; handlers fill in
   globals and flags that main then tests. Order matters: the globals must be bound before the
   surface is made, and the first configure acknowledged before a buffer is attached. */
enum { kWidth = 320, kHeight = 200, kStride = kWidth * 4 };

struct client {
    struct wl_compositor *compositor;
    struct wl_shm *shm;
    struct xdg_wm_base *wm_base;
    /* Filled from the front by global, which stops binding seats at eight, so the entries below
       seat_count are the ones main destroys. */
    struct wl_seat *seats[8];
    int seat_count;
    struct wl_keyboard *keyboard;
    int configured;
    int closed;
};

static void keymap(void *data, struct wl_keyboard *keyboard, uint32_t format, int32_t fd, uint32_t size) {
    (void)data, (void)keyboard, (void)format, (void)size;
    /* Each keymap event hands the client a descriptor of its own; even with the map unused,
       skipping the close would leak one per event. */
    close(fd);
}
static void enter(void *data, struct wl_keyboard *keyboard, uint32_t serial, struct wl_surface *surface,
                  struct wl_array *keys) {
    (void)data, (void)keyboard, (void)serial, (void)surface, (void)keys;
}
static void leave(void *data, struct wl_keyboard *keyboard, uint32_t serial, struct wl_surface *surface) {
    (void)data, (void)keyboard, (void)serial, (void)surface;
}
static void key(void *data, struct wl_keyboard *keyboard, uint32_t serial, uint32_t time, uint32_t code,
                uint32_t state) {
    (void)data, (void)keyboard, (void)serial, (void)time;
    printf("key=%u state=%u\n", code, state);
    /* Stdout is block-buffered when it is a pipe or file, so without the flush a reader would see
       keys late. */
    fflush(stdout);
}
static void modifiers(void *data, struct wl_keyboard *keyboard, uint32_t serial, uint32_t depressed,
                      uint32_t latched, uint32_t locked, uint32_t group) {
    (void)data, (void)keyboard, (void)serial, (void)depressed, (void)latched, (void)locked, (void)group;
}
static void repeat_info(void *data, struct wl_keyboard *keyboard, int32_t rate, int32_t delay) {
    (void)data, (void)keyboard, (void)rate, (void)delay;
}
/* Entries are positional, in the protocol's event order. The empty handlers are needed too:
   libwayland aborts when an event arrives for a null entry. */
static const struct wl_keyboard_listener keyboard_listener = {keymap, enter, leave, key, modifiers, repeat_info};

static void capabilities(void *data, struct wl_seat *seat, uint32_t caps) {
    struct client *c = data;
    /* Runs for each bound seat and again when its capabilities change, so the null test keeps the
       first keyboard from being replaced. */
    if ((caps & WL_SEAT_CAPABILITY_KEYBOARD) && !c->keyboard) {
        c->keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(c->keyboard, &keyboard_listener, c);
    }
}
static void seat_name(void *data, struct wl_seat *seat, const char *name) {
    (void)data, (void)seat, (void)name;
}
static const struct wl_seat_listener seat_listener = {capabilities, seat_name};

static void global(void *data, struct wl_registry *registry, uint32_t name, const char *interface,
                   uint32_t version) {
    struct client *c = data;
    /* wl_surface_damage_buffer needs version 4. An older compositor global matches no branch, so
       the field stays null and main stops at its missing globals check. */
    if (strcmp(interface, wl_compositor_interface.name) == 0 && version >= 4) {
        c->compositor = wl_registry_bind(registry, name, &wl_compositor_interface, 4);
    } else if (strcmp(interface, wl_shm_interface.name) == 0) {
        c->shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
    } else if (strcmp(interface, xdg_wm_base_interface.name) == 0) {
        c->wm_base = wl_registry_bind(registry, name, &xdg_wm_base_interface, 1);
    } else if (strcmp(interface, wl_seat_interface.name) == 0 && c->seat_count < 8) {
        /* Binding above the advertised version is a protocol error, and going above what the
           compiled protocol code knows could bring events without handlers, so the smaller wins:
           advertised 9 with known 7 binds 7. */
        uint32_t known = (uint32_t)wl_seat_interface.version;
        struct wl_seat *seat = wl_registry_bind(registry, name, &wl_seat_interface,
                                                version < known ? version : known);
        wl_seat_add_listener(seat, &seat_listener, c);
        c->seats[c->seat_count++] = seat;
    }
}
static void global_remove(void *data, struct wl_registry *registry, uint32_t name) {
    (void)data, (void)registry, (void)name;
}
static const struct wl_registry_listener registry_listener = {global, global_remove};

static void ping(void *data, struct xdg_wm_base *wm_base, uint32_t serial) {
    (void)data;
    /* The serial must go back unchanged; a compositor may treat a client that leaves pings
       unanswered as unresponsive. */
    xdg_wm_base_pong(wm_base, serial);
}
static const struct xdg_wm_base_listener wm_base_listener = {ping};

static void configure(void *data, struct xdg_surface *xdg_surface, uint32_t serial) {
    struct client *c = data;
    xdg_surface_ack_configure(xdg_surface, serial);
    c->configured = 1;
}
static const struct xdg_surface_listener xdg_surface_listener = {configure};

static void toplevel_configure(void *data, struct xdg_toplevel *toplevel, int32_t width, int32_t height,
                               struct wl_array *states) {
    (void)data, (void)toplevel, (void)width, (void)height, (void)states;
}
static void toplevel_close(void *data, struct xdg_toplevel *toplevel) {
    (void)toplevel;
    ((struct client *)data)->closed = 1;
}
static void configure_bounds(void *data, struct xdg_toplevel *toplevel, int32_t width, int32_t height) {
    (void)data, (void)toplevel, (void)width, (void)height;
}
static void wm_capabilities(void *data, struct xdg_toplevel *toplevel, struct wl_array *caps) {
    (void)data, (void)toplevel, (void)caps;
}
/* The last two events came after version 1 of xdg_wm_base, the version global binds, so they are
   not sent on this connection. */
static const struct xdg_toplevel_listener toplevel_listener = {toplevel_configure, toplevel_close,
                                                               configure_bounds, wm_capabilities};

int main(void) {
    struct client c = {0};
    struct wl_display *display = wl_display_connect(NULL);
    if (!display) {
        fputs("wl_display_connect failed\n", stderr);
        return 1;
    }
    struct wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, &c);
    /* Returns once the compositor has handled the registry request, so the globals have been
       announced and bound. Seat capabilities answer binds sent from inside the handler, hence they
       arrive in a later dispatch. */
    wl_display_roundtrip(display);
    if (!c.compositor || !c.shm || !c.wm_base) {
        fputs("missing globals\n", stderr);
        return 1;
    }
    xdg_wm_base_add_listener(c.wm_base, &wm_base_listener, &c);
    struct wl_surface *surface = wl_compositor_create_surface(c.compositor);
    struct xdg_surface *xdg_surface = xdg_wm_base_get_xdg_surface(c.wm_base, surface);
    xdg_surface_add_listener(xdg_surface, &xdg_surface_listener, &c);
    struct xdg_toplevel *toplevel = xdg_surface_get_toplevel(xdg_surface);
    xdg_toplevel_add_listener(toplevel, &toplevel_listener, &c);
    xdg_toplevel_set_title(toplevel, "tiliq");
    xdg_toplevel_set_app_id(toplevel, "tiliq");
    /* This commit carries no buffer: it asks for the first configure, without which the loop below
       would keep waiting. */
    wl_surface_commit(surface);
    while (!c.configured)
        if (wl_display_dispatch(display) < 0) {
            fputs("dispatch failed waiting for configure\n", stderr);
            return 1;
        }

    const size_t size = (size_t)kStride * kHeight;
    int fd = memfd_create("plain-shm", MFD_CLOEXEC);
    /* A new memfd is empty; it must be given its 1280 * 200 = 256000 bytes before the pixels are
       written, since touching a mapping past the file's end raises SIGBUS. */
    if (fd < 0 || ftruncate(fd, (off_t)size) < 0) {
        perror("shared memory");
        return 1;
    }
    uint8_t *pixels = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) {
        perror("mmap");
        return 1;
    }
    struct wl_shm_pool *pool = wl_shm_create_pool(c.shm, fd, (int32_t)size);
    struct wl_buffer *buffer = wl_shm_pool_create_buffer(pool, 0, kWidth, kHeight, kStride,
                                                         WL_SHM_FORMAT_XRGB8888);
    /* The buffer keeps the pool's storage alive, so the pool handle can go at once. */
    wl_shm_pool_destroy(pool);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            uint8_t *p = pixels + (size_t)y * kStride + x * 4;
            /* XRGB8888 is a little-endian word, so the bytes run blue, green, red, unused. Green
               grows downwards to 199 * 255 / 200 = 253, red rightwards to 319 * 255 / 320 = 254. */
            p[0] = 32;
            p[1] = (uint8_t)(y * 255 / kHeight);
            p[2] = (uint8_t)(x * 255 / kWidth);
            p[3] = 255;
        }
    wl_surface_attach(surface, buffer, 0, 0);
    wl_surface_damage_buffer(surface, 0, 0, kWidth, kHeight);
    /* Attach and damage are only pending state until this commit applies them together. */
    wl_surface_commit(surface);
    while (!c.closed && wl_display_dispatch(display) >= 0) {
    }

    if (c.keyboard)
        wl_keyboard_destroy(c.keyboard);
    for (int i = 0; i < c.seat_count; ++i)
        wl_seat_destroy(c.seats[i]);
    wl_buffer_destroy(buffer);
    munmap(pixels, size);
    close(fd);
    /* The protocol wants the role object gone before its xdg_surface, that before the wl_surface,
       and wm_base after its surfaces. The display goes last because the other proxies live on its
       connection. */
    xdg_toplevel_destroy(toplevel);
    xdg_surface_destroy(xdg_surface);
    wl_surface_destroy(surface);
    xdg_wm_base_destroy(c.wm_base);
    wl_shm_destroy(c.shm);
    wl_compositor_destroy(c.compositor);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return 0;
}
