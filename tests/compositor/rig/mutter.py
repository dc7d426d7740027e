# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
"""mutter headless with one virtual monitor, Wayland only, as a bare window
manager: no decorations, its own placement and map animation.

Screenshots come from its screen-cast interface through PipeWire (with
WirePlumber, without which no stream starts) and GStreamer. Each helper
starts once the one it needs is ready: PipeWire's socket accepts before
WirePlumber starts (without it WirePlumber exits at once), WirePlumber's
session is up before mutter starts, and a helper that dies later is named as
the cause of the failure that follows. Keys and close
from one remote-desktop session, whose virtual keyboard is made, and seen to
work in a window of the rig's own, before any client starts. Closing is F4 alone: a private settings file moves the close
binding off Alt+F4, whose Alt press the client would see. mutter repaints
from the client's memory, so a present without damage shows anyway."""

import os
import subprocess
import tempfile

from . import wire
from .compositor import Abilities, Own
from .images import Image
from .process import DIE_WITH_TEST, unix_socket_accepts, wait_until
from .session import EVDEV_KEYS, EvdevTypist, SessionCompositor
from .verdicts import Failure, log

SCREEN_CAST = "org.gnome.Mutter.ScreenCast"
REMOTE_DESKTOP = "org.gnome.Mutter.RemoteDesktop"

# One screenshot tries this many screen-cast streams, giving each this many
# seconds for its frame.
STREAMS_PER_SHOT = 3
FRAME_TIMEOUT = 5.0
# Warm-up keys, a second apart, before the virtual keyboard must have come.
WARM_UP_TRIES = 10


