// SPDX-License-Identifier: MIT
// Copyright (c) 2026 the tiliq authors
// A Wayland compositor in QML on Qt's compositor module, for the tests:
//   qmlscene qt_compositor.qml
// It serves xdg-shell clients on the socket tiliq-qt (in XDG_RUNTIME_DIR),
// shows each toplevel at the top left of one window filled with a plain
// colour, and gives it the keyboard. It is told what to close through
// files beside itself: once close-1 exists it sends xdg_toplevel.close to
// the toplevels whose app id the file holds (every toplevel for "*"), as
// soon as there is one, then waits for close-2, and so on.
import QtQuick
import QtQuick.Window
import QtWayland.Compositor
import QtWayland.Compositor.XdgShell

WaylandCompositor {
    id: compositor
    socketName: "tiliq-qt"
    property int nextClose: 1

    WaylandOutput {
        sizeFollowsWindow: true
        window: Window {
            visible: true
            color: "#204060"
            Repeater {
                model: toplevels
                ShellSurfaceItem {
                    shellSurface: xdgSurface
                    onSurfaceDestroyed: toplevels.remove(index)
                    Component.onCompleted: forceActiveFocus()
                }
            }
        }
    }

    ListModel { id: toplevels }

    XdgShell {
        onToplevelCreated: (toplevel, xdgSurface) => toplevels.append({toplevel: toplevel, xdgSurface: xdgSurface})
    }

    Timer {
        interval: 20
        running: true
        repeat: true
        onTriggered: {
            // A file that is not there reads as empty text.
            const request = new XMLHttpRequest();
            request.open("GET", Qt.resolvedUrl("close-" + compositor.nextClose), false);
            request.send();
            const appId = request.responseText.trim();
            if (appId === "")
                return;
            let closed = 0;
            for (let i = 0; i < toplevels.count; ++i) {
                const toplevel = toplevels.get(i).toplevel;
                if (appId === "*" || toplevel.appId === appId) {
                    toplevel.sendClose();
                    closed += 1;
                }
            }
            if (closed === 0)
                return; // asked again on the next tick
            console.log("closed " + closed + " toplevel(s) with app id '" + appId + "'");
            compositor.nextClose += 1;
        }
    }
}
