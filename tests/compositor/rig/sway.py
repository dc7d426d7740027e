# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
"""sway on the headless backend, pixman, one output of exactly the window's
size (how it runs: wlroots.py). Screenshots with grim, keys with wtype
(tools.py); its IPC (swaymsg) tells where windows are and closes them."""

import json
import os
import subprocess
import time

from .compositor import Abilities, Own
from .process import wait_until
from .tools import GRIM, WTYPE
from .verdicts import Failure, log
from .wlroots import Wlroots


class Sway(Wlroots):
    name = "sway"
    tools = Wlroots.tools + ("sway", "swaymsg")
    abilities = Abilities(shots=GRIM, keys=WTYPE, close=Own("swaymsg kill", "kill_window"),
                          exact_damage=True,
                          other_processors="natively, or its own build under qemu-user")

    def __init__(self, width, height, extra_config="", **where):
        super().__init__(width, height, **where)
        # More lines for sway.cfg (a compositor nested in this one adds its own).
        self.extra_config = extra_config

    def _start(self):
        cfg = os.path.join(self.runtime_dir, "sway.cfg")
        with open(cfg, "w") as f:
            f.write("output HEADLESS-1 resolution %dx%d position 0 0\n"
                    "default_border none\nxwayland disable\n" % (self.width, self.height))
            f.write(self.extra_config)
        self._run_headless(["sway", "-c", cfg], paths=[cfg])

    def _ready(self):
        return super()._ready() and os.path.exists(self.ipc_socket())

    def ipc_socket(self):
        return os.path.join(self.runtime_dir, "sway-ipc.%d.%d.sock" % (
            os.stat(self.runtime_dir).st_uid, self.process.pid))

    def env(self):
        env = super().env()
        env["SWAYSOCK"] = self.ipc_socket()
        return env

    def swaymsg(self, *args, check=True):
        result = subprocess.run(self.command("swaymsg") + list(args), env=self.env(),
                                stdin=subprocess.DEVNULL, capture_output=True,
                                text=True, timeout=10)
        if check and result.returncode != 0:
            raise Failure("swaymsg %s: status %d, %s%s" % (
                " ".join(args), result.returncode, result.stdout, result.stderr))
        return result

    def find_window(self, pid):
        """The tree node of the window of client pid, or None."""
        tree = json.loads(self.swaymsg("-t", "get_tree", "-r").stdout)
        stack = [tree]
        while stack:
            node = stack.pop()
            if node.get("pid") == pid:
                return node
            stack.extend(node.get("nodes", []))
            stack.extend(node.get("floating_nodes", []))
        return None

    def wait_mapped(self, pid, focused=False, timeout=5.0):
        def mapped():
            node = self.find_window(pid)
            return node and (node.get("focused") or not focused)
        started = time.monotonic()
        if not wait_until(mapped, timeout, 0.01):
            raise Failure("sway: no %swindow of pid %d after %.0f s" % (
                "focused " if focused else "", pid, timeout))
        log("sway: window of pid %d mapped%s after %.0f ms" % (
            pid, " and focused" if focused else "", (time.monotonic() - started) * 1000))

    def kill_window(self, program, app_id=None):
        self.wait_mapped(program.pid)
        self.swaymsg("[app_id=%s] kill" % app_id if app_id else "[pid=%d] kill" % program.pid)

    def wait_focused(self, program, picture, artifacts):
        self.wait_mapped(program.pid, focused=True)
