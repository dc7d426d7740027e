# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
"""Where a compositor and its tools come from: this machine's own programs,
or another processor's, unpacked from that processor's Debian packages
into a root of their own and each run under qemu-user.

A compositor built for another processor is what that processor's programs
need when their wire is in another byte order than this machine's: a
Wayland connection carries its numbers in the byte order of the processor
both ends run on. Everything that talks to such a compositor (screenshot
tools, swaymsg, wtype, the rig's own wire client) must speak it too, so
those tools come from the same root."""

import glob
import os
import shutil
import sys


class Native:
    """This machine's programs, from PATH."""

    foreign = False
    byte_order = "<" if sys.byteorder == "little" else ">"

    def find(self, tool):
        return shutil.which(tool)

    def command(self, tool, seen_at=None):
        return [tool]

    def describe(self):
        return "this machine"


class Foreign:
    """Another processor's programs, unpacked into root, run by emulator
    (qemu-user, which finds the root's loader, libraries and data through
    -L). The byte order is read from the root's Wayland library."""

    foreign = True
    # Programs the rig runs to start others (privileges, the parent-death
    # signal, a clean environment): this machine's, whatever the root holds.
    HOST_TOOLS = ("setpriv", "env", "unshare")

    def __init__(self, root, emulator):
        self.root = os.path.abspath(root)
        self.emulator = emulator
        self.byte_order = None
        libraries = glob.glob(os.path.join(self.root, "usr/lib/*/libwayland-server.so.0"))
        if libraries:
            with open(libraries[0], "rb") as f:
                header = f.read(6)
            if header[:4] == b"\x7fELF" and header[5] in (1, 2):
                self.byte_order = "<" if header[5] == 1 else ">"

    def path(self, tool):
        """tool's place in the root: a program, or a helper in a library
        directory (weston-desktop-shell), or None."""
        for pattern in ("usr/bin/%s", "usr/lib/*/%s", "usr/libexec/%s"):
            found = glob.glob(os.path.join(self.root, pattern % tool))
            if found:
                return found[0]
        return None

    def find(self, tool):
        if tool in self.HOST_TOOLS:
            return shutil.which(tool)
        if shutil.which(self.emulator) is None or self.byte_order is None:
            return None
        return self.path(tool)

    def command(self, tool, seen_at=None):
        """tool under the emulator; seen_at: where the command sees the root
        (bound there in a mount namespace of its own)."""
        path = self.path(tool)
        if path is None:
            raise OSError("%s holds no %s" % (self.root, tool))
        root = seen_at or self.root
        return [self.emulator, "-L", root, root + path[len(self.root):]]

    def describe(self):
        return "%s under %s" % (self.root, self.emulator)


NATIVE = Native()
