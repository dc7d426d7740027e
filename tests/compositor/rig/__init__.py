# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
"""Private headless compositors for the tests, one module per compositor
behind the interface of compositor.Compositor; this file only gathers the
names the test scripts use.

    with rig.compositor("sway", 320, 200) as sway:
        program = sway.spawn([path])
        sway.wait_picture(rig.ramp(320, 200), artifacts)
        sway.end_window(program)

To follow one test from the top (test_window.py, its program, its picture
on sway), four files, each top to bottom: the test script; matrix.py, what
the program shows and prints, the test table, and compositor(), which
checks what sway needs and makes one; compositor.py, the whole life of a
compositor in the order a test meets it (start, spawn, wait_picture,
end_window, stop) and what a module fills in; sway.py, what sway is and
can do, its abilities. Two steps aside: the screenshot tool its abilities
name (tools.py, the tools shared across compositor families) and how the
wlroots compositors run headless (wlroots.py).

Beneath those: process.py (the one builder of environments and of
namespace prefixes, and the Program that spawn gives), images.py (the
comparison, and the files a mismatch leaves), session.py (the desktop
compositors' bus and services), wire (the rig's own Wayland client), dbus,
platform (this machine's programs or another processor's, under qemu).
`python3 -m rig --table` tells which abilities each compositor has,
`--list ABILITY` which compositors have one, `--tests` the matrix's tests
for CMake."""

from .cage import Cage
from .compositor import Abilities, Compositor
from .enlightenment import Enlightenment
from .images import (Image, image_from_bgrx, read_png, read_ppm, save_pictures,
                     solid_image)
from .kwin import Kwin
from .matrix import (COMPOSITORS, POLL_LOOP_BLUE, PRESENT_TWICE_COLOURS, PROGRAMS, TESTS,
                     arguments, committed_buffer, compositor, expected_picture, facts_of,
                     platform_of, ramp, raster_demo_stdout)
from .mir import Mir
from .mutter import Mutter
from .phoc import Phoc
from .platform import NATIVE, Foreign
from .process import Program, base_env, environment, make_runtime_dir, wait_until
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
