#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
"""Runs a demo program in a private headless weston, saves a screenshot of
its window as PNG and ends it by stopping weston (the program exits 0).

usage: headless_demo.py PROGRAM WIDTHxHEIGHT OUT.png

It needs weston (weston-screenshooter comes with it), setpriv and Python's
standard library alone. weston runs with the pixman renderer and an output
of exactly the window's size, in a runtime dir of its own that is removed
afterwards; weston and the program get SIGKILL should this script be killed
outright (parent-death signal)."""

import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib

DIE_WITH_ME = ["setpriv", "--pdeathsig", "KILL"]
SOCKET = "tiliq-demo"
WESTON_INI = ("[core]\nidle-time=0\n"
              "[shell]\npanel-position=none\nbackground-color=0xff204060\n"
              "animation=none\nclose-animation=none\nstartup-animation=none\n"
              "focus-animation=none\nlocking=false\n")


class DemoError(Exception):
    pass


def wait_until(condition, timeout, interval=0.02):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() >= deadline:
            return False
        time.sleep(interval)
    return True


def accepts(path):
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
            sock.connect(path)
        return True
    except OSError:
        return False


def png_pixels(path):
    """The samples of a non-interlaced 8-bit RGB or RGBA PNG (weston's), row
    after row, filters undone, and the bytes per pixel."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise DemoError("%s: not a PNG file" % path)
    pos, idat, header = 8, [], None
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", data[pos + 8:pos + 21])
        elif kind == b"IDAT":
            idat.append(data[pos + 8:pos + 8 + length])
        pos += 12 + length
    if header is None or header[2] != 8 or header[3] not in (2, 6) or header[6] != 0:
        raise DemoError("%s: not an 8-bit RGB(A) PNG" % path)
    width, height, bpp = header[0], header[1], 3 if header[3] == 2 else 4
    raw = zlib.decompress(b"".join(idat))
    stride = width * bpp
    previous = bytearray(stride)
    pixels = bytearray()
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if kind == 2:
            row = bytearray((a + b) & 255 for a, b in zip(row, previous))
        elif kind in (1, 3, 4):
            for i in range(stride):
                left = row[i - bpp] if i >= bpp else 0
                if kind == 1:
                    row[i] = (row[i] + left) & 255
                elif kind == 3:
                    row[i] = (row[i] + ((left + previous[i]) >> 1)) & 255
                else:
                    up, corner = previous[i], previous[i - bpp] if i >= bpp else 0
                    p = left + up - corner
                    pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                    row[i] = (row[i] + (left if pa <= pb and pa <= pc else
                                        up if pb <= pc else corner)) & 255
        elif kind != 0:
            raise DemoError("%s: bad PNG filter %d" % (path, kind))
        pixels += row
        previous = row
    return bytes(pixels), bpp


def screenshot(env, out):
    """One screenshot of the whole output, written to out as weston wrote it.
    Its file name has one-second resolution: a fresh directory per shot."""
    shot_dir = tempfile.mkdtemp(prefix="tiliq-shot-")
    try:
        result = subprocess.run(["weston-screenshooter"], cwd=shot_dir, env=env,
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=10)
        files = os.listdir(shot_dir)
        if result.returncode != 0 or len(files) != 1:
            raise DemoError("weston-screenshooter: status %d, %d file(s), %r" % (
                result.returncode, len(files), result.stderr[-500:]))
        shutil.copyfile(os.path.join(shot_dir, files[0]), out)
    finally:
        shutil.rmtree(shot_dir, ignore_errors=True)


def stop(process, timeout=5):
    """SIGTERM, then SIGKILL; the exit status."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            process.kill()
    return process.wait()


def log_tail(path):
    try:
        with open(path, errors="replace") as f:
            return "\n--- weston log ---\n" + f.read()[-3000:]
    except OSError:
        return ""


