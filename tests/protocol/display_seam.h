/* SPDX-License-Identifier: MIT */
/* Copyright (c) 2026 the tiliq authors */
// The library's connection as the wl_display_connect seam saw it; only in
// tests linked with display_seam.cpp and --wrap=wl_display_connect.
#ifndef TILIQ_TEST_DISPLAY_SEAM_H
#define TILIQ_TEST_DISPLAY_SEAM_H

struct wl_display;

namespace protocol_test {

// The display of the latest wl_display_connect, or null before one.
struct wl_display *connected_display();
void forget_connected_display();

} // namespace protocol_test

#endif
