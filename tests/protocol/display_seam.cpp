// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// Linked into the tests built with --wrap=wl_display_connect: keeps the
// library's connection so that a test can look at it (its error, its
// descriptor) or drive it beside the library.
#include "display_seam.h"

namespace {
struct wl_display *g_display = nullptr;
} // namespace

extern "C" struct wl_display *__real_wl_display_connect(const char *name);
extern "C" struct wl_display *__wrap_wl_display_connect(const char *name) {
    g_display = __real_wl_display_connect(name);
    return g_display;
}

namespace protocol_test {

struct wl_display *connected_display() {
    return g_display;
}

void forget_connected_display() { g_display = nullptr; }

} // namespace protocol_test
