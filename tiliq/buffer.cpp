// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// The pixel buffer: one sealed shared-memory file, mapped here and shared
// with the compositor as one XRGB8888 wl_buffer.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <wayland-client.h>

#include "window.h"

namespace tiliq_internal {

namespace {
constexpr char kBufferFailed[] = "create_shm_buffer failed\n";
} // namespace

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

// The file and its mapping.
static tiliq_reason map_file(tiliq_buffer *buffer) {
    buffer->fd = memfd_create("tiliq-shm", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (buffer->fd < 0)
        return failed_call("memfd_create", kBufferFailed);
    if (truncate_without_signal(buffer->fd, static_cast<off_t>(buffer->size)) <
        0)
        return failed_call("ftruncate", kBufferFailed);
    // The compositor gets the file read-write: shrunk under our mapping, it
    // would make the program's next pixel write fault (SIGBUS). Sealed, the
    // file keeps its length whatever the compositor does. A kernel that
    // refuses the seals leaves the buffer as exposed as an unsealed one,
    // which still works with every compositor that leaves it alone.
    fcntl(buffer->fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL);
    void *data = mmap(nullptr, buffer->size, PROT_READ | PROT_WRITE, MAP_SHARED,
                      buffer->fd, 0);
    if (data == MAP_FAILED)
        return failed_call("mmap", kBufferFailed);
    buffer->data = static_cast<uint8_t *>(data);
    return kDone;
}

// The pool and its one buffer. tiliq_create has checked that size and
// stride fit the protocol's int32.
static tiliq_reason share_file(tiliq_window *window) {
    tiliq_buffer *buffer = &window->buffer;
    const tiliq_surface *surface = &window->surface;
    struct wl_shm_pool *pool = wl_shm_create_pool(
        window->shm, buffer->fd, static_cast<int32_t>(buffer->size));
    if (!pool)
        return {"wl_shm_create_pool failed\n", 0, kBufferFailed};
    buffer->wl_buffer = wl_shm_pool_create_buffer(
        pool, 0, static_cast<int32_t>(surface->width),
        static_cast<int32_t>(surface->height),
        static_cast<int32_t>(surface->stride), WL_SHM_FORMAT_XRGB8888);
    // The compositor keeps the memory alive for the buffer.
    wl_shm_pool_destroy(pool);
    if (!buffer->wl_buffer)
        return {"wl_shm_pool_create_buffer failed\n", 0, kBufferFailed};
    // libwayland reports a request it could not send (create_pool's
    // descriptor cannot be duplicated when none is left) only by failing the
    // connection: such a buffer never reaches the compositor.
    if (wl_display_get_error(window->display) != 0)
        return because(kBufferFailed);
    // The buffer's requests leave with the next flush.
    return kDone;
}

tiliq_reason make_buffer(tiliq_window *window) {
    tiliq_buffer *buffer = &window->buffer;
    buffer->size = static_cast<uint64_t>(window->surface.stride) *
                   static_cast<uint64_t>(window->surface.height);
    const tiliq_reason why = map_file(buffer);
    return why.failed() ? why : share_file(window);
}

} // namespace tiliq_internal
