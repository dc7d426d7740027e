#!/usr/bin/env python3
"""A program's window under a real headless compositor shows its buffer
exactly, and closing the window (sway) or stopping the compositor (weston)
ends the program with status 0 after its teardown."""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rig  # noqa: E402


# Expected stdout at exit, for a run without keys.
STDOUT = {"empty": "", "raster_demo": rig.RASTER_DEMO_STDOUT}


def ramp(width, height):
    """tiliq_standalone's picture: blue 32, green down, red across."""
    rgb = bytearray()
    for y in range(height):
        green = y * 255 // height
        for x in range(width):
            rgb += bytes((x * 255 // width, green, 32))
    return rig.Image(width, height, rgb)


def captured(capture_tool, program, artifacts):
    """The exact buffer the program presents, recorded by the capture tool."""
    os.makedirs(artifacts, exist_ok=True)
    path = os.path.join(artifacts, "captured.ppm")
    env = rig.base_env()
    env["XDG_RUNTIME_DIR"] = tempfile.mkdtemp(prefix="tiliq-rt-")
    try:
        result = subprocess.run([capture_tool, path, program], env=env, capture_output=True,
                                stdin=subprocess.DEVNULL, timeout=60)
    finally:
        shutil.rmtree(env["XDG_RUNTIME_DIR"], ignore_errors=True)
    if result.returncode != 0:
        raise rig.Failure("%s failed with %d: %r" % (capture_tool, result.returncode,
                                                      result.stderr[-1000:]))
    return rig.read_ppm(path)


def main():
    parser = rig.arguments()
    parser.add_argument("--size", default="320x200")
    parser.add_argument("--capture", help="capture tool giving the expected picture; "
                                          "without it the picture is tiliq_standalone's ramp")
    parser.add_argument("--stdout", choices=sorted(STDOUT), default="empty",
                        help="what the program must have written when it exits")
    args = parser.parse_args()
    width, height = (int(v) for v in args.size.split("x"))
    compositor = rig.compositor(args.compositor, width, height)

    def body():
        if args.capture:
            expected = captured(args.capture, args.program, args.artifacts)
            rig.expect((expected.width, expected.height) == (width, height),
                       "captured picture is %dx%d, expected %dx%d" % (
                           expected.width, expected.height, width, height))
        else:
            expected = ramp(width, height)
        with compositor:
            program = compositor.spawn([args.program])
            try:
                compositor.wait_picture(expected, args.artifacts)
            except rig.Failure as failure:
                raise rig.Failure("%s; %s" % (failure, program.describe()))
            if args.compositor == "sway":
                compositor.wait_mapped(program.pid)
                compositor.swaymsg("[app_id=tiliq] kill")
                took = rig.expect_exit(program, 0)
                rig.log("closed by swaymsg kill: exit 0 after %.0f ms" % (took * 1000))
            else:
                # weston cannot close a window from outside: stopping it breaks
                # the connection, which ends the event loop just the same.
                compositor.terminate()
                took = rig.expect_exit(program, 0)
                rig.log("weston stopped: exit 0 after %.0f ms" % (took * 1000))
            rig.expect(program.stdout() == STDOUT[args.stdout],
                       "stdout %r, expected %r" % (program.stdout(), STDOUT[args.stdout]))
            rig.expect(program.stderr() == "",
                       "stderr should be empty after creation, got %r" % program.stderr())

    rig.run_test(body)


if __name__ == "__main__":
    main()
