# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
"""Mir (its demo shell, miral-shell), nested in a headless weston: Mir has
no headless platform of its own, and on the Wayland one it draws into a
window of the host through Mesa's software EGL.

Shots, keys and close all go to Mir's own socket, through the extensions
it is asked to offer: grim on its screencopy (the host's shot of it is not
exact, as Mir draws into an RGB565 surface), wtype on its virtual keyboard,
and the foreign-toplevel protocol to close (its Alt+F4 sends no close). It
places a window before it knows the window's size, so the host's output is
much larger than any window of the tests, and the window is looked for.
It repaints from the client's memory: damage is not exact."""

import os
import time

from .compositor import Abilities, Compositor, Nesting
from .process import wait_until
from .tools import FOREIGN_TOPLEVEL_CLOSE, GRIM, WTYPE
from .verdicts import Failure, log
from .weston import Weston

EXTENSIONS = ("zwlr_screencopy_manager_v1", "zwp_virtual_keyboard_manager_v1",
              "zwlr_foreign_toplevel_manager_v1")
HOST_OUTPUT = (1600, 1200)
# The plug-in that draws into the host's window.
GRAPHICS_PLATFORM = "/usr/lib/*/mir/server-platform/graphics-wayland.so.*"


class Mir(Compositor):
    name = "mir"
    tools = ("miral-shell", GRAPHICS_PLATFORM)
    packages = {GRAPHICS_PLATFORM: "mir-platform-graphics-wayland"}
    private_dirs = True
    nested_in = Nesting(Weston, HOST_OUTPUT)
    abilities = Abilities(shots=GRIM, keys=WTYPE, close=FOREIGN_TOPLEVEL_CLOSE,
                          places_window=True)
    start_timeout = 20.0

    def _log_path(self):
        return os.path.join(self.runtime_dir, "mir.log")

    def _start(self):
        self.socket_name = "tiliq-mir"
        # Its configuration and Mesa's shader cache stay in the runtime dir.
        env = self._env(self.socket_name)
        self._launch(["miral-shell", "--wayland-host=" + self.host.socket_name,
                      "--console-provider=none",
                      "--add-wayland-extensions=" + ":".join(EXTENSIONS)], env)

    def _after_ready(self):
        # A spinner turns for about three seconds after start; a window
        # mapped meanwhile loses the focus, its keys and later commits. It
        # has gone once two shots a quarter of a second apart agree.
        started = time.monotonic()
        shots = []

        def settled():
            shots.append(self.screenshot().rgb)
            return len(shots) > 1 and shots[-2] == shots[-1]
        if not wait_until(settled, 15, 0.25):
            raise Failure("mir's start-up screen never settled%s" % self._log_tail())
        log("mir: settled after %.0f ms" % ((time.monotonic() - started) * 1000))
