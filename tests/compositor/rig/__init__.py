"""Private headless compositors for the tests and the demo, one module per
compositor behind the interface of compositor.Compositor.

    with rig.compositor("sway", 320, 200) as sway:
        program = sway.spawn([path])
        sway.wait_picture(rig.ramp(320, 200), artifacts)
        sway.end_window(program)

Parts: process (children, verdicts, environment), images, wire (the Wayland
client), dbus, programs (what the project's programs show and print), and
the compositor modules; `python3 -m rig --list` tells which compositors have
which abilities."""

import argparse
import tempfile

from .cage import Cage
from .compositor import Abilities, Compositor
from .enlightenment import Enlightenment
from .images import (Image, image_from_bgrx, read_png, read_ppm, save_pictures,
                     solid_image)
from .kwin import Kwin
from .mutter import Mutter
from .phoc import Phoc
from .process import (SKIP, Failure, Program, base_env, expect, expect_exit, log,
                      make_runtime_dir, require_tools, run_test, unwind_on_sigterm,
                      wait_until)
from .programs import KEY_LINES, captured, ramp, raster_demo_stdout
from .sway import Sway
from .weston import Weston

__all__ = [
    "Abilities", "Compositor", "COMPOSITORS", "compositor", "arguments",
    "Image", "image_from_bgrx", "read_png", "read_ppm", "save_pictures", "solid_image",
    "SKIP", "Failure", "Program", "base_env", "expect", "expect_exit", "log",
    "make_runtime_dir", "require_tools", "run_test", "unwind_on_sigterm", "wait_until",
    "KEY_LINES", "captured", "ramp", "raster_demo_stdout",
    "Weston", "Sway", "Mutter", "Kwin", "Cage", "Phoc", "Enlightenment",
]

COMPOSITORS = {kind.name: kind for kind in (
    Weston, Sway, Mutter, Kwin, Cage, Phoc, Enlightenment)}


def compositor(name, width, height, keys=False, **options):
    """A compositor by name, after checking its tools (and, with keys, the
    tools of its keyboard) are installed; a missing one skips the test, or
    fails it under CI=true."""
    kind = COMPOSITORS[name]
    require_tools(*kind.tools, modules=kind.modules, root=kind.needs_root,
                  user_namespace=kind.needs_user_namespace)
    if keys:
        require_tools(*kind.key_tools)
    return kind(width, height, **options)


def arguments(with_compositor=True):
    """The options every test script takes; scripts add their own."""
    parser = argparse.ArgumentParser()
    if with_compositor:
        parser.add_argument("--compositor", required=True, choices=sorted(COMPOSITORS))
    parser.add_argument("--program", required=True)
    parser.add_argument("--artifacts", default=tempfile.gettempdir())
    return parser
