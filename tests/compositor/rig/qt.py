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

from .compositor import Abilities, Compositor, Nesting, Own
from .process import PRIVATE_DIRS, env_command, hand_over, unprivileged
from .verdicts import Failure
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
# The runtime dirs Qt makes of its own, in /tmp, when it refuses the one it
# is given: root's, or that of `nobody`, whom the rig runs it as under root.
OWN_RUNTIME_DIRS = ("/tmp/runtime-root", "/tmp/runtime-nobody")


class Qt(Compositor):
    name = "qt"
    tools = (QMLSCENE,) + tuple(PLUGINS)
    packages = dict(PLUGINS, **{QMLSCENE: "qmlscene-qt6"})
    private_dirs = True
    nested_in = Nesting(Sway)
    abilities = Abilities(shots=nested_in.shots, keys=nested_in.keys,
                          close=Own("xdg_toplevel.close from the QML, asked by a file",
                                    "_ask_qml_to_close"),
                          places_window=True)

    def __init__(self, width, height):
        super().__init__(width, height)
        self.closes = 0

    def __enter__(self):
        self.own_runtime_dirs = [path for path in OWN_RUNTIME_DIRS if os.path.exists(path)]
        return super().__enter__()

    def __exit__(self, *exc):
        super().__exit__(*exc)
        made = [path for path in OWN_RUNTIME_DIRS
                if os.path.exists(path) and path not in self.own_runtime_dirs]
        if made and exc[0] is None:
            raise Failure("qt: Qt refused its runtime dir and left %s behind" % ", ".join(made))
        return False

    def _log_path(self):
        return os.path.join(self.runtime_dir, "qt.log")

    def _start(self):
        self.socket_name = "tiliq-qt"  # as the QML names it
        qml = os.path.join(self.runtime_dir, "qt_compositor.qml")
        shutil.copyfile(QML, qml)
        # sway, which it shares the runtime dir with, owns that dir (as
        # `nobody` when the test runs as root), and Qt takes a runtime dir
        # only from its owner: run by anyone else it would make
        # /tmp/runtime-<user> of its own. So qmlscene runs as sway does, with
        # its private directories handed over.
        # QML_XHR_ALLOW_FILE_READ: the QML reads its close requests.
        hand_over(self.runtime_dir, [sub for _, sub in PRIVATE_DIRS])
        env = self._env(self.host.socket_name, clean=True, QT_QPA_PLATFORM="wayland",
                        QML_XHR_ALLOW_FILE_READ="1")
        self._launch(env_command(env) + [QMLSCENE, qml], None,
                     prefix=unprivileged(self.runtime_dir))

    def _ask_qml_to_close(self, program, app_id=None):
        # Written whole under another name first: the QML must never read
        # half a request.
        self.closes += 1
        path = os.path.join(self.runtime_dir, "close-%d" % self.closes)
        with open(path + ".new", "w") as f:
            f.write((app_id or "*") + "\n")
        os.rename(path + ".new", path)
