#!/usr/bin/env python3
"""Keys typed under sway reach the program's key callback as the raw codes
the compositor sends, one line per press and per release, in order.

wtype uploads its own keymap, so the codes are 1 for the first distinct key
of one wtype run and 2 for the second; evdev values (30 for A) or codes with
8 added would show a translation that must not happen."""

import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rig  # noqa: E402

STYLES = {
    # size, what stdout holds before any key, one key line
    "standalone": ("320x200", "", lambda code, state: "key=%u state=%u\n" % (code, state)),
    "raster": ("800x480", rig.RASTER_DEMO_STDOUT,
               lambda code, state: "key %s: %u\n" % ("down" if state else "up  ", code)),
}

# One wtype run per entry, and the (code, state) events it must produce.
TYPING = [
    (["-k", "a"], [(1, 1), (1, 0)]),
    (["-k", "a", "-k", "b"], [(1, 1), (1, 0), (2, 1), (2, 0)]),
]


def main():
    parser = rig.arguments(with_compositor=False)
    parser.add_argument("--style", required=True, choices=sorted(STYLES))
    args = parser.parse_args()
    size, header, key_line = STYLES[args.style]
    width, height = (int(v) for v in size.split("x"))
    rig.require_tools("wtype")
    compositor = rig.compositor("sway", width, height)

    def body():
        with compositor:
            # Without a real input device the seat has a keyboard only while a
            # virtual one exists; each wtype run adds and removes its own, and
            # a press can be lost in between. A long-lived one holds the seat.
            holder = compositor.spawn(["wtype", "-s", "600000"], name="wtype holder")
            try:
                rig.expect(rig.wait_until(compositor.keyboards, 5, 0.01),
                           "sway lists no keyboard with the holder running; %s" %
                           holder.describe())
                program = compositor.spawn([args.program])
                compositor.wait_mapped(program.pid, focused=True)
                expected = header
                for wtype_args, events in TYPING:
                    before = len(expected)
                    result = subprocess.run(["wtype"] + wtype_args, env=compositor.env(),
                                            stdin=subprocess.DEVNULL, capture_output=True,
                                            timeout=10)
                    rig.expect(result.returncode == 0, "wtype %s: status %d, %r" % (
                        " ".join(wtype_args), result.returncode, result.stderr))
                    expected += "".join(key_line(code, state) for code, state in events)
                    if not rig.wait_until(lambda: len(program.stdout()) >= len(expected), 5):
                        raise rig.Failure("after wtype %s stdout is %r, expected %r" % (
                            " ".join(wtype_args), program.stdout(), expected))
                    rig.expect(program.stdout() == expected, "after wtype %s stdout is %r, "
                               "expected %r" % (" ".join(wtype_args), program.stdout(),
                                                expected))
                    rig.log("wtype %s: %r" % (" ".join(wtype_args),
                                              program.stdout()[before:]))
                compositor.swaymsg("[pid=%d] kill" % program.pid)
                rig.expect_exit(program, 0)
                rig.expect(program.stdout() == expected,
                           "stdout at exit %r, expected %r" % (program.stdout(), expected))
            finally:
                holder.kill()

    rig.run_test(body)


if __name__ == "__main__":
    main()
