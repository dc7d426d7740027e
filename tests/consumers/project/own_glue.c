/* SPDX-License-Identifier: MIT */
/* Copyright (c) 2026 the tiliq authors */
/* consumer.c's program (its main renamed consumer_main) in a program that
 * has xdg-shell glue of its own, generated with wayland-scanner as Wayland
 * programs do: both link, and the tables it sees are its own. */
#include <stdio.h>
#include <string.h>

#include "xdg-shell-client-protocol.h"

int consumer_main(void);

int main(void) {
    if (strcmp(xdg_wm_base_interface.name, "xdg_wm_base") != 0) {
        fprintf(stderr, "own_glue: xdg_wm_base_interface is not xdg_wm_base\n");
        return 1;
    }
    return consumer_main();
}
