# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
"""The one Wayland client of the rig, on the raw wire: the readiness check
and the few requests the rig sends itself (kwin's fake input, phoc's virtual
pointer, the foreign-toplevel close of phoc and Mir), and a window of its
own that records the keys it gets (mutter's warm-up). Errors raise OSError.

The wire carries numbers in the byte order of the compositor's processor
("<" little-endian, ">" big-endian, as struct writes them): a compositor
built for another processor and run under an emulator speaks its own.

Requests and events are given by opcode, in the order of their protocol's
description; each caller names the request it means beside the number."""

import array
import os
import socket
import struct
import time

DISPLAY = 1  # wl_display's object id


class WaylandClient:
    """One connection: its registry's globals, requests, and events handed
    to a listener per object (events of other objects are dropped)."""

    def __init__(self, path, timeout=5.0, byte_order="<"):
        self.order = byte_order
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.buffer = b""
        self.last_id = DISPLAY
        self.globals = {}
        self.listeners = {}
        try:
            self.sock.connect(path)
            self.registry = self.new_id()
            self.listeners[self.registry] = self._registry_event
            self.request(DISPLAY, 1, self.pack("I", self.registry))  # get_registry
            self.roundtrip()
        except BaseException:
            self.sock.close()
            raise

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        self.sock.close()

    def pack(self, layout, *values):
        """Arguments in the wire's byte order (layout as for struct, no prefix)."""
        return struct.pack(self.order + layout, *values)

    def unpack(self, layout, body, offset=0):
        return struct.unpack_from(self.order + layout, body, offset)

    def string(self, text):
        """A string argument: length with the terminating zero, padded to 4."""
        raw = text.encode() + b"\0"
        return self.pack("I", len(raw)) + raw + b"\0" * (-len(raw) % 4)

    def read_string(self, body, offset=0):
        """(text, offset after it) for the string argument at offset in body."""
        (length,) = self.unpack("I", body, offset)
        text = body[offset + 4:offset + 4 + max(length - 1, 0)].decode("utf-8", "replace")
        return text, offset + 4 + length + (-length % 4)

    def new_id(self):
        self.last_id += 1
        return self.last_id

    def request(self, obj, opcode, payload=b"", fd=None):
        """One request; fd, when given, travels with it (the compositor takes
        a request's descriptors in the order its requests come)."""
        message = self.pack("II", obj, (8 + len(payload)) << 16 | opcode) + payload
        if fd is None:
            self.sock.sendall(message)
            return
        ancillary = [(socket.SOL_SOCKET, socket.SCM_RIGHTS, array.array("i", [fd]).tobytes())]
        sent = self.sock.sendmsg([message], ancillary)
        if sent < len(message):
            self.sock.sendall(message[sent:])

    def _event(self):
        while len(self.buffer) < 8 or len(self.buffer) < self.unpack(
                "I", self.buffer, 4)[0] >> 16:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise OSError("the compositor closed the connection")
            self.buffer += chunk
        obj, size_opcode = self.unpack("II", self.buffer)
        size = size_opcode >> 16
        if size < 8:
            raise OSError("malformed event of size %d" % size)
        body, self.buffer = self.buffer[8:size], self.buffer[size:]
        return obj, size_opcode & 0xffff, body

    def _registry_event(self, opcode, body):
        if opcode == 0:  # wl_registry.global(name, interface, version)
            (name,) = self.unpack("I", body)
            interface, offset = self.read_string(body, 4)
            (version,) = self.unpack("I", body, offset)
            self.globals[interface] = (name, version)

    def roundtrip(self):
        """wl_display.sync: hands every event before its done to the listeners;
        raises on a protocol error."""
        callback = self.new_id()
        self.request(DISPLAY, 0, self.pack("I", callback))
        while True:
            obj, opcode, body = self._event()
            if obj == callback:
                return
            self._hand(obj, opcode, body)

    def dispatch(self, done, timeout):
        """Hands events to the listeners until done() is true or timeout
        seconds have passed; done()'s last answer."""
        deadline = time.monotonic() + timeout
        usual = self.sock.gettimeout()
        try:
            while not done():
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self.sock.settimeout(left)
                try:
                    self._hand(*self._event())
                except socket.timeout:
                    break
        finally:
            self.sock.settimeout(usual)
        return done()

    def _hand(self, obj, opcode, body):
        if obj == DISPLAY and opcode == 0:  # wl_display.error(object, code, message)
            target, code = self.unpack("II", body)
            message, _ = self.read_string(body, 8)
            raise OSError("protocol error %d on object %d: %s" % (code, target, message))
        listener = self.listeners.get(obj)
        if listener:
            listener(opcode, body)

    def bind(self, interface, version):
        """Binds a global at the lower of version and what is offered; None when absent."""
        if interface not in self.globals:
            return None
        name, offered = self.globals[interface]
        obj = self.new_id()
        self.request(self.registry, 0, self.pack("I", name) + self.string(interface) +
                     self.pack("II", min(version, offered), obj))
        return obj


