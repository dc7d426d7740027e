# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
"""The tools that compositors of several families share, each an ability a
compositor's `abilities` can hold: grim for screenshots (wlr-screencopy),
wtype for keys (the virtual keyboard protocol) and the foreign-toplevel
protocol for closing. sway, cage and phoc offer them, and so does Mir when
it is asked to; the compositors nested in sway reach them through it.

Each runs against the compositor it is given, through that compositor's
own programs (another processor's under qemu, where it runs those)."""

import os
import subprocess
import tempfile

from . import wire
from .images import read_ppm
from .process import Program, wait_until
from .verdicts import Failure, expect, log


class Grim:
    """Screenshots with grim, as raw PPM."""

    tools = ("grim",)

    def __str__(self):
        return "grim"

    def shoot(self, compositor):
        fd, path = tempfile.mkstemp(prefix="tiliq-shot-", suffix=".ppm")
        os.close(fd)
        try:
            result = subprocess.run(compositor.command("grim") + ["-t", "ppm", path],
                                    env=compositor.env(), stdin=subprocess.DEVNULL,
                                    capture_output=True, timeout=10)
            if result.returncode != 0:
                raise OSError("grim: status %d, %r" % (result.returncode, result.stderr))
            return read_ppm(path)
        finally:
            os.unlink(path)


class Wtype:
    """Keys with wtype (see WtypeTypist)."""

    tools = ("wtype",)

    def __str__(self):
        return "wtype"

    def typist(self, compositor):
        return WtypeTypist(compositor)


class ForeignToplevelClose:
    """Closing through zwlr_foreign_toplevel_handle_v1.close, which the
    compositor offers its clients."""

    tools = ()

    def __str__(self):
        return "zwlr_foreign_toplevel_handle_v1.close"

    def close(self, compositor, program, app_id=None):
        """Closes the window of app_id (without one, the only window)."""
        try:
            count, took = wire.close_toplevels(compositor.name, compositor.socket_path(),
                                               app_id, compositor.platform.byte_order)
        except OSError as error:
            raise Failure(str(error))
        log("%s: closed %d toplevel(s) after %.0f ms" % (compositor.name, count, took * 1000))


GRIM = Grim()
WTYPE = Wtype()
FOREIGN_TOPLEVEL_CLOSE = ForeignToplevelClose()


def seat_has_keyboard(socket_path, byte_order="<"):
    """Whether the compositor's wl_seat offers a keyboard now."""
    capabilities = []
    with wire.WaylandClient(socket_path, byte_order=byte_order) as client:
        seat = client.bind("wl_seat", 1)
        if seat is None:
            return False
        # wl_seat.capabilities(capabilities), sent on bind
        client.listeners[seat] = lambda opcode, body: capabilities.extend(
            client.unpack("I", body) if opcode == 0 else ())
        client.roundtrip()
    return bool(capabilities and capabilities[-1] & 2)  # WL_SEAT_CAPABILITY_KEYBOARD


class WtypeTypist:
    """Keys through wtype, which uploads its own keymap: the client sees code 1
    for the first distinct key of one wtype run, 2 for the second, and so on.

    Without a real input device the seat has a keyboard only while a virtual
    one exists; each wtype run adds and removes its own, and a press can be
    lost in between. A long-lived one, started first, holds the seat.

    The keys go to compositor, through its own programs; the holder is one
    of compositor's children, killed with it at the latest."""

    def __init__(self, compositor):
        self.compositor = compositor
        self.env = compositor.env()
        self.holder = None

    def __enter__(self):
        self.holder = Program(self.compositor.command("wtype") + ["-s", "600000"], self.env,
                              name="wtype holder")
        self.compositor.children.append(self.holder)
        socket_path = os.path.join(self.env["XDG_RUNTIME_DIR"], self.env["WAYLAND_DISPLAY"])
        byte_order = self.compositor.platform.byte_order
        try:
            expect(wait_until(lambda: seat_has_keyboard(socket_path, byte_order), 5, 0.01),
                   "the seat has no keyboard with the holder running; %s" %
                   self.holder.describe())
        except BaseException:
            self.holder.kill()
            raise
        return self

    def __exit__(self, *exc):
        self.holder.kill()
        return False

    def type(self, keys):
        args = []
        codes = []
        for key in keys:
            args += ["-k", key]
            if key not in codes:
                codes.append(key)
        result = subprocess.run(self.compositor.command("wtype") + args, env=self.env,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=10)
        expect(result.returncode == 0, "wtype %s: status %d, %r" % (
            " ".join(args), result.returncode, result.stderr))
        events = []
        for key in keys:
            code = codes.index(key) + 1
            events += [(code, 1), (code, 0)]
        return events
