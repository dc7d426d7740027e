#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
"""A program's window under a real headless compositor shows its buffer
exactly, wherever the compositor puts it, and closing the window the
compositor's own way (where it has one) or stopping the compositor ends the
program with status 0 after its teardown."""

import rig


# Expected stdout at exit, for a run without keys.
STDOUT = {"empty": lambda: "", "raster_demo": rig.raster_demo_stdout}


def main():
    parser = rig.arguments()
    parser.add_argument("--size", default="320x200")
    parser.add_argument("--capture", help="capture tool giving the expected picture; "
                                          "without it the picture is tiliq_standalone's ramp")
    parser.add_argument("--stdout", choices=sorted(STDOUT), default="empty",
                        help="what the program must have written when it exits")
    args = parser.parse_args()
    width, height = (int(v) for v in args.size.split("x"))
    compositor = rig.compositor(args.compositor, width, height, platform=rig.platform_of(args))

    def body():
        if args.capture:
            expected = rig.committed_buffer(args.capture, args.expected_from or args.program,
                                            args.artifacts)
            rig.expect((expected.width, expected.height) == (width, height),
                       "committed buffer is %dx%d, expected %dx%d" % (
                           expected.width, expected.height, width, height))
        else:
            expected = rig.ramp(width, height)
        with compositor:
            program = compositor.spawn([args.program])
            try:
                compositor.wait_picture(expected, args.artifacts)
            except rig.Failure as failure:
                raise rig.Failure("%s; %s" % (failure, program.describe()))
            # Where the compositor cannot close a window from outside, stopping
            # it breaks the connection, which ends the event loop just the same.
            how = compositor.end_window(program, app_id="tiliq")
            took = rig.expect_exit(program, 0)
            rig.log("%s: exit 0 after %.0f ms" % (how, took * 1000))
            wanted = STDOUT[args.stdout]()
            rig.expect(program.stdout() == wanted,
                       "stdout %r, expected %r" % (program.stdout(), wanted))
            rig.expect(program.stderr() == "",
                       "stderr should be empty after creation, got %r" % program.stderr())

    rig.run_test(body)


if __name__ == "__main__":
    main()