def answers(path, byte_order="<", timeout=0.5):
    """True once a fresh connection to the socket at path gets through a
    round trip: a socket file alone proves nothing."""
    try:
        with WaylandClient(path, timeout, byte_order):
            return True
    except OSError:
        return False


def close_toplevels(name, path, app_id=None, byte_order="<", timeout=5.0):
    """Sends zwlr_foreign_toplevel_handle_v1.close to the toplevels whose
    app id is app_id (without one: to the only toplevel there is), once the
    compositor named name lists them; (how many, seconds taken). OSError
    when there is no such toplevel after timeout seconds."""
    started = time.monotonic()
    with WaylandClient(path, byte_order=byte_order) as client:
        manager = client.bind("zwlr_foreign_toplevel_manager_v1", 3)
        if manager is None:
            raise OSError("%s offers no zwlr_foreign_toplevel_manager_v1" % name)
        app_ids = {}  # handle -> app_id

        def handle_event(handle):
            def event(opcode, body):
                if opcode == 1:  # app_id(app_id)
                    app_ids[handle] = client.read_string(body)[0]
            return event

        def manager_event(opcode, body):
            if opcode == 0:  # toplevel(new handle)
                (handle,) = client.unpack("I", body)
                app_ids[handle] = None
                client.listeners[handle] = handle_event(handle)
        client.listeners[manager] = manager_event

        handles = None
        while True:
            client.roundtrip()
            found = [h for h, a in app_ids.items() if a is not None and
                     (a == app_id if app_id else True)]
            if found and (app_id or len(found) == 1):
                handles = found
                break
            if time.monotonic() - started >= timeout:
                raise OSError("%s: no toplevel %s after %.0f s (toplevels: %s)" % (
                    name, "with app_id %r" % app_id if app_id else "alone", timeout,
                    sorted(app_ids.values(), key=str)))
            time.sleep(0.01)
        for handle in handles:
            client.request(handle, 5)  # close
        client.roundtrip()
    return len(handles), time.monotonic() - started


class KeyWindow(WaylandClient):
    """A toplevel of one black pixel that records, in keys, the (code, state)
    of every key its keyboard gets. It takes the focus only where the
    compositor gives every new window the focus."""

    XRGB8888 = 1

    def __init__(self, path, timeout=5.0, byte_order="<"):
        super().__init__(path, timeout, byte_order)
        self.keys = []
        self.keyboard = None
        try:
            self._map()
        except BaseException:
            self.close()
            raise

    def _map(self):
        needed = {"wl_compositor": 1, "wl_shm": 1, "xdg_wm_base": 1, "wl_seat": 1}
        missing = [name for name in needed if name not in self.globals]
        if missing:
            raise OSError("the compositor offers no %s" % ", ".join(missing))
        compositor, shm, shell, seat = (self.bind(name, version) for name, version in needed.items())

        def shell_event(opcode, body):
            if opcode == 0:  # ping(serial)
                self.request(shell, 3, body[:4])  # pong
        self.listeners[shell] = shell_event

        def seat_event(opcode, body):
            if opcode == 0 and self.keyboard is None:  # capabilities(caps)
                (caps,) = self.unpack("I", body)
                if caps & 2:  # keyboard
                    self.keyboard = self.new_id()
                    self.listeners[self.keyboard] = self._keyboard_event
                    self.request(seat, 1, self.pack("I", self.keyboard))  # get_keyboard
        self.listeners[seat] = seat_event

        surface = self.new_id()
        self.request(compositor, 0, self.pack("I", surface))  # create_surface
        xdg_surface = self.new_id()
        self.request(shell, 2, self.pack("II", xdg_surface, surface))  # get_xdg_surface
        toplevel = self.new_id()
        self.request(xdg_surface, 1, self.pack("I", toplevel))  # get_toplevel
        configured = []

        def xdg_surface_event(opcode, body):
            if opcode == 0:  # configure(serial)
                configured.append(body[:4])
        self.listeners[xdg_surface] = xdg_surface_event
        self.request(surface, 6)  # commit
        if not self.dispatch(lambda: configured, self.sock.gettimeout()):
            raise OSError("the compositor never configured the window")
        self.request(xdg_surface, 4, configured[-1])  # ack_configure

        fd = os.memfd_create("tiliq-rig-window", os.MFD_CLOEXEC)
        try:
            os.ftruncate(fd, 4)
            pool = self.new_id()
            self.request(shm, 0, self.pack("Ii", pool, 4), fd)  # create_pool(id, fd, size)
        finally:
            os.close(fd)
        buffer = self.new_id()
        self.request(pool, 0, self.pack("Iiiiii", buffer, 0, 1, 1, 4, self.XRGB8888))  # create_buffer
        self.request(pool, 1)  # destroy: the buffer keeps its memory
        self.request(surface, 1, self.pack("Iii", buffer, 0, 0))  # attach
        self.request(surface, 2, self.pack("iiii", 0, 0, 1, 1))  # damage
        self.request(surface, 6)  # commit
        self.roundtrip()

    def _keyboard_event(self, opcode, body):
        if opcode == 3:  # key(serial, time, key, state)
            self.keys.append(self.unpack("II", body, 8))
