# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
"""What the desktop compositors (mutter, kwin, enlightenment) share: a
session bus and helper services of their own, a larger output on which they
place windows themselves, and keys by their Linux input codes."""

import os

from .compositor import Compositor, placing_output
from .process import DIE_WITH_TEST, unix_socket_accepts, wait_until
from .verdicts import Failure

# Linux input event codes, as mutter and kwin pass them to their clients.
EVDEV_KEYS = {"a": 30, "b": 48, "shift": 42, "rightshift": 54, "f4": 62}


class SessionCompositor(Compositor):
    """A desktop compositor with its own session bus and helper services,
    which places windows itself on a larger output.

    Every process started here gets a home, configuration, cache, state and
    data directory inside the runtime dir, so nothing is written into the
    real home; each is stopped by its PID."""

    modules = ("jeepney",)
    private_dirs = True

    def __init__(self, width, height):
        super().__init__(width, height)
        self.output = placing_output(width, height)
        self.bus_address = None

    def _env(self, display=None, clean=False, **more):
        """Its processes' environment also names the session bus, and a
        GStreamer registry in the private cache."""
        registry = os.path.join(self.runtime_dir, "cache", "gst-registry.bin")
        return super()._env(display, clean, GST_REGISTRY=registry,
                            DBUS_SESSION_BUS_ADDRESS=self.bus_address, **more)

    def _service(self, args, name, env=None, prefix=DIE_WITH_TEST, **pipes):
        return super()._service(args, name, env or self._env(), prefix, **pipes)

    def _start_bus(self, prefix=DIE_WITH_TEST):
        """The session bus, which runs with prefix (as the compositor's user)."""
        path = os.path.join(self.runtime_dir, "bus")
        self.bus_address = "unix:path=" + path
        bus = self._service(["dbus-daemon", "--session", "--nofork",
                             "--address=" + self.bus_address], "dbus-daemon", prefix=prefix)
        self._wait_service(bus, "dbus-daemon",
                           lambda: os.path.exists(path) and unix_socket_accepts(path),
                           "the session bus")

    def _bus(self):
        # Imported here: only these compositors need jeepney, the demo's
        # weston does not.
        from .dbus import Bus
        return Bus(self.bus_address)

    def _wait_bus_name(self, bus, name):
        if not wait_until(lambda: bus.name_has_owner(name), self.start_timeout, 0.01):
            raise Failure("%s: nobody owns %s on the session bus%s" % (
                self.name, name, self._log_tail()))


class EvdevTypist:
    """Keys by their Linux input codes, which the client gets unchanged;
    press(code, pressed) sends one event."""

    def __init__(self, press):
        self.press = press

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False

    def type(self, keys):
        events = []
        for key in keys:
            for state in (1, 0):
                self.press(EVDEV_KEYS[key], state)
                events.append((EVDEV_KEYS[key], state))
        return events
