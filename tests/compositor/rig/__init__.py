# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
"""Private headless compositors for the tests, one module per compositor
behind the interface of compositor.Compositor.

    with rig.compositor("sway", 320, 200) as sway:
        program = sway.spawn([path])
        sway.wait_picture(rig.ramp(320, 200), artifacts)
        sway.end_window(program)

To follow that from the top: compositor() below checks what sway needs
(verdicts.require_tools) and makes one; compositor.py has the whole life of
a compositor in that order (start, spawn, wait_picture, end_window, stop)
and what a module fills in; sway.py states what sway is and can do, its
abilities: grim takes its screenshots (tools.py, the tools shared across
compositor families). programs.py says what each program shows and prints,
and which tests run it.

Beneath those: wlroots.py (how sway, cage and phoc run headless),
process.py (the one builder of environments and of namespace prefixes, and
the Program that spawn gives), images.py (the comparison, and the files a
mismatch leaves), session.py (the desktop compositors' bus and services),
wire (the rig's own Wayland client), dbus, platform (this machine's
programs or another processor's, under qemu). `python3 -m rig --table`
tells which abilities each compositor has, `--list ABILITY` which
compositors have one, `--tests` the matrix's tests for CMake."""

import argparse
import glob
import os
import tempfile

from .cage import Cage
from .compositor import Abilities, Compositor
from .enlightenment import Enlightenment
from .images import (Image, image_from_bgrx, read_png, read_ppm, save_pictures,
                     solid_image)
from .kwin import Kwin
from .mir import Mir
from .mutter import Mutter
from .phoc import Phoc
from .platform import NATIVE, Foreign
from .process import Program, base_env, environment, make_runtime_dir, wait_until
from .programs import (POLL_LOOP_BLUE, PRESENT_TWICE_COLOURS, PROGRAMS, TESTS, committed_buffer,
                       facts_of, ramp, raster_demo_stdout)
from .qt import Qt
from .sway import Sway
from .verdicts import (SKIP, Failure, expect, expect_exit, log, require_tools, run_test,
                       unwind_on_sigterm, user_namespaces)
from .weston import Weston

__all__ = [
    "Abilities", "Compositor", "COMPOSITORS", "compositor", "arguments", "expected_picture",
    "Image", "image_from_bgrx", "read_png", "read_ppm", "save_pictures", "solid_image",
    "SKIP", "Failure", "Program", "base_env", "environment", "expect", "expect_exit", "log",
    "make_runtime_dir", "require_tools", "run_test", "unwind_on_sigterm", "user_namespaces",
    "wait_until",
    "POLL_LOOP_BLUE", "PRESENT_TWICE_COLOURS", "PROGRAMS", "TESTS", "committed_buffer",
    "facts_of", "ramp", "raster_demo_stdout",
    "Weston", "Sway", "Mutter", "Kwin", "Cage", "Phoc", "Enlightenment", "Mir", "Qt",
    "NATIVE", "Foreign", "platform_of",
]

COMPOSITORS = {kind.name: kind for kind in (
    Weston, Sway, Mutter, Kwin, Cage, Phoc, Enlightenment, Mir, Qt)}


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
                            help="the test of the matrix (programs.TESTS): its program's "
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
