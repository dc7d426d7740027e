# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
"""phoc, the phone shell's compositor (wlroots), headless with pixman, one
output of exactly the window's size.

phoc makes no wl_seat until an input device exists, and without a seat
wtype cannot type: a virtual pointer, created and at once destroyed, makes
the seat appear for good (one kept alive would draw a cursor into every
shot). Windows are closed through the foreign-toplevel protocol, which
phoc offers to every client."""

import os

from . import wire
from .compositor import Abilities
from .process import wait_until
from .tools import FOREIGN_TOPLEVEL_CLOSE, GRIM, WTYPE
from .verdicts import expect
from .wlroots import Wlroots


class Phoc(Wlroots):
    name = "phoc"
    tools = Wlroots.tools + ("phoc",)
    abilities = Abilities(shots=GRIM, keys=WTYPE, close=FOREIGN_TOPLEVEL_CLOSE,
                          exact_damage=True)

    def _start(self):
        ini = os.path.join(self.runtime_dir, "phoc.ini")
        with open(ini, "w") as f:
            f.write("[core]\nxwayland=false\n"
                    "[output:HEADLESS-1]\nmode=%dx%d\nscale=1\n" % (self.width, self.height))
        self._run_headless(["phoc", "-C", ini], paths=[ini])

    def _after_ready(self):
        with wire.WaylandClient(self.socket_path()) as client:
            manager = client.bind("zwlr_virtual_pointer_manager_v1", 1)
            expect(manager is not None, "phoc offers no zwlr_virtual_pointer_manager_v1")
            pointer = client.new_id()
            # create_virtual_pointer(seat: null, id), then the pointer's destroy
            client.request(manager, 0, client.pack("II", 0, pointer))
            client.request(pointer, 8)
            client.roundtrip()
        expect(wait_until(lambda: self._has_seat(), 5, 0.01),
               "phoc made no wl_seat for a virtual pointer%s" % self._log_tail())

    def _has_seat(self):
        with wire.WaylandClient(self.socket_path()) as client:
            return "wl_seat" in client.globals
