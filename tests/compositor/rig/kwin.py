# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
"""kwin_wayland on its virtual backend, without lock screen, global shortcuts
or activities; it centres a new window.

/usr/bin/kwin_wayland carries a file capability that cannot always be
granted (exec fails): a plain copy runs instead, under the same name, which
its plugin loading needs. Screenshots come from ScreenShot2 through
kwin_shot.py run by a copy of the interpreter (see there); keys from the
fake-input protocol, which the no-permission-checks variable offers to every
client; close from a KWin script."""

import os
import select
import shutil
import subprocess
import sys
import time

from . import wire
from .compositor import Abilities, Own
from .images import image_from_bgrx
from .session import EvdevTypist, SessionCompositor
from .verdicts import expect

PACKAGE_PARENT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class Kwin(SessionCompositor):
    name = "kwin"
    tools = ("setpriv", "dbus-daemon", "kwin_wayland")
    abilities = Abilities(shots=Own("ScreenShot2", "_screenshot2"),
                          keys=Own("org_kde_kwin_fake_input", "_fake_input_typist"),
                          close=Own("KWin script", "_close_by_script"), places_window=True,
                          exact_damage=True)

    def __init__(self, width, height):
        super().__init__(width, height)
        self.shooter = None
        self.scripts = 0

    def _start(self):
        self.socket_name = "tiliq-kwin"
        self._start_bus()
        bin_dir = os.path.join(self.runtime_dir, "bin")
        os.makedirs(bin_dir)
        kwin = os.path.join(bin_dir, "kwin_wayland")
        shutil.copyfile(shutil.which("kwin_wayland"), kwin)
        python = os.path.join(bin_dir, "python3")
        shutil.copyfile(sys.executable, python)
        for path in (kwin, python):
            os.chmod(path, 0o755)
        applications = os.path.join(self.runtime_dir, "data", "applications")
        os.makedirs(applications)
        with open(os.path.join(applications, "tiliq-screenshots.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=tiliq test screenshots\n"
                    "Exec=%s\nNoDisplay=true\n"
                    "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n" % python)
        env = self._env(KWIN_WAYLAND_NO_PERMISSION_CHECKS="1")
        self._launch([kwin, "--virtual", "--socket=" + self.socket_name,
                      "--width=%d" % self.output[0], "--height=%d" % self.output[1],
                      "--no-lockscreen", "--no-global-shortcuts", "--no-kactivities"], env)

    def _after_ready(self):
        with self._bus() as bus:
            self._wait_bus_name(bus, "org.kde.KWin")
        python = os.path.join(self.runtime_dir, "bin", "python3")
        env = self._env(PYTHONPATH=PACKAGE_PARENT)
        self.shooter = self._service([python, "-m", "rig.kwin_shot"], "kwin_shot", env=env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def _disconnect(self):
        if self.shooter is not None:
            self.shooter.stdin.close()
            self.shooter.stdout.close()
            self.shooter = None

    def _read(self, stream, count, deadline):
        data = bytearray()
        while len(data) < count:
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not select.select([stream], [], [], remaining)[0]:
                raise OSError("kwin_shot.py gave no picture in time")
            chunk = os.read(stream.fileno(), count - len(data))
            if not chunk:
                raise OSError("kwin_shot.py ended")
            data += chunk
        return bytes(data)

    def _screenshot2(self):
        deadline = time.monotonic() + 20
        self.shooter.stdin.write(b"shot\n")
        self.shooter.stdin.flush()
        line = b""
        while not line.endswith(b"\n"):
            line += self._read(self.shooter.stdout, 1, deadline)
        if line.startswith(b"error"):
            raise OSError("kwin screenshot: " + line.decode(errors="replace").strip())
        width, height, stride, image_format = (int(v) for v in line.split())
        # QImage's RGB32, ARGB32 and ARGB32_Premultiplied: blue, green, red, alpha in memory
        if image_format not in (4, 5, 6):
            raise ValueError("kwin screenshot in QImage format %d" % image_format)
        data = self._read(self.shooter.stdout, stride * height, deadline)
        return image_from_bgrx(width, height, data, stride)

    def _fake_input_typist(self):
        return FakeInputTypist(self.socket_path())

    def _close_by_script(self, program, app_id=None):
        self.scripts += 1
        path = os.path.join(self.runtime_dir, "close-%d.js" % self.scripts)
        match = ("String(w.resourceClass) == %r" % app_id if app_id
                 else "w.pid == %d" % program.pid)
        with open(path, "w") as f:
            f.write("var all = workspace.clientList();\n"
                    "for (var i = 0; i < all.length; ++i) {\n"
                    "    var w = all[i];\n"
                    "    if (%s) { print('tiliq: closing', w.pid); w.closeWindow(); }\n"
                    "}\n" % match)
        with self._bus() as bus:
            (script,) = bus.call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting",
                                 "loadScript", "ss", path, "tiliq-close-%d" % self.scripts)
            expect(script >= 0, "kwin refused the close script (%d)" % script)
            bus.call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "start")


class FakeInputTypist(EvdevTypist):
    """Keys through kwin's org_kde_kwin_fake_input, by Linux input code; a round
    trip after each event makes sure kwin has taken it before the next."""

    def __init__(self, socket_path):
        super().__init__(self._press)
        self.socket_path = socket_path
        self.client = None
        self.fake_input = None

    def __enter__(self):
        self.client = wire.WaylandClient(self.socket_path)
        try:
            self.fake_input = self.client.bind("org_kde_kwin_fake_input", 4)
            expect(self.fake_input is not None, "kwin offers no org_kde_kwin_fake_input")
            # authenticate(application, reason)
            self.client.request(self.fake_input, 0, self.client.string("tiliq tests") +
                                self.client.string("typing test keys"))
            self.client.roundtrip()
        except BaseException:
            self.client.close()
            raise
        return self

    def __exit__(self, *exc):
        self.client.close()
        return False

    def _press(self, code, state):
        # keyboard_key(button, state), since version 4
        self.client.request(self.fake_input, 10, self.client.pack("II", code, state))
        self.client.roundtrip()