class Mutter(SessionCompositor):
    name = "mutter"
    tools = ("setpriv", "dbus-daemon", "mutter", "pipewire", "pw-cli", "wireplumber",
             "gst-launch-1.0", "gst-inspect-1.0")
    abilities = Abilities(shots=Own("ScreenCast through PipeWire and GStreamer", "_cast_shot"),
                          keys=Own("RemoteDesktop", "_remote_typist"),
                          close=Own("F4 through RemoteDesktop", "_close_by_f4"),
                          places_window=True)
    # The streams of one shot, and a new session between them.
    shot_timeout = STREAMS_PER_SHOT * (FRAME_TIMEOUT + 1.0)

    def __init__(self, width, height):
        super().__init__(width, height)
        self.bus = None
        self.cast = None  # the screen-cast session
        self.node = None  # its PipeWire node
        self.remote = None
        self.registry = None  # the first GStreamer run, which builds its registry

    def _start(self):
        self.socket_name = "tiliq-mutter"
        self._start_bus()
        settings = os.path.join(self.runtime_dir, "config", "glib-2.0", "settings")
        os.makedirs(settings)
        with open(os.path.join(settings, "keyfile"), "w") as f:
            f.write("[org/gnome/desktop/wm/keybindings]\nclose=['F4']\n")
        pipewire = self._service(["pipewire"], "pipewire")
        pipewire_socket = os.path.join(self.runtime_dir, "pipewire-0")
        self._wait_service(pipewire, "pipewire", lambda: unix_socket_accepts(pipewire_socket),
                           "PipeWire's socket")
        wireplumber = self._service(["wireplumber"], "wireplumber")
        self._wait_service(wireplumber, "wireplumber", self._session_managed,
                           "WirePlumber's session (its default metadata)")
        # GStreamer scans its plugins on its first run in this fresh cache:
        # done now, beside mutter's start, not inside a shot's time-out.
        self.registry = subprocess.Popen(
            DIE_WITH_TEST + ["gst-inspect-1.0", "pipewiresrc"], env=self._env(),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        env = self._env(GSETTINGS_BACKEND="keyfile")
        self._launch(["mutter", "--headless", "--wayland", "--no-x11",
                      "--wayland-display=" + self.socket_name,
                      "--virtual-monitor", "%dx%d" % self.output], env)

    def _session_managed(self):
        """Whether WirePlumber has made PipeWire's default metadata, the
        first object of its session; what links a screen-cast stream to its
        consumer comes with it."""
        try:
            result = subprocess.run(["pw-cli", "ls", "Metadata"], env=self._env(),
                                    stdin=subprocess.DEVNULL, capture_output=True, timeout=5)
        except subprocess.SubprocessError:
            return False
        return b'metadata.name = "default"' in result.stdout

    def _after_ready(self):
        try:
            _, errors = self.registry.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            raise Failure("mutter: gst-inspect-1.0 pipewiresrc still running after 60 s")
        if self.registry.returncode != 0:
            raise Failure("mutter: GStreamer has no pipewiresrc (package "
                          "gstreamer1.0-pipewire): %r" % errors[-500:])
        self.bus = self._bus()
        for name in (SCREEN_CAST, REMOTE_DESKTOP):
            self._wait_bus_name(self.bus, name)
        self._start_cast()
        # The session lives as long as this connection.
        (self.remote,) = self.bus.call(REMOTE_DESKTOP, "/org/gnome/Mutter/RemoteDesktop",
                                       REMOTE_DESKTOP, "CreateSession")
        self.bus.call(REMOTE_DESKTOP, self.remote, REMOTE_DESKTOP + ".Session", "Start")
        self._warm_keyboard()

    def _warm_keyboard(self):
        """The session's virtual keyboard comes into being with its first
        key, which it may swallow, and a stray release may follow; mutter
        hands keys on in its own time, so on a busy machine a warm-up key
        sent blind can still reach the first client's window. Instead a
        window of the rig's own takes the focus and is typed at until a key
        reaches it; one last key, once it arrives, shows that every key
        before it has been handled. Then the window goes, before any client
        starts."""
        shift, marker = EVDEV_KEYS["shift"], EVDEV_KEYS["rightshift"]
        try:
            with wire.KeyWindow(self.socket_path(), byte_order=self.platform.byte_order) as window:
                for _ in range(WARM_UP_TRIES):
                    self.press(shift, True)
                    self.press(shift, False)
                    if window.dispatch(lambda: window.keys, 1.0):
                        break
                else:
                    raise Failure("mutter: no key reached the rig's own window in %d tries%s" % (
                        WARM_UP_TRIES, self._log_tail()))
                self.press(marker, True)
                self.press(marker, False)
                if not window.dispatch(lambda: (marker, 0) in window.keys, 10.0):
                    raise Failure("mutter: the rig's window got %r, never the release of %d%s" % (
                        window.keys, marker, self._log_tail()))
                log("mutter: its virtual keyboard is ready (the rig's window got %d key events)"
                    % len(window.keys))
        except OSError as error:
            raise Failure("mutter: the rig's own window: %s%s" % (error, self._log_tail()))

    def _start_cast(self):
        """A screen-cast session of the whole monitor, without the pointer."""
        (self.cast,) = self.bus.call(SCREEN_CAST, "/org/gnome/Mutter/ScreenCast",
                                     SCREEN_CAST, "CreateSession", "a{sv}", {})
        (stream,) = self.bus.call(SCREEN_CAST, self.cast, SCREEN_CAST + ".Session",
                                  "RecordMonitor", "sa{sv}", "Meta-0",
                                  {"cursor-mode": ("u", 0)})
        with self.bus.signals(SCREEN_CAST + ".Stream", "PipeWireStreamAdded",
                              stream) as added:
            self.bus.call(SCREEN_CAST, self.cast, SCREEN_CAST + ".Session", "Start")
            (self.node,) = self.bus.wait_signal(added)

    def _disconnect(self):
        if self.registry is not None and self.registry.poll() is None:
            self.registry.kill()
            self.registry.communicate()
        if self.bus is not None:
            self.bus.close()
            self.bus = None

    def press(self, code, pressed):
        self.bus.call(REMOTE_DESKTOP, self.remote, REMOTE_DESKTOP + ".Session",
                      "NotifyKeyboardKeycode", "ub", code, pressed)

    def _close_by_f4(self, program, app_id=None):
        # The binding acts on the focused window, the only one here, and
        # swallows the press but not the release: released while the window
        # still lives, the key would reach the program. So it is let go only
        # once the program has gone (or has failed to go within the time).
        self.press(EVDEV_KEYS["f4"], True)
        try:
            wait_until(lambda: not program.alive(), 5)
        finally:
            self.press(EVDEV_KEYS["f4"], False)

    def _remote_typist(self):
        return EvdevTypist(self.press)

    def _cast_shot(self):
        # Rarely (about once in a hundred tests under load) a screen-cast
        # stream never gives a consumer a frame, neither the first nor later
        # ones, though the screen keeps changing: a new stream is made then,
        # unless a helper has died, which no new stream mends.
        for attempt in range(STREAMS_PER_SHOT):
            try:
                return self._one_screenshot()
            except subprocess.TimeoutExpired:
                self._check_services()
                log("mutter: no screen-cast frame from node %d within %.0f s; "
                    "starting a new stream" % (self.node, FRAME_TIMEOUT))
                self.bus.call(SCREEN_CAST, self.cast, SCREEN_CAST + ".Session", "Stop")
                self._start_cast()
        raise OSError("%d screen-cast streams in a row gave no frame" % STREAMS_PER_SHOT)

    def _one_screenshot(self):
        fd, path = tempfile.mkstemp(prefix="tiliq-shot-", suffix=".rgb")
        os.close(fd)
        try:
            result = subprocess.run(
                ["gst-launch-1.0", "-q", "pipewiresrc", "path=%d" % self.node,
                 "num-buffers=1", "!", "videoconvert", "!", "video/x-raw,format=RGB", "!",
                 "filesink", "location=" + path],
                env=self._env(), stdin=subprocess.DEVNULL, capture_output=True,
                timeout=FRAME_TIMEOUT)
            if result.returncode != 0:
                raise OSError("gst-launch-1.0: status %d, %r" % (
                    result.returncode, result.stderr[-500:]))
            with open(path, "rb") as f:
                data = f.read()
        finally:
            os.unlink(path)
        width, height = self.output
        stride = (width * 3 + 3) & ~3  # GStreamer pads rows to 4 bytes
        if len(data) != stride * height:
            raise ValueError("screen-cast frame of %d bytes, expected %dx%d" % (
                len(data), width, height))
        if stride != width * 3:
            data = b"".join(data[y * stride:y * stride + width * 3] for y in range(height))
        return Image(width, height, data)
