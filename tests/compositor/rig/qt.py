# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
"""Qt 6's compositor module (QtWaylandCompositor), as a compositor written
in QML (qt_compositor.qml, beside this file) run by qmlscene, nested in a
headless sway: Qt draws into one window of sway.

Shots and keys go through sway (grim, wtype), which gives the only window
it has the keyboard; the QML hands it to the client's surface. The QML has
no outside interface: a file in its directory asks it to close a window.
It repaints from the client's memory: damage is not exact."""

import os
import shutil
import subprocess

from . import wlroots
from .compositor import PLACING_OUTPUT, Abilities, Compositor
from .process import DIE_WITH_TEST, base_env
from .sway import Sway

QML = os.path.join(os.path.dirname(os.path.abspath(__file__)), "qt_compositor.qml")
QMLSCENE = "/usr/lib/qt6/bin/qmlscene"


class Qt(Compositor):
    name = "qt"
    # qmlscene, and the plug-ins the QML and Qt's Wayland client load.
    tools = Sway.tools + (QMLSCENE,) + tuple(
        "/usr/lib/*/qt6/" + plugin for plugin in (
            "qml/QtWayland/Compositor/qmldir", "qml/QtQuick/Window/qmldir",
            "qml/QtQml/WorkerScript/qmldir", "plugins/platforms/libqwayland-generic.so"))
    key_tools = ("wtype",)
    abilities = Abilities(shots="grim through the hosting sway",
                          keys="wtype through the hosting sway",
                          close="xdg_toplevel.close from the QML, asked by a file",
                          places_window=True)

    def __init__(self, width, height):
        super().__init__(width, height)
        if width > PLACING_OUTPUT[0] or height > PLACING_OUTPUT[1]:
            raise ValueError("a %dx%d window does not fit the %dx%d output" % (
                width, height, PLACING_OUTPUT[0], PLACING_OUTPUT[1]))
        self.closes = 0

    def _log_path(self):
        return os.path.join(self.runtime_dir, "qt.log")

    def _start(self):
        self.host = Sway(*PLACING_OUTPUT, runtime_dir=self.runtime_dir)
        self.host.__enter__()
        self.socket_name = "tiliq-qt"  # as the QML names it
        qml = os.path.join(self.runtime_dir, "qt_compositor.qml")
        shutil.copyfile(QML, qml)
        env = base_env()
        env["XDG_RUNTIME_DIR"] = self.runtime_dir
        env["WAYLAND_DISPLAY"] = self.host.socket_name
        env["QT_QPA_PLATFORM"] = "wayland"
        env["QML_XHR_ALLOW_FILE_READ"] = "1"  # the QML reads its close requests
        for name, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"),
                          ("XDG_CACHE_HOME", "cache")):
            env[name] = os.path.join(self.runtime_dir, sub)
            os.makedirs(env[name])
        with open(self._log_path(), "wb") as log_file:
            self.process = subprocess.Popen(DIE_WITH_TEST + [QMLSCENE, qml], env=env,
                                            stdin=subprocess.DEVNULL, stdout=log_file,
                                            stderr=log_file)

    def close_window(self, program, app_id=None):
        # Written whole under another name first: the QML must never read
        # half a request.
        self.closes += 1
        path = os.path.join(self.runtime_dir, "close-%d" % self.closes)
        with open(path + ".new", "w") as f:
            f.write((app_id or "*") + "\n")
        os.rename(path + ".new", path)

    def keyboard(self):
        return wlroots.WtypeTypist(self, self.host.env())

    def _screenshot(self):
        return wlroots.grim_shot(self.host.env())
