# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
"""weston on the headless backend, desktop shell without panel and
animations, one output of exactly the window's size.

The pixman renderer (the default) composites straight from the client's
shared memory, so every repaint, a screenshot's included, shows the buffer's
current bytes whatever was damaged. The GL renderer (software rendered here)
uploads only damaged regions into its texture: it runs when a test asks for
exact damage (damage_options). The headless backend has no seat, and weston has no way to
close a window from outside.

Built for another processor it runs under qemu-user, and so must the
helpers it would start itself: its shell client through a wrapper script,
its input method not at all. Its GL renderer garbles colours there."""

import glob
import os
import shlex
import shutil
import subprocess
import tempfile

from .compositor import Abilities, Compositor, Own
from .images import read_png
from .verdicts import Failure


class Weston(Compositor):
    name = "weston"
    tools = ("setpriv", "weston", "weston-screenshooter")
    abilities = Abilities(shots=Own("weston-screenshooter", "_screenshooter_shot"),
                          exact_damage=True,
                          other_processors="natively, or its own build under qemu-user "
                                           "(pixman renderer)")
    damage_options = {"renderer": "gl"}

    def __init__(self, width, height, renderer="pixman", **where):
        super().__init__(width, height, **where)
        if renderer == "gl" and self.platform.foreign:
            raise Failure("weston's GL renderer garbles colours under qemu: no exact "
                          "damage on %s" % self.platform.describe())
        self.renderer = renderer

    def _start(self):
        self.socket_name = "tiliq-weston"
        ini = os.path.join(self.runtime_dir, "weston.ini")
        with open(ini, "w") as f:
            f.write("[core]\nidle-time=0\n"
                    "[shell]\npanel-position=none\nbackground-color=0xff204060\n"
                    "animation=none\nclose-animation=none\nstartup-animation=none\n"
                    "focus-animation=none\nlocking=false\n")
            if self.platform.foreign:
                shell = os.path.join(self.runtime_dir, "desktop-shell")
                with open(shell, "w") as script:
                    script.write("#!/bin/sh\nexec %s \"$@\"\n" % " ".join(
                        shlex.quote(word) for word in self.command("weston-desktop-shell")))
                os.chmod(shell, 0o755)
                f.write("client=%s\n[input-method]\npath=\n" % shell)
        env = self._env()
        self._launch(self.command("weston") + [
            "--backend=headless-backend.so", "--use-" + self.renderer,
            "--socket=" + self.socket_name, "--width=%d" % self.width,
            "--height=%d" % self.height, "--idle-time=0", "--debug",
            "--shell=desktop-shell.so", "--config=" + ini], env)

    def _shoot(self, shot_dir):
        """Runs weston-screenshooter in shot_dir: the file it wrote there."""
        result = subprocess.run(self.command("weston-screenshooter"), cwd=shot_dir, env=self.env(),
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=10)
        files = glob.glob(os.path.join(shot_dir, "*.png"))
        if result.returncode != 0 or len(files) != 1:
            raise OSError("weston-screenshooter: status %d, %d file(s), %r" % (
                result.returncode, len(files), result.stderr[-500:]))
        return files[0]

    def _screenshooter_shot(self):
        # The file name has one-second resolution: a fresh directory per shot.
        shot_dir = tempfile.mkdtemp(prefix="tiliq-shot-")
        try:
            return read_png(self._shoot(shot_dir))
        finally:
            shutil.rmtree(shot_dir, ignore_errors=True)

    def save_png(self, path):
        """One screenshot as weston wrote it, copied to path."""
        shot_dir = tempfile.mkdtemp(prefix="tiliq-shot-")
        try:
            shutil.copyfile(self._shoot(shot_dir), path)
        finally:
            shutil.rmtree(shot_dir, ignore_errors=True)
