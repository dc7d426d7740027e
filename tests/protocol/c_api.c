/* SPDX-License-Identifier: MIT */
/* Copyright (c) 2026 the tiliq authors */
/* The library's interface as a C99 program sees it: the header compiles as
 * C, links, and every function accepts a null handle. */
#define _POSIX_C_SOURCE 200112L

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "tiliq.h"

static int failures = 0;

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);               \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

static void on_key(void *user_data, uint32_t key, uint32_t state) {
    (void)user_data;
    (void)key;
    (void)state;
}

int main(void) {
    tiliq_window *none = NULL;
    tiliq_key_fn fn = on_key;

    CHECK(tiliq_get_width(none) == 0);
    CHECK(tiliq_get_height(none) == 0);
    CHECK(tiliq_get_stride(none) == 0);
    CHECK(tiliq_get_pixels(none) == NULL);
    CHECK(tiliq_dispatch(none) == -1);
    CHECK(tiliq_poll(none) == -1);
    CHECK(tiliq_should_close(none) == 0);
    tiliq_present(none);
    tiliq_request_close(none);
    CHECK(tiliq_should_close(none) == 0);
    tiliq_destroy(none);

    /* Without a compositor to reach, creation gives no handle. */
    setenv("WAYLAND_DISPLAY", "tiliq-c-api-no-such-display", 1);
    setenv("XDG_RUNTIME_DIR", "/nonexistent-tiliq-c-api", 1);
    unsetenv("WAYLAND_SOCKET");
    CHECK(tiliq_create(16, 16, fn, NULL) == NULL);
    CHECK(tiliq_create(16, 16, NULL, NULL) == NULL);

    if (failures == 0)
        puts("c api: all checks passed");
    return failures == 0 ? 0 : 1;
}
