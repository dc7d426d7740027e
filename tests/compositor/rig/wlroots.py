# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
"""What the wlroots compositors (sway, cage, phoc) share, as their base
class: run headless with the pixman renderer and no input devices, as
`nobody` when the test runs as root (they refuse root); screenshots with
grim, keys with wtype. Mir, and the compositors nested in sway, take their
screenshots and keys with the same tools (grim_shot, WtypeTypist)."""

import glob
import os
import subprocess
import tempfile

from . import wire
from .compositor import Compositor
from .images import read_ppm
from .process import Program, private_tmp, unprivileged, wait_until
from .verdicts import expect

HEADLESS = ["WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"]


# Binds the directory $1 at $2 in a mount namespace of the command's own,
# then runs the command; each step execs in place.
BIND = ["unshare", "--mount", "--propagation", "private", "--", "sh", "-c",
        'mount --bind "$1" "$2" && shift 2 && exec "$@"', "sh"]


class Wlroots(Compositor):
    """A module's _start writes its configuration and calls _run_headless."""

    tools = ("setpriv", "grim")

    def _run_headless(self, args, paths=(), x_server=False):
        """Starts args (the compositor's program, by name, and its arguments)
        in a clean environment. paths are files in the runtime dir that it
        must be able to read. A compositor that opens an X display
        (x_server) gets a /tmp of its own for its sockets and locks."""
        bind = []
        seen_at = None
        if self.platform.foreign and os.geteuid() == 0:
            # Another processor's root lies in the build tree, which nobody
            # may be unable to enter (a clone under /root, say): the
            # compositor sees it bound into its runtime dir instead, in a
            # mount namespace that ends with it.
            seen_at = os.path.join(self.runtime_dir, "root")
            os.mkdir(seen_at)
            bind = BIND + [self.platform.root, seen_at]
        if x_server:
            bind += private_tmp(self.runtime_dir)
        prefix = bind + unprivileged(self.runtime_dir, paths)
        self._launch(["env", "-i", "PATH=/usr/bin:/bin", "HOME=/nonexistent",
                      "XDG_RUNTIME_DIR=" + self.runtime_dir] + HEADLESS + (
                          self.platform.command(args[0], seen_at) + list(args[1:])),
                     env=None, prefix=prefix)

    def _find_socket(self):
        names = wayland_sockets(self.runtime_dir)
        return names[0] if names else None

    def _screenshot(self):
        return grim_shot(self.env(), self.command("grim"))

    def keyboard(self):
        if not self.abilities.keys:
            return super().keyboard()
        return WtypeTypist(self, self.env())


def wayland_sockets(runtime_dir):
    """The names of the Wayland sockets in runtime_dir, oldest first."""
    paths = [p for p in glob.glob(os.path.join(runtime_dir, "wayland-*"))
             if not p.endswith(".lock")]
    return [os.path.basename(p) for p in sorted(paths, key=os.path.getmtime)]


def grim_shot(env, command=("grim",)):
    """A screenshot of the compositor that env points at, by command (grim)."""
    fd, path = tempfile.mkstemp(prefix="tiliq-shot-", suffix=".ppm")
    os.close(fd)
    try:
        result = subprocess.run(list(command) + ["-t", "ppm", path], env=env,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=10)
        if result.returncode != 0:
            raise OSError("grim: status %d, %r" % (result.returncode, result.stderr))
        return read_ppm(path)
    finally:
        os.unlink(path)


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

    def __init__(self, compositor, env):
        self.compositor = compositor
        self.env = env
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
