#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
"""Keys typed under a real compositor reach the program's key callback as the
raw codes the compositor sends, one line per press and per release, in order.

wtype uploads its own keymap, so the codes are 1 for the first distinct key
of one wtype run and 2 for the second; the other typists send Linux input
codes (30 for A, 48 for B). Codes with 8 added, or evdev values from wtype,
would show a translation that must not happen."""

import rig

# The keys of one typing burst each: pressed and released in turn.
TYPING = [["a"], ["a", "b"]]


def main():
    args = rig.arguments().parse_args()
    # Its size, what stdout holds before any key, how it prints a key.
    facts = rig.facts_of(args.test)
    header = facts.stdout()
    key_line = facts.key_line
    width, height = facts.size
    compositor = rig.compositor(args.compositor, width, height, keys=True,
                                platform=rig.platform_of(args))

    def body():
        with compositor:
            with compositor.keyboard() as typist:
                program = compositor.spawn([args.program])
                compositor.wait_focused(program, lambda: rig.expected_picture(args),
                                        args.artifacts)
                expected = header
                for keys in TYPING:
                    before = len(expected)
                    events = typist.type(keys)
                    expected += "".join(key_line(code, state) for code, state in events)
                    if not rig.wait_until(lambda: len(program.stdout()) >= len(expected), 5):
                        raise rig.Failure("after keys %s stdout is %r, expected %r" % (
                            keys, program.stdout(), expected))
                    rig.expect(program.stdout() == expected, "after keys %s stdout is %r, "
                               "expected %r" % (keys, program.stdout(), expected))
                    rig.log("keys %s: %r" % (keys, program.stdout()[before:]))
                compositor.end_window(program)
                rig.expect_exit(program, 0)
                rig.expect(program.stdout() == expected,
                           "stdout at exit %r, expected %r" % (program.stdout(), expected))

    rig.run_test(body)


if __name__ == "__main__":
    main()
