#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
"""A program that redraws every frame and pumps events with tiliq_poll gets
its later frames on screen, and its loop ends through the close flag (where
the compositor can close a window) or through tiliq_poll's -1 when the
compositor goes away."""

import re
import time

import rig

WIDTH, HEIGHT = rig.PROGRAMS["poll_loop"].size
BLUE = rig.POLL_LOOP_BLUE  # red and green carry the frame number


def frame_lines(program):
    return [int(line.split()[1]) for line in program.stdout_lines()
            if line.startswith("frame ")]


# A row of the window: WIDTH pixels of one colour with poll_loop's blue.
WINDOW_ROW = re.compile(rb"(?s)(..%s)\1{%d}" % (re.escape(bytes([BLUE])), WIDTH - 1))


def frame_of(image):
    """The frame number a screenshot shows, or None when it shows no frame:
    the window is a WIDTH x HEIGHT block of one colour, wherever it is."""
    at = 0
    while True:
        match = WINDOW_ROW.search(image.rgb, at)
        if match is None:
            return None
        pixel = match.start() // 3
        x, y = pixel % image.width, pixel // image.width
        if match.start() % 3 == 0 and x + WIDTH <= image.width:
            if y + HEIGHT > image.height:
                return None
            red, green, blue = image.pixel(x, y)
            if image.crop(x, y, WIDTH, HEIGHT).rgb == match.group(1) * (WIDTH * HEIGHT):
                return red | green << 8
        at = match.start() + 1


def main():
    parser = rig.arguments()
    args = parser.parse_args()
    compositor = rig.compositor(args.compositor, WIDTH, HEIGHT, platform=rig.platform_of(args))

    def body():
        with compositor:
            program = compositor.spawn([args.program])
            # Not the first frame: the loop must have gone round a few times.
            rig.expect(rig.wait_until(lambda: len(frame_lines(program)) > 10, 10),
                       "fewer than 10 frames presented; %s" % program.describe())
            presented = frame_lines(program)[-1]
            started = time.monotonic()
            shot = None
            shown = None
            tries = 0
            while time.monotonic() - started < 5:
                tries += 1
                shot = compositor.screenshot()
                shown = frame_of(shot)
                if shown is not None and shown >= presented:
                    break
                time.sleep(0.02)
            else:
                saved = rig.save_pictures(args.artifacts, None, shot)
                raise rig.Failure("frame %d was presented but after %d screenshots the "
                                  "screen shows %s (pixel (0,0) rgb%s)%s" % (
                                      presented, tries,
                                      "frame %d" % shown if shown is not None else "no frame",
                                      shot.pixel(0, 0), saved))
            rig.log("%s: frame %d presented, frame %d on screen after %.0f ms, %d "
                    "screenshot(s)" % (compositor.name, presented, shown,
                                       (time.monotonic() - started) * 1000, tries))
            ending = "closed" if compositor.abilities.close else "connection lost"
            compositor.end_window(program)
            rig.expect_exit(program, 0)
            lines = program.stdout_lines()
            rig.expect(lines[-1] == ending, "last line %r, expected %r" % (lines[-1], ending))
            frames = frame_lines(program)
            rig.expect(len(frames) == len(lines) - 1 and frames == list(range(len(frames))),
                       "stdout should be frame 0, 1, 2... then %r; got %r" % (
                           ending, lines[:5] + ["..."] + lines[-3:]))
            rig.log("loop ended by %r after %d frames" % (ending, len(frames)))

    rig.run_test(body)


if __name__ == "__main__":
    main()
