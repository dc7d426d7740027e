"""What the project's programs show and print, as the tests expect it."""

import os
import shutil
import subprocess
import tempfile

from .images import Image, read_ppm
from .process import Failure, base_env

# What raster_demo writes before any key: its colour and surface lines, then
# the traces of its trapezoid and triangle, which end without a line break.
RASTER_DEMO_STDOUT = ("r: 176, g:11, b:105, a:64\nsurface: 800x480 stride=3200\n"
                      "(300, 400, 360, 380, 600, 400)(100, 200, 200, 240, 200, 260)"
                      "(200, 300, 240, 320, 260, 320)")

# How each program prints one key event (code, state).
KEY_LINES = {
    "standalone": lambda code, state: "key=%u state=%u\n" % (code, state),
    "raster": lambda code, state: "key %s: %u\n" % ("down" if state else "up  ", code),
}


def ramp(width, height):
    """tiliq_standalone's picture: blue 32, green down, red across."""
    rgb = bytearray()
    for y in range(height):
        green = y * 255 // height
        for x in range(width):
            rgb += bytes((x * 255 // width, green, 32))
    return Image(width, height, rgb)


def captured(capture_tool, program, artifacts):
    """The exact buffer the program presents, recorded by the capture tool."""
    os.makedirs(artifacts, exist_ok=True)
    path = os.path.join(artifacts, "captured.ppm")
    env = base_env()
    env["XDG_RUNTIME_DIR"] = tempfile.mkdtemp(prefix="tiliq-rt-")
    try:
        result = subprocess.run([capture_tool, path, program], env=env, capture_output=True,
                                stdin=subprocess.DEVNULL, timeout=60)
    finally:
        shutil.rmtree(env["XDG_RUNTIME_DIR"], ignore_errors=True)
    if result.returncode != 0:
        raise Failure("%s failed with %d: %r" % (capture_tool, result.returncode,
                                                 result.stderr[-1000:]))
    return read_ppm(path)
