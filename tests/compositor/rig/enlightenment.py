# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
"""enlightenment, nested in a headless sway: it has no headless mode of its
own that can be shot or typed into. It draws into one floating window of
sway; screenshots and keys go through sway, and the program's window is
looked for wherever enlightenment puts it.

It needs root to start: it runs as nobody with the supplementary group
video (without it a dialog about enlightenment_system comes up), with its
own session bus (without one it exits at start-up), a private profile, a
copy of the standard one (without one the first-run wizard stays in
front), and a private /run (below). Its close binding never sends
xdg_toplevel.close: the tests stop it instead.

enlightenment_start, the launcher, runs enlightenment and its helpers. On
SIGTERM enlightenment aborts (a debugger is started for a crash dump) and
the launcher starts an alert program in its place. So the whole tree is
frozen, recorded and killed by its PIDs; the test process is made the
reaper of orphans, so that every one of them can be waited for."""

import ctypes
import os
import shutil
import signal
import time

from .compositor import Abilities, Nesting
from .process import (child_pids, env_command, hand_over, namespace, remove_x_displays, unprivileged,
                      wait_until)
from .session import SessionCompositor
from .sway import Sway
from .verdicts import Failure, log
from .wlroots import wayland_sockets

PR_SET_CHILD_SUBREAPER = 36

# enlightenment opens its window at two thirds of the host's output, whatever
# it is asked for, and keeps that size when sway lets it float.
HOST_OUTPUT = (1536, 1152)


PROFILE = "tiliq"
SYSTEM_PROFILES = "/usr/share/enlightenment/data/config"


class Enlightenment(SessionCompositor):
    name = "enlightenment"
    tools = ("unshare", "dbus-daemon", "enlightenment_start")
    nested_in = Nesting(Sway, HOST_OUTPUT,
                        extra_config='for_window [title="^Enlightenment"] floating enable\n')
    abilities = Abilities(shots=nested_in.shots, keys=nested_in.keys, places_window=True,
                          exact_damage=True)
    start_timeout = 20.0
    needs_root = ("it runs as nobody in the group video, with a private /run "
                  "(run the tests as root)")

    def _start(self):
        if ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
            raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")
        prefix = unprivileged(self.runtime_dir, groups=["video"])
        self._start_bus(prefix)
        home = os.path.join(self.runtime_dir, "home")
        os.makedirs(os.path.join(self.runtime_dir, "tmp"))
        profile = os.path.join(home, ".e", "e", "config", PROFILE)
        shutil.copytree(os.path.join(SYSTEM_PROFILES, "standard"), profile)
        hand_over(self.runtime_dir, ("home", "config", "cache", "state", "data", "tmp"))
        env = self._env(self.host.socket_name, clean=True,
                        TMPDIR=os.path.join(self.runtime_dir, "tmp"), E_WL_FORCE="wl",
                        E_COMP_ENGINE="sw")
        # Its Xwayland makes /tmp/.X11-unix as nobody when the directory is
        # missing: a /tmp of its own keeps that, and its X locks, away from
        # the system's. Without an acpid socket, on a machine with
        # /proc/acpi, it warns in a dialog a few seconds after start, which
        # would cover windows: a private /run holds a plain file in its place
        # (it only looks for the file; connecting to it then fails quietly).
        self._launch(prefix + env_command(env) + ["enlightenment_start", "-profile", PROFILE],
                     env=None, prefix=namespace(self.runtime_dir, private_tmp=True,
                                                fake_acpid=True))

    def _find_socket(self):
        names = [name for name in wayland_sockets(self.runtime_dir)
                 if name != self.host.socket_name]
        return names[0] if names else None

    def _after_ready(self):
        # The desktop fades in for about three seconds, after a second of
        # black; a window shown meanwhile would be judged by dimmed pixels.
        # The fade is over once the middle is no longer black and two shots
        # in a row agree above the shelf.
        started = time.monotonic()
        shots = []

        def settled():
            shot = self.screenshot()
            top = shot.rgb[:shot.width * 3 * (shot.height * 2 // 3)]
            shots.append(top)
            return (len(shots) > 1 and shots[-2] == top and
                    shot.pixel(shot.width // 2, shot.height // 2) != (0, 0, 0))
        if not wait_until(settled, 10, 0.2):
            raise Failure("enlightenment's desktop never settled%s" % self._log_tail())
        log("enlightenment: desktop shown after %.0f ms" % (
            (time.monotonic() - started) * 1000))

    def terminate(self, timeout=5.0):
        started = time.monotonic()
        self._kill_tree()
        return time.monotonic() - started

    def _kill_tree(self):
        """Freezes the launcher and every process under it, top down, so that
        none starts another; then kills and reaps each by its PID."""
        if self.process is None or self.process.poll() is not None:
            return
        frozen = []
        pending = [self.process.pid]
        while pending:
            pid = pending.pop()
            try:
                os.kill(pid, signal.SIGSTOP)
            except ProcessLookupError:
                continue
            frozen.append(pid)
            pending += child_pids(pid)
        for pid in frozen:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.process.wait()
        for pid in frozen[1:]:
            try:
                os.waitpid(pid, 0)  # an orphan now, reaped here
            except ChildProcessError:
                pass  # reaped by its own parent before that was killed
        remove_x_displays(frozen)

    def _stop_processes(self):
        try:
            self._kill_tree()
        finally:
            super()._stop_processes()
