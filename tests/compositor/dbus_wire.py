"""A small D-Bus client on the raw wire, standard library only.

Enough for the compositor tests: authenticate with EXTERNAL, call methods,
pass file descriptors, and read replies and signals with a time-out, all on
one blocking socket without any main loop. Messages are written in
little-endian byte order; replies in either order are read.
"""

import os
import socket
import struct
import time

METHOD_CALL, METHOD_RETURN, ERROR, SIGNAL = 1, 2, 3, 4
# Header field codes.
PATH, INTERFACE, MEMBER, ERROR_NAME, REPLY_SERIAL, DESTINATION, SENDER, SIGNATURE, \
    UNIX_FDS = range(1, 10)

_FIXED = {"y": ("B", 1), "b": ("I", 4), "n": ("h", 2), "q": ("H", 2), "i": ("i", 4),
          "u": ("I", 4), "h": ("I", 4), "x": ("q", 8), "t": ("Q", 8), "d": ("d", 8)}


class DBusError(Exception):
    """An error reply, a broken connection or a time-out."""


class UnixFd:
    """A file descriptor argument (type h); the caller keeps and closes it."""

    def __init__(self, fd):
        self.fd = fd


class Variant:
    """A value with an explicit signature, for arguments of type v."""

    def __init__(self, signature, value):
        self.signature = signature
        self.value = value


def _complete_type(signature, pos):
    """The end of the single complete type that starts at pos."""
    kind = signature[pos]
    if kind == "a":
        return _complete_type(signature, pos + 1)
    if kind in "({":
        close = ")" if kind == "(" else "}"
        pos += 1
        while signature[pos] != close:
            pos = _complete_type(signature, pos)
        return pos + 1
    return pos + 1


def split_signature(signature):
    types = []
    pos = 0
    while pos < len(signature):
        end = _complete_type(signature, pos)
        types.append(signature[pos:end])
        pos = end
    return types


def _alignment(kind):
    """The boundary a value of type code kind starts on."""
    if kind in "({xtd":
        return 8
    if kind in "nq":
        return 2
    if kind in "ygv":
        return 1
    return 4  # b i u h s o a


class _Writer:
    def __init__(self):
        self.data = bytearray()
        self.fds = []

    def pad(self, boundary):
        self.data += b"\0" * (-len(self.data) % boundary)

    def write(self, kind, value):
        code = kind[0]
        if code in _FIXED:
            fmt, size = _FIXED[code]
            self.pad(size)
            if code == "h":
                self.fds.append(value.fd)
                value = len(self.fds) - 1
            self.data += struct.pack("<" + fmt, value)
        elif code in "so":
            raw = value.encode()
            self.pad(4)
            self.data += struct.pack("<I", len(raw)) + raw + b"\0"
        elif code == "g":
            raw = value.encode()
            self.data += struct.pack("<B", len(raw)) + raw + b"\0"
        elif code == "v":
            self.write("g", value.signature)
            self.write(value.signature, value.value)
        elif code == "a":
            element = kind[1:]
            self.pad(4)
            at = len(self.data)
            self.data += b"\0\0\0\0"
            self.pad(_alignment(element[0]))
            start = len(self.data)
            items = value.items() if element[0] == "{" else value
            for item in items:
                self.write(element, item)
            struct.pack_into("<I", self.data, at, len(self.data) - start)
        elif code in "({":
            self.pad(8)
            for member, item in zip(split_signature(kind[1:-1]), value):
                self.write(member, item)
        else:
            raise ValueError("cannot write D-Bus type %r" % kind)


class _Reader:
    def __init__(self, data, little, fds):
        self.data = data
        self.pos = 0
        self.order = "<" if little else ">"
        self.fds = fds

    def align(self, boundary):
        self.pos += -self.pos % boundary

    def read(self, kind):
        code = kind[0]
        if code in _FIXED:
            fmt, size = _FIXED[code]
            self.align(size)
            (value,) = struct.unpack_from(self.order + fmt, self.data, self.pos)
            self.pos += size
            if code == "b":
                return bool(value)
            if code == "h":
                return self.fds[value]
            return value
        if code in "so":
            length = self.read("u")
            value = self.data[self.pos:self.pos + length].decode("utf-8", "replace")
            self.pos += length + 1
            return value
        if code == "g":
            length = self.data[self.pos]
            value = self.data[self.pos + 1:self.pos + 1 + length].decode()
            self.pos += length + 2
            return value
        if code == "v":
            return self.read(self.read("g"))
        if code == "a":
            element = kind[1:]
            length = self.read("u")
            self.align(_alignment(element[0]))
            end = self.pos + length
            items = []
            while self.pos < end:
                items.append(self.read(element))
            return dict(items) if element[0] == "{" else items
        if code in "({":
            self.align(8)
            return tuple(self.read(member) for member in split_signature(kind[1:-1]))
        raise ValueError("cannot read D-Bus type %r" % kind)


class Message:
    def __init__(self, kind, fields, body, serial):
        self.kind = kind
        self.fields = fields
        self.body = body
        self.serial = serial

    def describe(self):
        return "%s.%s %r" % (self.fields.get(INTERFACE), self.fields.get(MEMBER), self.body)


