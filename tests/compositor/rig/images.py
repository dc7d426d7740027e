"""Pictures: what a screenshot holds and what a test expects, compared
exactly, found wherever a compositor puts them, and written out when they
differ. Standard library only: PNG is decoded with zlib, P6 read raw."""

import os
import struct
import zlib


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

    def write_ppm(self, path):
        with open(path, "wb") as out:
            out.write(b"P6\n%d %d\n255\n" % (self.width, self.height))
            out.write(self.rgb)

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


def read_ppm(path):
    """Reads a binary P6 file with maxval 255."""
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    pos += 1  # the single white-space byte before the samples
    if fields[0] != b"P6" or fields[3] != b"255":
        raise ValueError("%s: not an 8-bit P6 file" % path)
    width, height = int(fields[1]), int(fields[2])
    return Image(width, height, data[pos:pos + width * height * 3])


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def read_png(path):
    """Reads a non-interlaced 8-bit RGB or RGBA PNG (alpha dropped)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("%s: not a PNG file" % path)
    pos = 8
    idat = []
    header = None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat.append(body)
        elif kind == b"IEND":
            break
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise ValueError("%s: unsupported PNG (depth %d, colour type %d)" % (
            path, depth, colour))
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(b"".join(idat))
    row_bytes = width * bpp
    previous = bytearray(row_bytes)
    rgb = bytearray()
    for y in range(height):
        start = y * (row_bytes + 1)
        kind = raw[start]
        row = bytearray(raw[start + 1:start + 1 + row_bytes])
        if kind == 1:
            for i in range(bpp, row_bytes):
                row[i] = (row[i] + row[i - bpp]) & 255
        elif kind == 2:
            row = bytearray((a + b) & 255 for a, b in zip(row, previous))
        elif kind == 3:
            for i in range(row_bytes):
                left = row[i - bpp] if i >= bpp else 0
                row[i] = (row[i] + ((left + previous[i]) >> 1)) & 255
        elif kind == 4:
            for i in range(row_bytes):
                left = row[i - bpp] if i >= bpp else 0
                corner = previous[i - bpp] if i >= bpp else 0
                row[i] = (row[i] + _paeth(left, previous[i], corner)) & 255
        elif kind != 0:
            raise ValueError("%s: bad PNG filter %d" % (path, kind))
        previous = row
        if bpp == 3:
            rgb += row
        else:
            out = bytearray(width * 3)
            out[0::3], out[1::3], out[2::3] = row[0::4], row[1::4], row[2::4]
            rgb += out
    return Image(width, height, rgb)


def not_found(shot, expected):
    """Why expected is nowhere in shot: how it differs where its top row is."""
    top = expected.rgb[:expected.width * 3]
    for x, y in shot.row_spots(top):
        if x + expected.width <= shot.width and y + expected.height <= shot.height:
            return "not in the %dx%d shot; where its top row is, at (%d, %d): %s" % (
                shot.width, shot.height, x, y,
                shot.crop(x, y, expected.width, expected.height).differences(expected))
    return "not in the %dx%d shot, not even its top row" % (shot.width, shot.height)


def save_pictures(artifacts, expected, actual, suffix=""):
    if not artifacts:
        return ""
    os.makedirs(artifacts, exist_ok=True)
    names = []
    for label, image in (("expected", expected), ("actual", actual)):
        if image is not None:
            path = os.path.join(artifacts, "%s%s.ppm" % (label, suffix))
            image.write_ppm(path)
            names.append(path)
    return "; written: " + ", ".join(names) if names else ""
