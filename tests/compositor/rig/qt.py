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

from .compositor import Abilities, Compositor, placing_output
from .process import base_env
from .sway import Sway

QML = os.path.join(os.path.dirname(os.path.abspath(__file__)), "qt_compositor.qml")
QMLSCENE = "/usr/lib/qt6/bin/qmlscene"
# The plug-ins the QML and Qt's Wayland client load, by their packages.
PLUGINS = {
    "/usr/lib/*/qt6/qml/QtWayland/Compositor/qmldir": "qml6-module-qtwayland-compositor",
    "/usr/lib/*/qt6/qml/QtQuick/Window/qmldir": "qml6-module-qtquick-window",
    "/usr/lib/*/qt6/qml/QtQml/WorkerScript/qmldir": "qml6-module-qtqml-workerscript",
    "/usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so": "qt6-wayland",
}


class Qt(Compositor):
    name = "qt"
    tools = Sway.tools + (QMLSCENE,) + tuple(PLUGINS)
    packages = dict(PLUGINS, **{QMLSCENE: "qmlscene-qt6"})
    key_tools = ("wtype",)
    private_dirs = True
    abilities = Abilities(shots="grim through the hosting sway",
                          keys="wtype through the hosting sway",
                          close="xdg_toplevel.close from the QML, asked by a file",
                          places_window=True)

    def __init__(self, width, height):
        super().__init__(width, height)
        self.output = placing_output(width, height)
        self.closes = 0

    def _log_path(self):
        return os.path.join(self.runtime_dir, "qt.log")

    def _start(self):
        self._start_host(Sway, self.output)
        self.socket_name = "tiliq-qt"  # as the QML names it
        qml = os.path.join(self.runtime_dir, "qt_compositor.qml")
        shutil.copyfile(QML, qml)
        env = self._private_env(base_env())
        env["XDG_RUNTIME_DIR"] = self.runtime_dir
        env["WAYLAND_DISPLAY"] = self.host.socket_name
        env["QT_QPA_PLATFORM"] = "wayland"
        env["QML_XHR_ALLOW_FILE_READ"] = "1"  # the QML reads its close requests
        self._launch([QMLSCENE, qml], env)

    def close_window(self, program, app_id=None):
        # Written whole under another name first: the QML must never read
        # half a request.
        self.closes += 1
        path = os.path.join(self.runtime_dir, "close-%d" % self.closes)
        with open(path + ".new", "w") as f:
            f.write((app_id or "*") + "\n")
        os.rename(path + ".new", path)

    def keyboard(self):
        return self.host.keyboard()

    def _screenshot(self):
        return self.host.screenshot()
