#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
"""Re-presenting the one buffer after repainting it shows the new picture.

The first colour must really be on screen before the repaint: only then does
a present that damages nothing leave the old picture standing. The
compositor is asked for exact damage (weston, say, then runs its GL renderer:
its pixman renderer reads the client's memory on every repaint and would
show the new colour even without damage); one that cannot honour damage
exactly still shows that the second present arrives."""

import os

import rig

FIRST, SECOND = rig.PRESENT_TWICE_COLOURS


def main():
    parser = rig.arguments()
    args = parser.parse_args()
    width, height = rig.facts_of(args.test).size
    compositor = rig.compositor(args.compositor, width, height, exact_damage=True,
                                platform=rig.platform_of(args))
    if not compositor.abilities.exact_damage:
        rig.log("%s repaints from the client's memory: the second picture shows with or "
                "without damage" % compositor.name)

    def body():
        with compositor:
            program = compositor.spawn([args.program], stdin=True)
            rig.expect(rig.wait_until(lambda: program.stdout_lines()[:1] == ["first"], 10),
                       "no 'first' line; %s" % program.describe())
            compositor.wait_picture(rig.solid_image(width, height, FIRST),
                                    os.path.join(args.artifacts, "first"))
            program.send("go\n")
            rig.expect(rig.wait_until(lambda: program.stdout_lines() == ["first", "second"],
                                      10),
                       "no 'second' line after the cue; %s" % program.describe())
            try:
                compositor.wait_picture(rig.solid_image(width, height, SECOND),
                                        os.path.join(args.artifacts, "second"))
            except rig.Failure as failure:
                raise rig.Failure("the second present did not reach the screen "
                                  "(damage missing?): %s" % failure)
            compositor.terminate()
            rig.expect_exit(program, 0)

    rig.run_test(body)


if __name__ == "__main__":
    main()
