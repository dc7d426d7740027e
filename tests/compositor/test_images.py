#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
"""What a picture that failed leaves behind: the expected, the actual and
the difference image as PNG files, named by the failure message, the
difference red exactly where the two differ; and the PNG and PPM files the
rig reads, read back as written. Needs no compositor."""

import argparse
import os
import shutil
import tempfile

import rig
from rig import images

RED = (255, 0, 0)


def pattern(width, height):
    """Different at every pixel, so a shifted comparison shows."""
    return rig.Image(width, height, b"".join(
        bytes((x * 7 & 255, y * 5 & 255, (x + y) & 255))
        for y in range(height) for x in range(width)))


def with_pixels(image, changed):
    rgb = bytearray(image.rgb)
    for (x, y), colour in changed.items():
        i = (y * image.width + x) * 3
        rgb[i:i + 3] = bytes(colour)
    return rig.Image(image.width, image.height, rgb)


def red_pixels(image):
    return {(x, y) for y in range(image.height) for x in range(image.width)
            if image.pixel(x, y) == RED}


def check_case(work, label, expected, actual, origin, differing):
    out = os.path.join(work, label)
    message = rig.save_pictures(out, expected, actual)
    names = [os.path.join(out, name + ".png") for name in ("expected", "actual", "difference")]
    rig.expect(all(name in message for name in names), "%s: the message %r names not all of %s" % (
        label, message, names))
    rig.expect(rig.read_png(names[0]).rgb == expected.rgb and
               rig.read_png(names[1]).rgb == actual.rgb,
               "%s: the expected or actual image was not written as it is" % label)
    diff = rig.read_png(names[2])
    rig.expect((diff.width, diff.height) == (actual.width, actual.height),
               "%s: difference %dx%d" % (label, diff.width, diff.height))
    shifted = {(x + origin[0], y + origin[1]) for x, y in differing}
    rig.expect(red_pixels(diff) == shifted, "%s: red at %s, expected at %s" % (
        label, sorted(red_pixels(diff))[:10], sorted(shifted)[:10]))
    rig.log("%s: %d differing pixels in red; %s" % (label, len(shifted), message))


def body(args):
    work = tempfile.mkdtemp(prefix="tiliq-images-")
    try:
        expected = pattern(40, 30)
        # Red in the picture itself must not pass for a difference.
        expected = with_pixels(expected, {(1, 1): RED})
        changed = {(0, 0): (1, 2, 3), (39, 29): (0, 0, 0), (20, 10): RED}
        check_case(work, "same-size", expected, with_pixels(expected, changed), (0, 0),
                   changed.keys())
        # On a larger screen the expected picture is compared where its top
        # row is found.
        screen = rig.solid_image(100, 80, (9, 9, 9)).rgb
        big = bytearray(screen)
        for y in range(30):
            start = ((y + 20) * 100 + 50) * 3
            big[start:start + 40 * 3] = expected.rgb[y * 40 * 3:(y + 1) * 40 * 3]
        shot = with_pixels(rig.Image(100, 80, big), {(55, 40): (7, 7, 7)})
        check_case(work, "placed", expected, shot, (50, 20), [(5, 20)])

        ppm = os.path.join(work, "read.ppm")
        with open(ppm, "wb") as f:
            f.write(b"P6\n# a comment\n2 1\n255\n" + bytes(range(6)))
        rig.expect(rig.read_ppm(ppm).rgb == bytes(range(6)), "P6 file read wrongly")
        try:
            images.read_png(ppm)
        except ValueError as error:
            rig.log("a PPM file is no PNG: %s" % error)
        else:
            raise rig.Failure("a PPM file was read as a PNG")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--artifacts")
    args = parser.parse_args()
    rig.run_test(lambda: body(args))


if __name__ == "__main__":
    main()
