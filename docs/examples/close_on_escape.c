/* SPDX-License-Identifier: MIT */
/* Copyright (c) 2026 the tiliq authors */
/* The key callback reaches the window through its user data: a
 * struct that the program fills in once tiliq_create has returned.
 * Escape closes the window; every other key press is counted.
 * Build: cc -std=c99 close_on_escape.c \
 *            $(pkg-config --cflags --libs tiliq) */
/* KEY_ESC and the names of the other key codes */
#include <linux/input-event-codes.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <tiliq.h>

struct app {
    tiliq_window *window; /* null until tiliq_create has returned */
    unsigned presses;
};

static void on_key(void *user_data, uint32_t key, uint32_t state) {
    struct app *app = user_data;
    if (state != 1) /* 1 pressed, 0 released */
        return;
    /* The callback may already run inside tiliq_create, before the
     * handle is known: app->window is still null then. */
    if (key == KEY_ESC && app->window)
        tiliq_request_close(app->window);
    else
        ++app->presses;
}

int main(void) {
    struct app app = {NULL, 0};
    app.window = tiliq_create(320, 200, on_key, &app);
    if (!app.window)
        return 1;
    /* 0xff in every byte: white. */
    memset(tiliq_get_pixels(app.window), 0xff,
           (size_t)tiliq_get_stride(app.window) *
               tiliq_get_height(app.window));
    tiliq_present(app.window);

    /* dispatch blocks until events arrive; -1 once the compositor
     * is gone. */
    while (!tiliq_should_close(app.window) &&
           tiliq_dispatch(app.window) >= 0) {
    }
    tiliq_destroy(app.window);
    printf("%u other key presses\n", app.presses);
    return 0;
}
