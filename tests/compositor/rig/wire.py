"""The one Wayland client of the rig, on the raw wire: the readiness check
and the few requests the rig sends itself (kwin's fake input, phoc's virtual
pointer and foreign-toplevel close). Errors raise OSError.

Requests and events are given by opcode, in the order of their protocol's
description; each caller names the request it means beside the number."""

import socket
import struct

DISPLAY = 1  # wl_display's object id


def string(text):
    """A wire string argument: length with the terminating zero, padded to 4."""
    raw = text.encode() + b"\0"
    return struct.pack("<I", len(raw)) + raw + b"\0" * (-len(raw) % 4)


def read_string(body, offset=0):
    """(text, offset after it) for the string argument at offset in body."""
    (length,) = struct.unpack_from("<I", body, offset)
    text = body[offset + 4:offset + 4 + max(length - 1, 0)].decode("utf-8", "replace")
    return text, offset + 4 + length + (-length % 4)


class WaylandClient:
    """One connection: its registry's globals, requests, and events handed
    to a listener per object (events of other objects are dropped)."""

    def __init__(self, path, timeout=5.0):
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
            self.request(DISPLAY, 1, struct.pack("<I", self.registry))  # get_registry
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

    def new_id(self):
        self.last_id += 1
        return self.last_id

    def request(self, obj, opcode, payload=b""):
        self.sock.sendall(struct.pack("<II", obj, (8 + len(payload)) << 16 | opcode) + payload)

    def _event(self):
        while len(self.buffer) < 8 or len(self.buffer) < struct.unpack_from(
                "<I", self.buffer, 4)[0] >> 16:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise OSError("the compositor closed the connection")
            self.buffer += chunk
        obj, size_opcode = struct.unpack_from("<II", self.buffer)
        size = size_opcode >> 16
        if size < 8:
            raise OSError("malformed event of size %d" % size)
        body, self.buffer = self.buffer[8:size], self.buffer[size:]
        return obj, size_opcode & 0xffff, body

    def _registry_event(self, opcode, body):
        if opcode == 0:  # wl_registry.global(name, interface, version)
            (name,) = struct.unpack_from("<I", body)
            interface, offset = read_string(body, 4)
            (version,) = struct.unpack_from("<I", body, offset)
            self.globals[interface] = (name, version)

    def roundtrip(self):
        """wl_display.sync: hands every event before its done to the listeners;
        raises on a protocol error."""
        callback = self.new_id()
        self.request(DISPLAY, 0, struct.pack("<I", callback))
        while True:
            obj, opcode, body = self._event()
            if obj == callback:
                return
            if obj == DISPLAY and opcode == 0:  # wl_display.error(object, code, message)
                target, code = struct.unpack_from("<II", body)
                message, _ = read_string(body, 8)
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
        self.request(self.registry, 0, struct.pack("<I", name) + string(interface) +
                     struct.pack("<II", min(version, offered), obj))
        return obj


def answers(path, timeout=0.5):
    """True once a fresh connection to the socket at path gets through a
    round trip: a socket file alone proves nothing."""
    try:
        with WaylandClient(path, timeout):
            return True
    except OSError:
        return False
