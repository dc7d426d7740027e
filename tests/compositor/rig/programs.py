# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
"""What the project's programs show and print, as the tests expect it."""

import os
import shutil
import subprocess
import tempfile

from .images import Image, read_ppm
from .process import base_env
from .verdicts import Failure

# Names the program that prints raster_demo's expected output (the build's
# raster_demo_expected_stdout); CMake sets it for every test that needs it.
EXPECTED_TOOL = "TILIQ_RASTER_DEMO_EXPECTED"


def raster_demo_stdout():
    """What raster_demo writes before any key: its colour and surface lines,
    then the traces of its trapezoid and triangle, which end without a line
    break. The demo scene is written once, in tests/support, and a program
    built from it prints this, so the rig keeps no copy of its own."""
    tool = os.environ.get(EXPECTED_TOOL)
    if not tool:
        raise Failure("%s names no program: run the test through ctest" % EXPECTED_TOOL)
    result = subprocess.run([tool], capture_output=True, text=True, stdin=subprocess.DEVNULL,
                            timeout=30)
    if result.returncode != 0 or not result.stdout:
        raise Failure("%s failed with %d: %r" % (tool, result.returncode, result.stderr[-1000:]))
    return result.stdout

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


def committed_buffer(capture_tool, program, artifacts):
    """The exact buffer the program commits first, as the capture tool's
    scripted compositor receives it: what its window must show, not what
    any screen shows."""
    os.makedirs(artifacts, exist_ok=True)
    path = os.path.join(artifacts, "committed.ppm")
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
