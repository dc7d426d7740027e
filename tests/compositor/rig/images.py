# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
"""Pictures: what a screenshot holds and what a test expects, compared
exactly, found wherever a compositor puts them, and written out when they
differ. Files are read and written with PIL (python3-pil)."""

import os

import PIL.Image
import PIL.ImageChops


class Image:
    """An RGB picture, 3 bytes per pixel, rows top to bottom."""

    def __init__(self, width, height, rgb):
        if len(rgb) != width * height * 3:
            raise ValueError("image data does not match its size")
        self.width = width
        self.height = height
        self.rgb = bytes(rgb)

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])

    def write_png(self, path):
        _pil(self).save(path)

    def crop(self, x, y, width, height):
        row_bytes = self.width * 3
        rgb = b"".join(self.rgb[(y + row) * row_bytes + x * 3:
                                (y + row) * row_bytes + (x + width) * 3]
                       for row in range(height))
        return Image(width, height, rgb)

    def _rows_at(self, picture, x, y):
        row_bytes, wanted = self.width * 3, picture.width * 3
        for row in range(picture.height):
            start = (y + row) * row_bytes + x * 3
            if self.rgb[start:start + wanted] != picture.rgb[row * wanted:(row + 1) * wanted]:
                return False
        return True

    def row_spots(self, row):
        """Every (x, y) where the pixels of row start, in reading order."""
        row_bytes = self.width * 3
        for y in range(self.height):
            start = y * row_bytes
            end = start + row_bytes
            at = self.rgb.find(row, start, end)
            while at >= 0:
                if (at - start) % 3 == 0:
                    yield (at - start) // 3, y
                at = self.rgb.find(row, at + 1, end)

    def find(self, picture):
        """(x, y) of the first place where picture appears exactly, or None."""
        top = picture.rgb[:picture.width * 3]
        for x, y in self.row_spots(top):
            if y + picture.height > self.height:
                return None
            if self._rows_at(picture, x, y):
                return x, y
        return None

    def differences(self, expected):
        """None when equal, otherwise a sentence about the first difference."""
        if (self.width, self.height) != (expected.width, expected.height):
            return "size %dx%d, expected %dx%d" % (
                self.width, self.height, expected.width, expected.height)
        if self.rgb == expected.rgb:
            return None
        count = 0
        first = None
        for i in range(0, len(self.rgb), 3):
            if self.rgb[i:i + 3] != expected.rgb[i:i + 3]:
                count += 1
                if first is None:
                    first = i // 3
        x, y = first % self.width, first // self.width
        return "%d of %d pixels differ; first at (%d, %d): expected rgb%s, got rgb%s" % (
            count, self.width * self.height, x, y,
            expected.pixel(x, y), self.pixel(x, y))


def image_from_bgrx(width, height, data, stride=None):
    """An Image from the library's pixel layout: blue, green, red, fourth byte."""
    stride = stride or width * 4
    rgb = bytearray(width * height * 3)
    for y in range(height):
        row = data[y * stride:y * stride + width * 4]
        out = y * width * 3
        rgb[out + 0:out + width * 3:3] = row[2::4]
        rgb[out + 1:out + width * 3:3] = row[1::4]
        rgb[out + 2:out + width * 3:3] = row[0::4]
    return Image(width, height, rgb)


def solid_image(width, height, rgb):
    return Image(width, height, bytes(rgb) * (width * height))


def _read(path, kind):
    """Any 8-bit RGB or RGBA file of the given PIL format as an Image (alpha
    dropped)."""
    with PIL.Image.open(path) as picture:
        if picture.format != kind:
            raise ValueError("%s: a %s file, expected %s" % (path, picture.format, kind))
        if picture.mode not in ("RGB", "RGBA"):
            raise ValueError("%s: unsupported %s (mode %s)" % (path, kind, picture.mode))
        rgb = picture.convert("RGB")
        return Image(rgb.width, rgb.height, rgb.tobytes())


def read_ppm(path):
    """Reads a binary P6 file with maxval 255."""
    return _read(path, "PPM")


def read_png(path):
    """Reads an 8-bit RGB or RGBA PNG (alpha dropped)."""
    return _read(path, "PNG")


def not_found(shot, expected):
    """Why expected is nowhere in shot: how it differs where its top row is."""
    spot = top_row_spot(shot, expected)
    if spot:
        x, y = spot
        return "not in the %dx%d shot; where its top row is, at (%d, %d): %s" % (
            shot.width, shot.height, x, y,
            shot.crop(x, y, expected.width, expected.height).differences(expected))
    return "not in the %dx%d shot, not even its top row" % (shot.width, shot.height)


def _pil(image):
    return PIL.Image.frombytes("RGB", (image.width, image.height), image.rgb)


def difference(expected, actual, origin=(0, 0)):
    """actual with every pixel that differs from expected (placed at origin
    in it) in pure red and the rest dimmed to grey, so the red stands out;
    where expected does not reach, darker still."""
    shot = _pil(actual)
    placed = PIL.Image.new("RGB", shot.size)
    placed.paste(_pil(expected), origin)
    inside = PIL.Image.new("L", shot.size, 0)
    inside.paste(255, origin + (origin[0] + expected.width, origin[1] + expected.height))
    changed = PIL.ImageChops.difference(placed, shot).convert("L").point(
        lambda value: 255 if value else 0)
    changed = PIL.ImageChops.multiply(changed, inside)
    grey = shot.convert("L")
    dimmed = PIL.Image.composite(grey.point(lambda value: value // 2),
                                 grey.point(lambda value: value // 5), inside).convert("RGB")
    out = PIL.Image.composite(PIL.Image.new("RGB", shot.size, (255, 0, 0)), dimmed, changed)
    return Image(out.width, out.height, out.tobytes())


def top_row_spot(shot, expected):
    """Where expected's top row first appears in shot with room for all of
    expected: the place a picture that is not found there went wrong."""
    top = expected.rgb[:expected.width * 3]
    for x, y in shot.row_spots(top):
        if x + expected.width <= shot.width and y + expected.height <= shot.height:
            return x, y
    return None


def save_pictures(artifacts, expected, actual, suffix="", origin=None):
    """Writes expected, actual and, when there are both, their difference
    (red where they differ) as PNG files into artifacts: the sentence that
    names them, for a failure message."""
    if not artifacts:
        return ""
    os.makedirs(artifacts, exist_ok=True)
    if expected is not None and actual is not None:
        if origin is None and (expected.width, expected.height) != (actual.width, actual.height):
            origin = top_row_spot(actual, expected)
        diff = difference(expected, actual, origin or (0, 0))
    else:
        diff = None
    names = []
    for label, image in (("expected", expected), ("actual", actual), ("difference", diff)):
        if image is not None:
            path = os.path.join(artifacts, "%s%s.png" % (label, suffix))
            image.write_png(path)
            names.append(path)
    return "; written: " + ", ".join(names) if names else ""