def run(program_path, width, height, out, runtime_dir, wrapper=()):
    """The program's exit status; wrapper (a command and its options, for
    instance valgrind's) runs the program."""
    ini = os.path.join(runtime_dir, "weston.ini")
    with open(ini, "w") as f:
        f.write(WESTON_INI)
    log = os.path.join(runtime_dir, "log")
    env = {name: value for name, value in os.environ.items() if name not in (
        "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "DISPLAY", "WAYLAND_DEBUG",
        "DBUS_SESSION_BUS_ADDRESS")}
    env["XDG_RUNTIME_DIR"] = runtime_dir
    weston = subprocess.Popen(DIE_WITH_ME + [
        "weston", "--backend=headless-backend.so", "--use-pixman", "--socket=" + SOCKET,
        "--width=%d" % width, "--height=%d" % height, "--idle-time=0", "--debug",
        "--shell=desktop-shell.so", "--config=" + ini, "--log=" + log],
        env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL)
    program = None
    try:
        socket_path = os.path.join(runtime_dir, SOCKET)
        if not wait_until(lambda: weston.poll() is not None or accepts(socket_path), 10):
            raise DemoError("weston did not start within 10 s" + log_tail(log))
        if weston.poll() is not None:
            raise DemoError("weston exited with status %d" % weston.poll() + log_tail(log))
        env["WAYLAND_DISPLAY"] = SOCKET
        program = subprocess.Popen(DIE_WITH_ME + list(wrapper) + [program_path], env=env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        # Before the window shows, the output is one flat colour (blank,
        # then weston's background); the demo pictures are not. The window
        # arrives whole in one repaint; two equal shots in a row confirm it.
        # weston answers its first shots only once its shell is up.
        deadline = time.monotonic() + 10
        previous = None
        problem = "no screenshot taken"
        while True:
            try:
                screenshot(env, out)
                pixels, bpp = png_pixels(out)
                flat = pixels == pixels[:bpp] * (len(pixels) // bpp)
                if not flat and pixels == previous:
                    break
                previous = None if flat else pixels
                problem = "only weston's background on screen"
            except (DemoError, OSError, subprocess.SubprocessError) as error:
                problem = str(error)
            if program.poll() is not None:
                raise DemoError("%s exited with status %d before its window showed: %r" % (
                    program_path, program.returncode, program.stderr.read()[-2000:]))
            if time.monotonic() > deadline:
                raise DemoError("the window never appeared within 10 s: %s%s" % (
                    problem, log_tail(log)))
            time.sleep(0.05)
        print("screenshot: " + os.path.abspath(out))
        stop(weston)
        try:
            stdout, stderr = program.communicate(timeout=10)
        except subprocess.TimeoutExpired:
            raise DemoError("%s still running 10 s after weston stopped" % program_path)
        sys.stdout.write(stdout.decode(errors="replace"))
        if stdout and not stdout.endswith(b"\n"):
            print()
        sys.stderr.write(stderr.decode(errors="replace"))
        print("window closed (weston stopped); %s exited with status %d" % (
            os.path.basename(program_path), program.returncode))
        return program.returncode
    finally:
        if program is not None and program.poll() is None:
            program.kill()
            program.communicate()
        stop(weston)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    program_path, size, out = sys.argv[1:]
    width, height = (int(v) for v in size.split("x"))
    for tool in ("setpriv", "weston", "weston-screenshooter"):
        if shutil.which(tool) is None:
            sys.exit("demo failed: %s not found (Debian package %s)" % (
                tool, "util-linux" if tool == "setpriv" else "weston"))
    # A time-out's SIGTERM unwinds like a failure: weston stopped, the
    # runtime dir removed.
    signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(
        "demo failed: stopped by signal %d" % signum))
    runtime_dir = tempfile.mkdtemp(prefix="tiliq-rt-")
    try:
        status = run(program_path, width, height, out, runtime_dir)
    except (DemoError, OSError, subprocess.SubprocessError) as failure:
        sys.exit("demo failed: %s" % failure)
    finally:
        shutil.rmtree(runtime_dir, ignore_errors=True)
    sys.exit(0 if status == 0 else 1)


if __name__ == "__main__":
    main()
