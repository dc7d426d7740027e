/* SPDX-License-Identifier: MIT */
/* Copyright (c) 2026 the tiliq authors */
/*
 * tiliq: one Wayland toplevel of a fixed size, backed by one shared-memory
 * XRGB8888 pixel buffer that the program writes directly.
 *
 * Pixel (x, y) starts at byte y * stride + x * 4 of tiliq_get_pixels(); its
 * bytes are blue, green, red and a fourth byte the compositor ignores (write
 * 255 there). The buffer reads as black until written.
 *
 * Every function accepts a null handle: accessors give 0 or null, the pumping
 * functions give -1 and the rest do nothing. Events, and with them the key
 * callback, are dispatched only inside tiliq_create, tiliq_dispatch and
 * tiliq_poll, on the caller's thread.
 *
 * Waiting: tiliq_create waits for the compositor's first configure and
 * tiliq_dispatch for room to send and for events; tiliq_present and
 * tiliq_poll never wait, however slowly the compositor reads. Nor does any
 * other function wait.
 *
 * The key callback may call tiliq_present (see there). tiliq_dispatch and
 * tiliq_poll called from inside it return 0 at once, reading and
 * dispatching nothing (the events still queued follow when the callback has
 * returned). It must not call tiliq_destroy.
 *
 * Standard error: the library's own lines come only from a failing
 * tiliq_create. wayland-client prints lines of its own through its log
 * handler: inside a failing tiliq_create before the library's lines (no
 * socket to connect to, a request that could not be sent), inside the
 * three pumping calls when the compositor sends a protocol error or what the
 * protocol does not allow. A program routes or silences them with
 * wl_log_set_handler_client, a process-wide choice that the library leaves
 * to the program. With WAYLAND_DEBUG set, wayland-client also traces every
 * message straight to standard error, past the handler.
 */
#ifndef TILIQ_H
#define TILIQ_H

#include <stdint.h>

/* The version this header belongs to, for checks at compile time. The major
 * version changes with the interface, as does the library's SONAME. */
#define TILIQ_VERSION_MAJOR 1
#define TILIQ_VERSION_MINOR 0
#define TILIQ_VERSION_PATCH 0

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tiliq_window tiliq_window;

/* Raw key event: the compositor's key code and state (0 released,
 * 1 pressed), both exactly as sent; no offset is added. Keymaps are dropped
 * without waiting: one in a regular file is not read at all, one in a pipe
 * or socket only as far as it holds data. */
typedef void (*tiliq_key_fn)(void *user_data, uint32_t key, uint32_t state);

/* Connects, opens the window and waits for its first configure. Returns null
 * after writing the reason to standard error. key_fn may be null. */
tiliq_window *tiliq_create(uint32_t width, uint32_t height, tiliq_key_fn key_fn,
                           void *user_data);
/* Releases everything without waiting or printing; the handle and the
 * pixel pointer are dead after it. */
void tiliq_destroy(tiliq_window *window);

uint32_t tiliq_get_width(const tiliq_window *window);
uint32_t tiliq_get_height(const tiliq_window *window);
uint32_t tiliq_get_stride(const tiliq_window *window);
uint8_t *tiliq_get_pixels(const tiliq_window *window);

/* Shows the buffer's current content (whole buffer damaged) and flushes
 * without waiting. The present is held back instead while output from
 * before is still unsent, while the key callback runs, and once after a
 * tiliq_poll that could not read (so that the next poll reads first). It
 * leaves as soon as the output has drained, from the next tiliq_present,
 * tiliq_poll or tiliq_dispatch, with the buffer's content at that moment:
 * at most one commit per present, never more than one present behind. */
void tiliq_present(tiliq_window *window);
/* Waits until the output has drained (a held-back present included), then
 * until events arrive, and dispatches them: their count, or -1. */
int32_t tiliq_dispatch(tiliq_window *window);
/* Never waits: 1 when events were read and dispatched, 0 when nothing was
 * readable (events already queued are dispatched all the same) or while
 * output to the compositor is still unsent (then nothing is read), -1 when
 * the connection failed. */
int32_t tiliq_poll(tiliq_window *window);

/* The close flag: set by the compositor's close event or by
 * tiliq_request_close, never reset. The window stays usable. */
void tiliq_request_close(tiliq_window *window);
int32_t tiliq_should_close(const tiliq_window *window);

#ifdef __cplusplus
}
#endif

#endif
