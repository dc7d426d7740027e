# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
"""The test matrix, top to bottom: what the project's programs show and print
(PROGRAMS), the tests that run them (TESTS, which CMake reads through
python3 -m rig --tests), the compositors they run under (COMPOSITORS), and
what a test script asks for: its options (arguments), its compositor
(compositor) and the picture its program must show (expected_picture)."""

import argparse
import dataclasses
import glob
import os
import shutil
import subprocess
import tempfile

from .cage import Cage
from .enlightenment import Enlightenment
from .images import Image, read_ppm, solid_image
from .kwin import Kwin
from .mir import Mir
from .mutter import Mutter
from .phoc import Phoc
from .platform import NATIVE, Foreign
from .process import environment
from .qt import Qt
from .sway import Sway
from .verdicts import Failure, expect, require_tools
from .weston import Weston


# ---- The programs: what each shows and prints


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
        code, state), picture=lambda width, height: ramp(width, height)),
    "raster_demo": Facts((800, 480), lambda: raster_demo_stdout(),
                         lambda code, state: "key %s: %u\n" % ("down" if state else "up  ", code)),
    # It presents once, prints "first", waits for a line on stdin, repaints
    # and presents again, and prints "second".
    "present_twice": Facts((320, 200), picture=lambda width, height: solid_image(
        width, height, PRESENT_TWICE_COLOURS[0])),
    # It redraws every frame and prints "frame N", then how its loop ended.
    "poll_loop": Facts((320, 200), picture=lambda width, height: solid_image(
        width, height, (0, 0, POLL_LOOP_BLUE))),
}


# ---- The tests that run them, and the compositors they run under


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


COMPOSITORS = {kind.name: kind for kind in (
    Weston, Sway, Mutter, Kwin, Cage, Phoc, Enlightenment, Mir, Qt)}


# ---- What a test script asks for


def compositor(name, width, height, keys=False, exact_damage=False, platform=NATIVE):
    """A compositor by name, after checking its tools (and, with keys, the
    tools of its keyboard) are installed; a missing one skips the test, or
    fails it under CI=true. With exact_damage, in the set-up in which a
    present without damage shows nothing new, where it has one. A foreign
    platform runs its programs from another processor's root."""
    kind = COMPOSITORS[name]
    options = dict(kind.damage_options) if exact_damage else {}
    if platform.foreign:
        if not kind.abilities.other_processors:
            raise SystemExit("%s is not run for other processors" % name)
        options["platform"] = platform
    def find(tool):
        # A program, or a file that a module names by its path (a pattern):
        # a plug-in its programs load.
        return glob.glob(tool) if os.path.isabs(tool) else platform.find(tool)
    require_tools(*kind.needed_tools(keys), packages=kind.packages, modules=kind.modules,
                  root=kind.needs_root, user_namespace=kind.needs_user_namespace, find=find)
    return kind(width, height, **options)


def platform_of(args):
    """The platform that the options of arguments() name."""
    if args.root:
        if not args.emulator:
            raise SystemExit("--root needs --emulator")
        return Foreign(args.root, args.emulator)
    return NATIVE


def arguments(with_compositor=True):
    """The options every test script takes; scripts add their own."""
    parser = argparse.ArgumentParser()
    if with_compositor:
        parser.add_argument("--compositor", required=True, choices=sorted(COMPOSITORS))
        parser.add_argument("--test", required=True, choices=sorted(TESTS),
                            help="the test of the matrix (matrix.TESTS): its program's "
                                 "facts are what is expected")
        parser.add_argument("--root", help="run the compositor and its tools from this "
                                           "root of another processor's packages")
        parser.add_argument("--emulator", help="the qemu-user emulator of the root's "
                                               "processor (with --root)")
    parser.add_argument("--program", required=True)
    parser.add_argument("--capture", help="the capture tool, which gives the expected "
                        "picture of a program that shows its committed buffer")
    parser.add_argument("--expected-from", help="the program whose first buffer a capture "
                        "tool records as the expected picture (this machine's build of the "
                        "program tested); without it the program tested")
    parser.add_argument("--artifacts", default=tempfile.gettempdir())
    return parser


def expected_picture(args):
    """What the window of the program of args.test must show first: the
    picture its facts give, or else its first committed buffer, recorded by
    the capture tool from the program of --expected-from (default the one
    tested)."""
    facts = facts_of(args.test)
    if facts.picture:
        return facts.picture(*facts.size)
    if not args.capture:
        raise Failure("%s shows its committed buffer: it needs --capture" % args.test)
    expected = committed_buffer(args.capture, args.expected_from or args.program,
                                args.artifacts)
    expect((expected.width, expected.height) == facts.size,
           "committed buffer is %dx%d, expected %dx%d" % (
               expected.width, expected.height, facts.size[0], facts.size[1]))
    return expected


# ---- What the programs show and print, computed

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
