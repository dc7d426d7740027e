# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
"""What the project's programs show and print, as the tests expect it, in one
table (PROGRAMS), and the table of the tests that run them under every
compositor (TESTS)."""

import dataclasses
import os
import shutil
import subprocess
import tempfile

from .images import Image, read_ppm, solid_image
from .process import environment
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

def ramp(width, height):
    """tiliq_standalone's picture: blue 32, green down, red across."""
    rgb = bytearray()
    for y in range(height):
        green = y * 255 // height
        for x in range(width):
            rgb += bytes((x * 255 // width, green, 32))
    return Image(width, height, rgb)


@dataclasses.dataclass(frozen=True)
class Facts:
    """What a program of the project shows and prints."""

    # Its window's size.
    size: tuple
    # What it writes before any key (and, without keys, by its exit).
    stdout: object = lambda: ""
    # How it prints one key event (code, state); None: it prints none.
    key_line: object = None
    # Its first picture, for its size; None: its first committed buffer,
    # which only the capture tool can give (a test of it needs that tool).
    picture: object = None


# present_twice's two colours (rgb), in the order it presents them.
PRESENT_TWICE_COLOURS = ((200, 30, 60), (20, 180, 90))
# poll_loop's fixed blue; red and green carry the frame number.
POLL_LOOP_BLUE = 0x5a

PROGRAMS = {
    "tiliq_standalone": Facts((320, 200), key_line=lambda code, state: "key=%u state=%u\n" % (
        code, state), picture=ramp),
    "raster_demo": Facts((800, 480), raster_demo_stdout, lambda code, state: "key %s: %u\n" % (
        "down" if state else "up  ", code)),
    # It presents once, prints "first", waits for a line on stdin, repaints
    # and presents again, and prints "second".
    "present_twice": Facts((320, 200), picture=lambda width, height: solid_image(
        width, height, PRESENT_TWICE_COLOURS[0])),
    # It redraws every frame and prints "frame N", then how its loop ended.
    "poll_loop": Facts((320, 200), picture=lambda width, height: solid_image(
        width, height, (0, 0, POLL_LOOP_BLUE))),
}


@dataclasses.dataclass(frozen=True)
class RigTest:
    """One program test, run on every compositor of the matrix (those that
    can type, for a test that types)."""

    script: str
    program: str
    types: bool = False


# The matrix's tests, by the name their CTest names end in. CMake reads this
# table (python3 -m rig --tests) and adds each test on each compositor.
TESTS = {
    "standalone_window": RigTest("test_window.py", "tiliq_standalone"),
    "damage": RigTest("test_damage.py", "present_twice"),
    "poll_loop": RigTest("test_poll_loop.py", "poll_loop"),
    "standalone_keys": RigTest("test_keys.py", "tiliq_standalone", types=True),
    "raster_demo_keys": RigTest("test_keys.py", "raster_demo", types=True),
    "raster_demo_window": RigTest("test_window.py", "raster_demo"),
}


def facts_of(test):
    """The facts of the program that test (a name of TESTS) runs."""
    return PROGRAMS[TESTS[test].program]


def committed_buffer(capture_tool, program, artifacts):
    """The exact buffer the program commits first, as the capture tool's
    scripted compositor receives it: what its window must show, not what
    any screen shows."""
    os.makedirs(artifacts, exist_ok=True)
    path = os.path.join(artifacts, "committed.ppm")
    env = environment(tempfile.mkdtemp(prefix="tiliq-rt-"))
    try:
        result = subprocess.run([capture_tool, path, program], env=env, capture_output=True,
                                stdin=subprocess.DEVNULL, timeout=60)
    finally:
        shutil.rmtree(env["XDG_RUNTIME_DIR"], ignore_errors=True)
    if result.returncode != 0:
        raise Failure("%s failed with %d: %r" % (capture_tool, result.returncode,
                                                 result.stderr[-1000:]))
    return read_ppm(path)