class Connection:
    """One connection to a bus, given its address (unix:path=... only)."""

    def __init__(self, address, timeout=10.0):
        self.timeout = timeout
        path = None
        for part in address.split(";")[0].split(":", 1)[1].split(","):
            key, _, value = part.partition("=")
            if key == "path":
                path = value
        if path is None:
            raise DBusError("unsupported bus address %r" % address)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.serial = 0
        self.pending = []   # messages read while waiting for something else
        self.buffer = b""
        self.fds = []
        try:
            self.sock.connect(path)
            self._authenticate()
            (self.unique_name,) = self.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "Hello")
        except BaseException:
            self.sock.close()
            raise

    def close(self):
        self.sock.close()
        for fd in self.fds:
            os.close(fd)
        self.fds = []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _line(self):
        while b"\r\n" not in self.buffer:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise DBusError("bus closed the connection during authentication")
            self.buffer += chunk
        line, _, self.buffer = self.buffer.partition(b"\r\n")
        return line.decode()

    def _authenticate(self):
        uid = str(os.geteuid()).encode().hex()
        self.sock.sendall(b"\0AUTH EXTERNAL " + uid.encode() + b"\r\n")
        answer = self._line()
        if not answer.startswith("OK "):
            raise DBusError("authentication refused: %r" % answer)
        self.sock.sendall(b"NEGOTIATE_UNIX_FD\r\n")
        answer = self._line()
        if answer != "AGREE_UNIX_FD":
            raise DBusError("no file descriptor passing: %r" % answer)
        self.sock.sendall(b"BEGIN\r\n")

    def send(self, kind, fields, signature="", args=(), flags=0):
        body = _Writer()
        for member, value in zip(split_signature(signature), args):
            body.write(member, value)
        self.serial += 1
        fields = dict(fields)
        if signature:
            fields[SIGNATURE] = signature
        if body.fds:
            fields[UNIX_FDS] = len(body.fds)
        header = _Writer()
        header.write("y", ord("l"))
        header.write("y", kind)
        header.write("y", flags)
        header.write("y", 1)
        header.write("u", len(body.data))
        header.write("u", self.serial)
        types = {PATH: "o", INTERFACE: "s", MEMBER: "s", ERROR_NAME: "s", REPLY_SERIAL: "u",
                 DESTINATION: "s", SENDER: "s", SIGNATURE: "g", UNIX_FDS: "u"}
        header.write("a(yv)", [(code, Variant(types[code], value))
                               for code, value in sorted(fields.items())])
        header.pad(8)
        data = bytes(header.data + body.data)
        ancillary = []
        if body.fds:
            ancillary = [(socket.SOL_SOCKET, socket.SCM_RIGHTS,
                          struct.pack("%di" % len(body.fds), *body.fds))]
        sent = self.sock.sendmsg([data], ancillary)
        if sent < len(data):
            self.sock.sendall(data[sent:])
        return self.serial

    def _receive(self, deadline):
        while True:
            message = self._parse()
            if message is not None:
                return message
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                raise DBusError("no D-Bus message within the time-out")
            self.sock.settimeout(remaining)
            try:
                data, ancillary, _, _ = self.sock.recvmsg(
                    65536, socket.CMSG_SPACE(16 * struct.calcsize("i")))
            except socket.timeout:
                raise DBusError("no D-Bus message within the time-out")
            if not data:
                raise DBusError("the bus closed the connection")
            for level, kind, payload in ancillary:
                if level == socket.SOL_SOCKET and kind == socket.SCM_RIGHTS:
                    usable = len(payload) - len(payload) % struct.calcsize("i")
                    self.fds += struct.unpack("%di" % (usable // 4), payload[:usable])
            self.buffer += data

    def _parse(self):
        if len(self.buffer) < 16:
            return None
        little = self.buffer[0:1] == b"l"
        order = "<" if little else ">"
        body_length, serial, fields_length = struct.unpack_from(order + "III", self.buffer, 4)
        header_end = 16 + fields_length + (-(16 + fields_length) % 8)
        total = header_end + body_length
        if len(self.buffer) < total:
            return None
        data, self.buffer = self.buffer[:total], self.buffer[total:]
        header = _Reader(data, little, [])
        header.pos = 12
        fields = dict(header.read("a(yv)"))
        count = fields.get(UNIX_FDS, 0)
        fds, self.fds = self.fds[:count], self.fds[count:]
        reader = _Reader(data[header_end:], little, fds)
        body = tuple(reader.read(member)
                     for member in split_signature(fields.get(SIGNATURE, "")))
        return Message(data[1], fields, body, serial)

    def call(self, destination, path, interface, member, signature="", *args, timeout=None):
        """Calls a method and returns the reply's arguments as a tuple."""
        serial = self.send(METHOD_CALL, {DESTINATION: destination, PATH: path,
                                         INTERFACE: interface, MEMBER: member},
                           signature, args)
        deadline = time.monotonic() + (timeout or self.timeout)
        kept = []
        try:
            while True:
                message = self._receive(deadline)
                if message.fields.get(REPLY_SERIAL) == serial:
                    if message.kind == ERROR:
                        raise DBusError("%s.%s: %s %s" % (interface, member,
                                                          message.fields.get(ERROR_NAME),
                                                          message.body))
                    return message.body
                kept.append(message)
        finally:
            self.pending += kept

    def subscribe(self, rule):
        """Asks the bus for the signals that match rule."""
        self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "AddMatch", "s", rule)

    def wait_signal(self, interface, member, timeout=None):
        """The arguments of the next signal interface.member (earlier ones count)."""
        for message in self.pending:
            if (message.kind == SIGNAL and message.fields.get(INTERFACE) == interface
                    and message.fields.get(MEMBER) == member):
                self.pending.remove(message)
                return message.body
        deadline = time.monotonic() + (timeout or self.timeout)
        while True:
            message = self._receive(deadline)
            if (message.kind == SIGNAL and message.fields.get(INTERFACE) == interface
                    and message.fields.get(MEMBER) == member):
                return message.body
