#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
"""A program's window under a real headless compositor shows its buffer
exactly, wherever the compositor puts it, and closing the window the
compositor's own way (where it has one) or stopping the compositor ends the
program with status 0 after its teardown."""

import rig


def main():
    args = rig.arguments().parse_args()
    # Its size, its picture and what it must have written when it exits.
    facts = rig.facts_of(args.test)
    width, height = facts.size
    compositor = rig.compositor(args.compositor, width, height, platform=rig.platform_of(args))

    def body():
        expected = rig.expected_picture(args)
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
            wanted = facts.stdout()
            rig.expect(program.stdout() == wanted,
                       "stdout %r, expected %r" % (program.stdout(), wanted))
            rig.expect(program.stderr() == "",
                       "stderr should be empty after creation, got %r" % program.stderr())

    rig.run_test(body)


if __name__ == "__main__":
    main()
