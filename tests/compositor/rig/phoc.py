"""phoc, the phone shell's compositor (wlroots), headless with pixman, one
output of exactly the window's size.

phoc makes no wl_seat until an input device exists, and without a seat
wtype cannot type: a virtual pointer, created and at once destroyed, makes
the seat appear for good (one kept alive would draw a cursor into every
shot). Windows are closed through the foreign-toplevel protocol, which
phoc offers to every client."""

import os
import struct
import time

from . import wire, wlroots
from .compositor import Abilities, Compositor
from .process import Failure, expect, log, wait_until


class Phoc(Compositor):
    name = "phoc"
    tools = ("setpriv", "phoc", "grim")
    key_tools = ("wtype",)
    abilities = Abilities(shots="grim", keys="wtype",
                          close="zwlr_foreign_toplevel_handle_v1.close",
                          exact_damage=True)

    def _start(self):
        ini = os.path.join(self.runtime_dir, "phoc.ini")
        with open(ini, "w") as f:
            f.write("[core]\nxwayland=false\n"
                    "[output:HEADLESS-1]\nmode=%dx%d\nscale=1\n" % (self.width, self.height))
        wlroots.start(self, ["phoc", "-C", ini], paths=[ini])

    def _find_socket(self):
        names = wlroots.wayland_sockets(self.runtime_dir)
        return names[0] if names else None

    def _after_ready(self):
        with wire.WaylandClient(self.socket_path()) as client:
            manager = client.bind("zwlr_virtual_pointer_manager_v1", 1)
            expect(manager is not None, "phoc offers no zwlr_virtual_pointer_manager_v1")
            pointer = client.new_id()
            # create_virtual_pointer(seat: null, id), then the pointer's destroy
            client.request(manager, 0, struct.pack("<II", 0, pointer))
            client.request(pointer, 8)
            client.roundtrip()
        expect(wait_until(lambda: self._has_seat(), 5, 0.01),
               "phoc made no wl_seat for a virtual pointer%s" % self._log_tail())

    def _has_seat(self):
        with wire.WaylandClient(self.socket_path()) as client:
            return "wl_seat" in client.globals

    def keyboard(self):
        return wlroots.WtypeTypist(self, self.env())

    def close_window(self, program, app_id=None, timeout=5.0):
        started = time.monotonic()
        with wire.WaylandClient(self.socket_path()) as client:
            manager = client.bind("zwlr_foreign_toplevel_manager_v1", 3)
            expect(manager is not None, "phoc offers no zwlr_foreign_toplevel_manager_v1")
            app_ids = {}  # handle -> app_id

            def handle_event(handle):
                def event(opcode, body):
                    if opcode == 1:  # app_id(app_id)
                        app_ids[handle] = wire.read_string(body)[0]
                return event

            def manager_event(opcode, body):
                if opcode == 0:  # toplevel(new handle)
                    (handle,) = struct.unpack_from("<I", body)
                    app_ids[handle] = None
                    client.listeners[handle] = handle_event(handle)
            client.listeners[manager] = manager_event

            def matching():
                client.roundtrip()
                found = [h for h, a in app_ids.items() if a is not None and
                         (a == app_id if app_id else True)]
                return found if app_id or len(found) == 1 else None
            handles = wait_until(matching, timeout, 0.01)
            if not handles:
                raise Failure("phoc: no toplevel %s after %.0f s (toplevels: %s)" % (
                    "with app_id %r" % app_id if app_id else "alone", timeout,
                    sorted(app_ids.values(), key=str)))
            for handle in handles:
                client.request(handle, 5)  # close
            client.roundtrip()
        log("phoc: closed %d toplevel(s) after %.0f ms" % (
            len(handles), (time.monotonic() - started) * 1000))

    def _screenshot(self):
        return wlroots.grim_shot(self.env())
