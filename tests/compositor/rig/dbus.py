# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
"""D-Bus for the session compositors, through jeepney's blocking client:
method calls (file descriptors included) and signals waited for with a
time-out, on one connection without any main loop.

Arguments of type v are (signature, value) pairs, as jeepney has them."""

import jeepney
from jeepney.bus_messages import message_bus
from jeepney.wrappers import DBusErrorResponse, unwrap_msg
from jeepney.io.blocking import open_dbus_connection


class BusError(Exception):
    """An error reply, a broken connection or a time-out."""


class Bus:
    """A connection to the bus at address (a D-Bus address string)."""

    def __init__(self, address, timeout=10.0):
        self.timeout = timeout
        try:
            self.connection = open_dbus_connection(address, enable_fds=True)
        except (OSError, ValueError) as error:
            raise BusError("cannot connect to %s: %s" % (address, error)) from error

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        self.connection.close()

    def _reply(self, message, what, timeout):
        try:
            reply = self.connection.send_and_get_reply(
                message, timeout=self.timeout if timeout is None else timeout)
            return unwrap_msg(reply)
        except DBusErrorResponse as error:
            raise BusError("%s: %s" % (what, error)) from error
        except (OSError, TimeoutError, ValueError) as error:
            raise BusError("%s: %s" % (what, error or type(error).__name__)) from error

    def call(self, destination, path, interface, member, signature=None, *args,
             timeout=None):
        """The reply's values as a tuple; BusError on an error reply."""
        address = jeepney.DBusAddress(path, bus_name=destination, interface=interface)
        message = jeepney.new_method_call(address, member, signature, args)
        return self._reply(message, "%s.%s" % (interface, member), timeout)

    def name_has_owner(self, name):
        (has,) = self._reply(message_bus.NameHasOwner(name), "NameHasOwner " + name, None)
        return bool(has)

    def signals(self, interface, member, path=None):
        """A context manager giving a queue for wait_signal; the bus sends the
        signal from the moment it is entered."""
        rule = jeepney.MatchRule(type="signal", interface=interface, member=member,
                                 path=path)
        self._reply(message_bus.AddMatch(rule), "AddMatch", None)
        return self.connection.filter(rule, bufsize=16)

    def wait_signal(self, queue, timeout=None):
        """The values of the next signal in queue."""
        try:
            message = self.connection.recv_until_filtered(
                queue, timeout=self.timeout if timeout is None else timeout)
        except (OSError, TimeoutError) as error:
            raise BusError("no signal: %s" % (error or type(error).__name__)) from error
        return message.body
