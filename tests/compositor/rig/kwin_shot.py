# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
"""Screenshots of kwin's whole workspace, one per line "shot" on standard input.

kwin answers org.kde.KWin.ScreenShot2 only to a program that a desktop file
names with the restricted interface, and it knows the caller by its
executable: the rig runs this module (python3 -m rig.kwin_shot) with its own
copy of the interpreter. Each answer on standard output is a line
"width height stride format", then stride * height bytes of 32-bit pixels
(blue, green, red, alpha in memory); or a line "error: ..." when the capture
failed.
"""

import os
import sys

from rig.dbus import Bus, BusError


def capture(bus):
    read_end, write_end = os.pipe()
    try:
        try:
            (result,) = bus.call("org.kde.KWin", "/org/kde/KWin/ScreenShot2",
                                 "org.kde.KWin.ScreenShot2", "CaptureWorkspace", "a{sv}h",
                                 {}, write_end)
        finally:
            # kwin holds its own copy; ours must go, or the end never comes.
            os.close(write_end)
        chunks = []
        while True:
            chunk = os.read(read_end, 1 << 20)
            if not chunk:
                break
            chunks.append(chunk)
    finally:
        os.close(read_end)
    # The values of a{sv} come as (signature, value).
    return {key: value for key, (_, value) in result.items()}, b"".join(chunks)


def main():
    bus = Bus(os.environ["DBUS_SESSION_BUS_ADDRESS"])
    out = sys.stdout.buffer
    for line in sys.stdin:
        if line.strip() != "shot":
            continue
        try:
            result, data = capture(bus)
            width, height, stride = result["width"], result["height"], result["stride"]
            if len(data) != stride * height:
                raise ValueError("%d bytes for %dx%d, stride %d" % (
                    len(data), width, height, stride))
            out.write(b"%d %d %d %d\n" % (width, height, stride, result["format"]))
            out.write(data)
        except (OSError, ValueError, KeyError, BusError) as error:
            out.write(b"error: " + str(error).replace("\n", " ").encode() + b"\n")
        out.flush()


if __name__ == "__main__":
    main()
