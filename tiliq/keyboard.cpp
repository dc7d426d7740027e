// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// The keyboard: its keymaps are dropped without waiting, its keys reach the
// program's callback unchanged, and its other events are ignored.

#include <fcntl.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wayland-client.h>

#include "window.h"

namespace tiliq_internal {

namespace {
constexpr uint32_t kXkbV1 = 1; // WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1
// Large enough that a keymap of ordinary size takes a handful of reads.
constexpr size_t kKeymapChunk = 4096;
// Compositors send keymaps well under this; past it a pump would spend its
// time reading whatever a stream that never ends brings.
constexpr uint32_t kKeymapLimit = 1u << 20;
} // namespace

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

static const struct wl_keyboard_listener keyboard_listener = {
    on_keymap,       on_keyboard_enter,     on_keyboard_leave,
    on_keyboard_key, on_keyboard_modifiers, on_keyboard_repeat_info,
};

void take_keyboard(tiliq_input *input, struct wl_seat *seat) {
    input->seat = seat;
    input->keyboard = wl_seat_get_keyboard(seat);
    if (input->keyboard)
        wl_keyboard_add_listener(input->keyboard, &keyboard_listener, input);
    else
        input->failed = 1;
}

} // namespace tiliq_internal
