# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
"""cage, the kiosk compositor (wlroots), headless with pixman. Its output is
fixed at 1280x720 and it puts the window at (0, 0), so the window is looked
for in its screenshots. It lives as long as the program it was started
with, a sleep here. It has no virtual keyboard and no way to close a window
from outside: the tests stop it.

It always opens an X display for Xwayland (no option turns that off), and
makes /tmp/.X11-unix as its own user when the directory is missing, which
would lock every other user out of it: it runs with a /tmp of its own."""

from .compositor import Abilities
from .tools import GRIM
from .wlroots import Wlroots


class Cage(Wlroots):
    name = "cage"
    tools = Wlroots.tools + ("unshare", "cage")
    abilities = Abilities(shots=GRIM, places_window=True, exact_damage=True)
    needs_user_namespace = True

    def _start(self):
        # cage leaves the program it runs behind when it stops: the sleep
        # is told to die with it.
        self._run_headless(["cage", "--", "setpriv", "--pdeathsig", "KILL", "sleep", "1000000"],
                           x_server=True)

