"""Private headless compositors for tests and the demo.

Every compositor gets a fresh runtime directory (mode 700) and its own socket;
the display variables are set only for the child processes started here, so
a desktop session of the user is never touched. Whatever is started is killed
by its PID when the `with` block ends, however it ends, and the runtime
directory is removed; should the test itself be killed outright, every
process it started gets SIGKILL from the kernel (parent-death signal).

Standard library only: weston's PNG screenshots are decoded with zlib,
grim's are raw P6, mutter's and kwin's raw pixels; D-Bus is spoken by
dbus_wire.py.
"""

import argparse
import glob
import os
import pwd
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

import dbus_wire

SKIP = 77  # CTest's SKIP_RETURN_CODE for these tests

# Prefix of every command started here: the process dies with the test.
# setpriv execs in place, so PIDs stay those of the real programs.
DIE_WITH_TEST = ["setpriv", "--pdeathsig", "KILL"]


# What raster_demo writes before any key: its colour and surface lines, then
# the traces of its trapezoid and triangle, which end without a line break.
RASTER_DEMO_STDOUT = ("r: 176, g:11, b:105, a:64\nsurface: 800x480 stride=3200\n"
                      "(300, 400, 360, 380, 600, 400)(100, 200, 200, 240, 200, 260)"
                      "(200, 300, 240, 320, 260, 320)")


# How each program prints one key event (code, state).
KEY_LINES = {
    "standalone": lambda code, state: "key=%u state=%u\n" % (code, state),
    "raster": lambda code, state: "key %s: %u\n" % ("down" if state else "up  ", code),
}


def log(message):
    print(message, flush=True)


class Failure(Exception):
    """A test assertion that failed; the message explains what was seen."""


def require_tools(*tools):
    """Skip (or, under CI, fail) when a tool is not installed."""
    missing = [tool for tool in tools if shutil.which(tool) is None]
    if not missing:
        return
    message = "not installed: " + " ".join(missing)
    if os.environ.get("CI") == "true":
        log("FAIL: " + message + " (CI=true: a missing compositor is an error)")
        sys.exit(1)
    log("SKIP: " + message)
    sys.exit(SKIP)


def _terminated(signum, frame):
    # Once is enough: a second SIGTERM (timeout(1) signals the child and then
    # its whole group) must not cut the clean-up short.
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    raise Failure("stopped by signal %d" % signum)


def unwind_on_sigterm():
    """Makes SIGTERM (a time-out, say) unwind like a failure, so that every
    compositor and client is stopped and its runtime directory removed."""
    signal.signal(signal.SIGTERM, _terminated)


def run_test(body):
    """Runs body(); an assertion failure ends the script with status 1."""
    unwind_on_sigterm()
    try:
        body()
    except Failure as failure:
        log("FAIL: " + str(failure))
        sys.exit(1)
    log("PASS")


def wait_until(condition, timeout, interval=0.005):
    """Polls condition() until it gives a true value; returns it, or None."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(interval)


def base_env():
    """The caller's environment without any display of its own."""
    env = dict(os.environ)
    for name in ("WAYLAND_DISPLAY", "WAYLAND_SOCKET", "DISPLAY", "SWAYSOCK",
                 "XDG_RUNTIME_DIR", "WAYLAND_DEBUG"):
        env.pop(name, None)
    return env


def make_runtime_dir():
    return tempfile.mkdtemp(prefix="tiliq-rt-")  # mkdtemp gives mode 700


# ---- images ------------------------------------------------------------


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


# ---- processes -----------------------------------------------------------


class Program:
    """A child process whose output is collected line by line as it comes."""

    def __init__(self, args, env, stdin=False, name=None):
        self.name = name or os.path.basename(args[0])
        self.process = subprocess.Popen(
            DIE_WITH_TEST + list(args), env=env,
            stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.pid = self.process.pid
        self._lock = threading.Lock()
        self._stdout = bytearray()
        self._stderr = bytearray()
        self._readers = [
            threading.Thread(target=self._pump, args=(self.process.stdout, self._stdout),
                             daemon=True),
            threading.Thread(target=self._pump, args=(self.process.stderr, self._stderr),
                             daemon=True),
        ]
        for reader in self._readers:
            reader.start()

    def _pump(self, stream, sink):
        while True:
            chunk = stream.read1(65536)
            if not chunk:
                return
            with self._lock:
                sink += chunk

    def stdout(self):
        with self._lock:
            return self._stdout.decode("utf-8", "replace")

    def stderr(self):
        with self._lock:
            return self._stderr.decode("utf-8", "replace")

    def stdout_lines(self):
        """Complete lines only: a line still being written is left out."""
        text = self.stdout()
        return text[:text.rfind("\n") + 1].splitlines()

    def send(self, text):
        self.process.stdin.write(text.encode())
        self.process.stdin.flush()

    def alive(self):
        return self.process.poll() is None

    def wait_exit(self, timeout):
        """The exit status, or None when still running after timeout seconds."""
        try:
            status = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None
        for reader in self._readers:
            reader.join(5)
        return status

    def describe(self):
        return "%s (pid %d): status %s, stdout %r, stderr %r" % (
            self.name, self.pid, self.process.poll(), self.stdout()[-2000:],
            self.stderr()[-2000:])

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        for reader in self._readers:
            reader.join(5)
        if self.process.stdin:
            try:
                self.process.stdin.close()
            except OSError:
                pass


def wayland_roundtrip(path, timeout=0.5):
    """wl_display.sync on a fresh connection: true once wl_callback.done comes."""
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
            sock.settimeout(timeout)
            sock.connect(path)
            # object 1 (wl_display), size 12 with opcode 0 (sync), new id 2
            sock.sendall(struct.pack("<III", 1, 12 << 16, 2))
            data = b""
            while True:
                chunk = sock.recv(4096)
                if not chunk:
                    return False
                data += chunk
                while len(data) >= 8:
                    obj, size_opcode = struct.unpack("<II", data[:8])
                    size = size_opcode >> 16
                    if size < 8:
                        return False
                    if obj == 2:
                        return True
                    if len(data) < size:
                        break
                    data = data[size:]
    except OSError:
        return False


# ---- compositors ---------------------------------------------------------


class Compositor:
    """Base of the headless compositors: start in __enter__, stop in __exit__.

    width and height are the window's. A compositor whose output is exactly
    that size shows the window filling it; one that places the window itself
    (places_window) gets a larger output, and the window is looked for in
    its screenshots wherever it is."""

    name = "compositor"
    tools = ()
    start_timeout = 10.0
    places_window = False
    can_close = False  # whether close_window can ask for xdg_toplevel.close
    key_tools = ()     # what keyboard() needs beyond tools

    def __init__(self, width, height):
        self.width = width
        self.height = height
        self.runtime_dir = None
        self.socket_name = None
        self.process = None
        self.children = []
        self.services = []  # helper processes, stopped after the compositor

    def __enter__(self):
        self.runtime_dir = make_runtime_dir()
        try:
            self._start()
            started = time.monotonic()
            if not wait_until(self._ready, self.start_timeout):
                raise Failure("%s did not become ready within %.0f s%s" % (
                    self.name, self.start_timeout, self._log_tail()))
            self._after_ready()
            log("%s ready after %.0f ms (socket %s)" % (
                self.name, (time.monotonic() - started) * 1000, self.socket_name))
        except BaseException:
            self._stop()
            raise
        return self

    def __exit__(self, *exc):
        self._stop()
        return False

    def env(self):
        """The environment of a client of this compositor."""
        env = base_env()
        env["XDG_RUNTIME_DIR"] = self.runtime_dir
        env["WAYLAND_DISPLAY"] = self.socket_name
        return env

    def spawn(self, args, stdin=False, name=None):
        """Starts a client; it is killed when the compositor is stopped."""
        program = Program(args, self.env(), stdin=stdin, name=name)
        self.children.append(program)
        return program

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def _after_ready(self):
        """Set-up that needs the running compositor (its D-Bus services, say)."""

    def close_window(self, program, app_id=None):
        """Asks the compositor to close the window of program (of app_id when
        given) the way a user would; the program then gets xdg_toplevel.close."""
        raise Failure("%s cannot close a window from outside" % self.name)

    def keyboard(self):
        """A context manager giving a typist: typist.type(["a", "b"]) presses
        and releases each key in turn and returns the (code, state) events the
        focused client must see. Enter it before the client starts."""
        raise Failure("%s has no way to type keys" % self.name)

    def wait_focused(self, program, picture, artifacts):
        """Waits until program's window has the keyboard focus. The window
        shows picture() (a function, called only when needed); a compositor
        that focuses every new window has done so once it is on screen."""
        self.wait_picture(picture(), artifacts)

    def _ready(self):
        if not self.alive():
            raise Failure("%s exited with status %s during start-up%s" % (
                self.name, self.process.poll(), self._log_tail()))
        name = self._find_socket()
        if not name:
            return False
        self.socket_name = name
        return wayland_roundtrip(os.path.join(self.runtime_dir, name))

    def terminate(self, timeout=5.0):
        """SIGTERM; the seconds it took to exit."""
        started = time.monotonic()
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure("%s still running %.0f s after SIGTERM" % (self.name, timeout))
        return time.monotonic() - started

    def _stop(self):
        try:
            self._disconnect()
            for child in self.children:
                child.kill()
            for process in [self.process] + self.services[::-1]:
                if process is not None and process.poll() is None:
                    process.send_signal(signal.SIGTERM)
                    try:
                        process.wait(5)
                    except subprocess.TimeoutExpired:
                        process.kill()
                        process.wait()
        finally:
            if self.runtime_dir:
                shutil.rmtree(self.runtime_dir, ignore_errors=True)
                self.runtime_dir = None

    def _disconnect(self):
        """Closes the rig's own connections to the compositor, before it stops."""

    def _log_path(self):
        return os.path.join(self.runtime_dir, "log")

    def _log_tail(self):
        try:
            with open(self._log_path(), errors="replace") as f:
                return "\n--- %s log ---\n%s" % (self.name, f.read()[-3000:])
        except OSError:
            return ""

    def screenshot(self):
        """The whole output as an Image."""
        return self._screenshot()

    def wait_picture(self, expected, artifacts, timeout=5.0):
        """Polls screenshots until one equals expected exactly.

        Returns (tries, seconds). On time-out the last shot and the expected
        picture are written into artifacts and the last mismatch is reported.
        """
        started = time.monotonic()
        tries = 0
        last = None
        problem = "no screenshot taken"
        while True:
            tries += 1
            spot = (0, 0)
            try:
                last = self.screenshot()
                if self.places_window:
                    spot = last.find(expected)
                    problem = None if spot else _not_found(last, expected)
                else:
                    problem = last.differences(expected)
            except (OSError, ValueError, subprocess.SubprocessError) as error:
                problem = "screenshot failed: %s" % error
            if problem is None:
                elapsed = time.monotonic() - started
                log("%s: picture matched at (%d, %d) after %.0f ms, %d screenshot(s)" % (
                    self.name, spot[0], spot[1], elapsed * 1000, tries))
                return tries, elapsed
            if time.monotonic() - started >= timeout:
                break
            time.sleep(0.02)
        saved = save_pictures(artifacts, expected, last)
        raise Failure("%s: screenshot never matched in %.1f s (%d tries); last: %s%s%s" % (
            self.name, timeout, tries, problem, saved, self._log_tail()))


def _not_found(shot, expected):
    """Why expected is nowhere in shot: how it differs where its top row is."""
    top = expected.rgb[:expected.width * 3]
    for x, y in shot.row_spots(top):
        if x + expected.width <= shot.width and y + expected.height <= shot.height:
            return "not in the %dx%d shot; where its top row is, at (%d, %d): %s" % (
                shot.width, shot.height, x, y,
                shot.crop(x, y, expected.width, expected.height).differences(expected))
    return "not in the %dx%d shot, not even its top row" % (shot.width, shot.height)


def ramp(width, height):
    """tiliq_standalone's picture: blue 32, green down, red across."""
    rgb = bytearray()
    for y in range(height):
        green = y * 255 // height
        for x in range(width):
            rgb += bytes((x * 255 // width, green, 32))
    return Image(width, height, rgb)


def captured(capture_tool, program, artifacts):
    """The exact buffer the program presents, recorded by the capture tool."""
    os.makedirs(artifacts, exist_ok=True)
    path = os.path.join(artifacts, "captured.ppm")
    env = base_env()
    env["XDG_RUNTIME_DIR"] = tempfile.mkdtemp(prefix="tiliq-rt-")
    try:
        result = subprocess.run([capture_tool, path, program], env=env, capture_output=True,
                                stdin=subprocess.DEVNULL, timeout=60)
    finally:
        shutil.rmtree(env["XDG_RUNTIME_DIR"], ignore_errors=True)
    if result.returncode != 0:
        raise Failure("%s failed with %d: %r" % (capture_tool, result.returncode,
                                                 result.stderr[-1000:]))
    return read_ppm(path)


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


class Weston(Compositor):
    """weston on the headless backend, desktop shell without panel and
    animations, one output of exactly the window's size.

    The pixman renderer (default) composites straight from the client's
    shared memory, so every repaint, a screenshot's included, shows the
    buffer's current bytes whatever was damaged. The GL renderer (software
    rendered here) uploads only damaged regions into its texture: use it when
    a test must see what a missing damage leaves on screen."""

    name = "weston"
    tools = ("setpriv", "weston", "weston-screenshooter")

    def __init__(self, width, height, renderer="pixman"):
        super().__init__(width, height)
        self.renderer = renderer

    def _start(self):
        self.socket_name = "tiliq-weston"
        ini = os.path.join(self.runtime_dir, "weston.ini")
        with open(ini, "w") as f:
            f.write("[core]\nidle-time=0\n"
                    "[shell]\npanel-position=none\nbackground-color=0xff204060\n"
                    "animation=none\nclose-animation=none\nstartup-animation=none\n"
                    "focus-animation=none\nlocking=false\n")
        env = base_env()
        env["XDG_RUNTIME_DIR"] = self.runtime_dir
        self.process = subprocess.Popen(
            DIE_WITH_TEST + [
                "weston", "--backend=headless-backend.so", "--use-" + self.renderer,
                "--socket=" + self.socket_name,
                "--width=%d" % self.width, "--height=%d" % self.height,
                "--idle-time=0", "--debug", "--shell=desktop-shell.so",
                "--config=" + ini, "--log=" + self._log_path()],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)

    def _find_socket(self):
        path = os.path.join(self.runtime_dir, self.socket_name)
        return self.socket_name if os.path.exists(path) else None

    def _screenshot(self):
        # The file name has one-second resolution: a fresh directory per shot.
        shot_dir = tempfile.mkdtemp(prefix="tiliq-shot-")
        try:
            result = subprocess.run(["weston-screenshooter"], cwd=shot_dir, env=self.env(),
                                    stdin=subprocess.DEVNULL, capture_output=True,
                                    timeout=10)
            files = glob.glob(os.path.join(shot_dir, "*.png"))
            if result.returncode != 0 or len(files) != 1:
                raise OSError("weston-screenshooter: status %d, %d file(s), %r" % (
                    result.returncode, len(files), result.stderr[-500:]))
            return read_png(files[0])
        finally:
            shutil.rmtree(shot_dir, ignore_errors=True)

    def save_png(self, path):
        """One screenshot as weston wrote it, copied to path."""
        shot_dir = tempfile.mkdtemp(prefix="tiliq-shot-")
        try:
            subprocess.run(["weston-screenshooter"], cwd=shot_dir, env=self.env(),
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=10,
                           check=True)
            files = glob.glob(os.path.join(shot_dir, "*.png"))
            shutil.copyfile(files[0], path)
        finally:
            shutil.rmtree(shot_dir, ignore_errors=True)


class Sway(Compositor):
    """sway on the headless backend, pixman, one output of exactly the window's
    size. sway refuses to run as root: root starts it as `nobody`."""

    name = "sway"
    tools = ("setpriv", "sway", "swaymsg", "grim")
    can_close = True
    key_tools = ("wtype",)

    def _start(self):
        cfg = os.path.join(self.runtime_dir, "sway.cfg")
        with open(cfg, "w") as f:
            f.write("output HEADLESS-1 resolution %dx%d position 0 0\n"
                    "default_border none\nxwayland disable\n" % (self.width, self.height))
        command = ["env", "-i", "PATH=/usr/bin:/bin", "HOME=/nonexistent",
                   "XDG_RUNTIME_DIR=" + self.runtime_dir, "WLR_BACKENDS=headless",
                   "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman",
                   "sway", "-c", cfg]
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            os.chown(self.runtime_dir, nobody.pw_uid, nobody.pw_gid)
            os.chown(cfg, nobody.pw_uid, nobody.pw_gid)
            # setpriv and env exec in place: the PID stays sway's.
            command = ["setpriv", "--reuid=nobody", "--regid=nogroup",
                       "--init-groups", "--pdeathsig", "KILL"] + command
        else:
            command = DIE_WITH_TEST + command
        with open(self._log_path(), "wb") as log_file:
            self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                            stdout=log_file, stderr=log_file)

    def _find_socket(self):
        names = [os.path.basename(p) for p in glob.glob(os.path.join(self.runtime_dir,
                                                                     "wayland-*"))]
        names = [n for n in names if not n.endswith(".lock")]
        return names[0] if names else None

    def _ready(self):
        return super()._ready() and os.path.exists(self.ipc_socket())

    def ipc_socket(self):
        return os.path.join(self.runtime_dir, "sway-ipc.%d.%d.sock" % (
            os.stat(self.runtime_dir).st_uid, self.process.pid))

    def env(self):
        env = super().env()
        env["SWAYSOCK"] = self.ipc_socket()
        return env

    def swaymsg(self, *args, check=True):
        result = subprocess.run(["swaymsg"] + list(args), env=self.env(),
                                stdin=subprocess.DEVNULL, capture_output=True,
                                text=True, timeout=10)
        if check and result.returncode != 0:
            raise Failure("swaymsg %s: status %d, %s%s" % (
                " ".join(args), result.returncode, result.stdout, result.stderr))
        return result

    def find_window(self, pid):
        """The tree node of the window of client pid, or None."""
        import json
        tree = json.loads(self.swaymsg("-t", "get_tree", "-r").stdout)
        stack = [tree]
        while stack:
            node = stack.pop()
            if node.get("pid") == pid:
                return node
            stack.extend(node.get("nodes", []))
            stack.extend(node.get("floating_nodes", []))
        return None

    def wait_mapped(self, pid, focused=False, timeout=5.0):
        def mapped():
            node = self.find_window(pid)
            return node and (node.get("focused") or not focused)
        started = time.monotonic()
        if not wait_until(mapped, timeout, 0.01):
            raise Failure("sway: no %swindow of pid %d after %.0f s" % (
                "focused " if focused else "", pid, timeout))
        log("sway: window of pid %d mapped%s after %.0f ms" % (
            pid, " and focused" if focused else "", (time.monotonic() - started) * 1000))

    def keyboards(self):
        import json
        inputs = json.loads(self.swaymsg("-t", "get_inputs", "-r").stdout)
        return [i for i in inputs if i.get("type") == "keyboard"]

    def close_window(self, program, app_id=None):
        self.wait_mapped(program.pid)
        self.swaymsg("[app_id=%s] kill" % app_id if app_id else "[pid=%d] kill" % program.pid)

    def wait_focused(self, program, picture, artifacts):
        self.wait_mapped(program.pid, focused=True)

    def keyboard(self):
        return _SwayTypist(self)


    def _screenshot(self):
        fd, path = tempfile.mkstemp(prefix="tiliq-shot-", suffix=".ppm")
        os.close(fd)
        try:
            result = subprocess.run(["grim", "-t", "ppm", path], env=self.env(),
                                    stdin=subprocess.DEVNULL, capture_output=True,
                                    timeout=10)
            if result.returncode != 0:
                raise OSError("grim: status %d, %r" % (result.returncode, result.stderr))
            return read_ppm(path)
        finally:
            os.unlink(path)


class _SwayTypist:
    """Keys through wtype, which uploads its own keymap: the client sees code 1
    for the first distinct key of one wtype run, 2 for the second, and so on.

    Without a real input device the seat has a keyboard only while a virtual
    one exists; each wtype run adds and removes its own, and a press can be
    lost in between. A long-lived one, started first, holds the seat."""

    def __init__(self, sway):
        self.sway = sway
        self.holder = None

    def __enter__(self):
        self.holder = self.sway.spawn(["wtype", "-s", "600000"], name="wtype holder")
        try:
            expect(wait_until(self.sway.keyboards, 5, 0.01),
                   "sway lists no keyboard with the holder running; %s" %
                   self.holder.describe())
        except BaseException:
            self.holder.kill()
            raise
        return self

    def __exit__(self, *exc):
        self.holder.kill()
        return False

    def type(self, keys):
        args = []
        codes = []
        for key in keys:
            args += ["-k", key]
            if key not in codes:
                codes.append(key)
        result = subprocess.run(["wtype"] + args, env=self.sway.env(),
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=10)
        expect(result.returncode == 0, "wtype %s: status %d, %r" % (
            " ".join(args), result.returncode, result.stderr))
        events = []
        for key in keys:
            code = codes.index(key) + 1
            events += [(code, 1), (code, 0)]
        return events


# Linux input event codes, as mutter and kwin pass them to their clients.
EVDEV_KEYS = {"a": 30, "b": 48, "shift": 42, "f4": 62}

# Where mutter and kwin place the window: an output larger than any window
# of the tests, so that their own placement decides.
PLACING_OUTPUT = (1024, 768)


class WaylandClient:
    """A bare Wayland connection on the raw wire, for the few requests the rig
    itself sends (kwin's fake input); errors raise OSError."""

    def __init__(self, path, timeout=5.0):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.buffer = b""
        self.last_id = 1
        self.globals = {}
        try:
            self.sock.connect(path)
            self.registry = self.new_id()
            self.request(1, 1, struct.pack("<I", self.registry))  # get_registry
            self.roundtrip()
        except BaseException:
            self.sock.close()
            raise

    def close(self):
        self.sock.close()

    def new_id(self):
        self.last_id += 1
        return self.last_id

    @staticmethod
    def string(text):
        raw = text.encode() + b"\0"
        return struct.pack("<I", len(raw)) + raw + b"\0" * (-len(raw) % 4)

    def request(self, obj, opcode, payload=b""):
        self.sock.sendall(struct.pack("<II", obj, (8 + len(payload)) << 16 | opcode) + payload)

    def _event(self):
        while len(self.buffer) < 8 or len(self.buffer) < struct.unpack_from(
                "<I", self.buffer, 4)[0] >> 16:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise OSError("the compositor closed the connection")
            self.buffer += chunk
        obj, size_opcode = struct.unpack_from("<II", self.buffer)
        size = size_opcode >> 16
        if size < 8:
            raise OSError("malformed event of size %d" % size)
        body, self.buffer = self.buffer[8:size], self.buffer[size:]
        return obj, size_opcode & 0xffff, body

    def roundtrip(self):
        """wl_display.sync; records registry globals and raises on a protocol error."""
        callback = self.new_id()
        self.request(1, 0, struct.pack("<I", callback))
        while True:
            obj, opcode, body = self._event()
            if obj == callback:
                return
            if obj == 1 and opcode == 0:  # wl_display.error
                target, code, length = struct.unpack_from("<III", body)
                raise OSError("protocol error %d on object %d: %s" % (
                    code, target, body[12:12 + length - 1].decode("utf-8", "replace")))
            if obj == self.registry and opcode == 0:  # wl_registry.global
                name, length = struct.unpack_from("<II", body)
                interface = body[8:8 + length - 1].decode()
                (version,) = struct.unpack_from("<I", body, 8 + length + (-length % 4))
                self.globals[interface] = (name, version)

    def bind(self, interface, version):
        """Binds a global at the lower of version and what is offered; None when absent."""
        if interface not in self.globals:
            return None
        name, offered = self.globals[interface]
        obj = self.new_id()
        self.request(self.registry, 0, struct.pack("<I", name) + self.string(interface) +
                     struct.pack("<II", min(version, offered), obj))
        return obj


class _SessionCompositor(Compositor):
    """A desktop compositor with its own session bus and helper services.

    Every process started here gets a home, configuration, cache, state and
    data directory inside the runtime dir, so nothing is written into the
    real home; each is stopped by its PID."""

    places_window = True
    can_close = True

    def __init__(self, width, height):
        super().__init__(width, height)
        self.output = PLACING_OUTPUT
        if width > self.output[0] or height > self.output[1]:
            raise ValueError("a %dx%d window does not fit the %dx%d output" % (
                width, height, self.output[0], self.output[1]))
        self.bus_address = None
        self.service_names = []

    def service_env(self):
        env = base_env()
        env["XDG_RUNTIME_DIR"] = self.runtime_dir
        for name, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"),
                          ("XDG_CACHE_HOME", "cache"), ("XDG_STATE_HOME", "state"),
                          ("XDG_DATA_HOME", "data")):
            env[name] = os.path.join(self.runtime_dir, sub)
        env["GST_REGISTRY"] = os.path.join(self.runtime_dir, "cache", "gst-registry.bin")
        env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        return env

    def env(self):
        env = self.service_env()
        env["WAYLAND_DISPLAY"] = self.socket_name
        return env

    def _service(self, args, name, env=None, **pipes):
        """Starts a helper process; its output goes to NAME.log in the runtime dir."""
        with open(os.path.join(self.runtime_dir, name + ".log"), "wb") as log_file:
            options = {"stdin": subprocess.DEVNULL, "stdout": log_file, "stderr": log_file}
            options.update(pipes)
            process = subprocess.Popen(DIE_WITH_TEST + list(args),
                                       env=env or self.service_env(), **options)
        self.services.append(process)
        self.service_names.append(name)
        return process

    def _start_bus(self):
        for sub in ("home", "config", "cache", "state", "data"):
            os.makedirs(os.path.join(self.runtime_dir, sub))
        path = os.path.join(self.runtime_dir, "bus")
        self.bus_address = "unix:path=" + path
        bus = self._service(["dbus-daemon", "--session", "--nofork",
                             "--address=" + self.bus_address], "dbus-daemon")

        def answers():
            if bus.poll() is not None:
                raise Failure("dbus-daemon exited with status %s" % bus.poll())
            return os.path.exists(path) and unix_socket_accepts(path)
        if not wait_until(answers, self.start_timeout):
            raise Failure("the session bus did not come up")

    def _bus(self):
        return dbus_wire.Connection(self.bus_address)

    def _log_tail(self):
        tail = super()._log_tail()
        for name in self.service_names:
            try:
                path = os.path.join(self.runtime_dir, name + ".log")
                with open(path, errors="replace") as f:
                    text = f.read()[-1500:]
            except OSError:
                continue
            if text:
                tail += "\n--- %s log ---\n%s" % (name, text)
        return tail

    def _wait_bus_name(self, bus, name):
        def owned():
            (has,) = bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "NameHasOwner", "s", name)
            return has
        if not wait_until(owned, self.start_timeout, 0.01):
            raise Failure("%s: nobody owns %s on the session bus%s" % (
                self.name, name, self._log_tail()))


def unix_socket_accepts(path):
    """True when something listens on the Unix socket at path."""
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
            sock.connect(path)
            return True
    except OSError:
        return False


class Mutter(_SessionCompositor):
    """mutter headless with one virtual monitor, Wayland only, as a bare
    window manager: no decorations, its own placement and map animation.

    Screenshots come from its screen-cast interface through PipeWire (with
    WirePlumber, without which no stream starts) and GStreamer; keys and
    close from one remote-desktop session, whose virtual keyboard is made
    before any client starts. Closing is F4 alone: a private settings file
    moves the close binding off Alt+F4, whose Alt press the client would
    see."""

    name = "mutter"
    tools = ("setpriv", "dbus-daemon", "mutter", "pipewire", "wireplumber", "gst-launch-1.0")
    SCREEN_CAST = "org.gnome.Mutter.ScreenCast"
    REMOTE_DESKTOP = "org.gnome.Mutter.RemoteDesktop"

    def __init__(self, width, height):
        super().__init__(width, height)
        self.bus = None
        self.cast = None  # the screen-cast session
        self.node = None  # its PipeWire node
        self.remote = None

    def _start(self):
        self.socket_name = "tiliq-mutter"
        self._start_bus()
        settings = os.path.join(self.runtime_dir, "config", "glib-2.0", "settings")
        os.makedirs(settings)
        with open(os.path.join(settings, "keyfile"), "w") as f:
            f.write("[org/gnome/desktop/wm/keybindings]\nclose=['F4']\n")
        self._service(["pipewire"], "pipewire")
        self._service(["wireplumber"], "wireplumber")
        env = self.service_env()
        env["GSETTINGS_BACKEND"] = "keyfile"
        with open(self._log_path(), "wb") as log_file:
            self.process = subprocess.Popen(
                DIE_WITH_TEST + [
                    "mutter", "--headless", "--wayland", "--no-x11",
                    "--wayland-display=" + self.socket_name,
                    "--virtual-monitor", "%dx%d" % self.output],
                env=env, stdin=subprocess.DEVNULL, stdout=log_file, stderr=log_file)

    def _find_socket(self):
        path = os.path.join(self.runtime_dir, self.socket_name)
        return self.socket_name if os.path.exists(path) else None

    def _after_ready(self):
        self.bus = self._bus()
        for name in (self.SCREEN_CAST, self.REMOTE_DESKTOP):
            self._wait_bus_name(self.bus, name)
        self._start_cast()
        # The session lives as long as this connection. Its virtual keyboard
        # comes into being with the first key, which is swallowed, and a stray
        # release of it may follow: both happen now, before any client exists.
        remote = self.REMOTE_DESKTOP
        (self.remote,) = self.bus.call(remote, "/org/gnome/Mutter/RemoteDesktop", remote,
                                       "CreateSession")
        self.bus.call(remote, self.remote, remote + ".Session", "Start")
        self.press(EVDEV_KEYS["shift"], True)
        self.press(EVDEV_KEYS["shift"], False)

    def _start_cast(self):
        """A screen-cast session of the whole monitor, without the pointer."""
        cast = self.SCREEN_CAST
        (self.cast,) = self.bus.call(cast, "/org/gnome/Mutter/ScreenCast", cast,
                                     "CreateSession", "a{sv}", {})
        (stream,) = self.bus.call(cast, self.cast, cast + ".Session", "RecordMonitor",
                                  "sa{sv}", "Meta-0",
                                  {"cursor-mode": dbus_wire.Variant("u", 0)})
        self.bus.subscribe("type='signal',interface='%s.Stream',path='%s'" % (cast, stream))
        self.bus.call(cast, self.cast, cast + ".Session", "Start")
        (self.node,) = self.bus.wait_signal(cast + ".Stream", "PipeWireStreamAdded")

    def _disconnect(self):
        if self.bus is not None:
            self.bus.close()
            self.bus = None

    def press(self, code, pressed):
        remote = self.REMOTE_DESKTOP
        self.bus.call(remote, self.remote, remote + ".Session", "NotifyKeyboardKeycode",
                      "ub", code, pressed)

    def close_window(self, program, app_id=None):
        # The binding acts on the focused window, the only one here, and
        # swallows the press but not the release: released while the window
        # still lives, the key would reach the program. So it is let go only
        # once the program has gone (or has failed to go within the time).
        self.press(EVDEV_KEYS["f4"], True)
        try:
            wait_until(lambda: not program.alive(), 5)
        finally:
            self.press(EVDEV_KEYS["f4"], False)

    def keyboard(self):
        return _EvdevTypist(self.press)

    def _screenshot(self):
        # Rarely (about once in a hundred tests under load) a screen-cast
        # stream never gives a consumer a frame, neither the first nor later
        # ones, though the screen keeps changing: a new stream is made then.
        for attempt in range(3):
            try:
                return self._one_screenshot()
            except subprocess.TimeoutExpired:
                log("mutter: no screen-cast frame from node %d within 3 s; "
                    "starting a new stream" % self.node)
                cast = self.SCREEN_CAST
                self.bus.call(cast, self.cast, cast + ".Session", "Stop")
                self._start_cast()
        raise OSError("three screen-cast streams in a row gave no frame")

    def _one_screenshot(self):
        fd, path = tempfile.mkstemp(prefix="tiliq-shot-", suffix=".rgb")
        os.close(fd)
        try:
            result = subprocess.run(
                ["gst-launch-1.0", "-q", "pipewiresrc", "path=%d" % self.node,
                 "num-buffers=1", "!", "videoconvert", "!", "video/x-raw,format=RGB", "!",
                 "filesink", "location=" + path],
                env=self.service_env(), stdin=subprocess.DEVNULL, capture_output=True,
                timeout=3)
            if result.returncode != 0:
                raise OSError("gst-launch-1.0: status %d, %r" % (
                    result.returncode, result.stderr[-500:]))
            with open(path, "rb") as f:
                data = f.read()
        finally:
            os.unlink(path)
        width, height = self.output
        stride = (width * 3 + 3) & ~3  # GStreamer pads rows to 4 bytes
        if len(data) != stride * height:
            raise ValueError("screen-cast frame of %d bytes, expected %dx%d" % (
                len(data), width, height))
        if stride != width * 3:
            data = b"".join(data[y * stride:y * stride + width * 3] for y in range(height))
        return Image(width, height, data)


class _EvdevTypist:
    """Keys by their Linux input codes, which the client gets unchanged."""

    def __init__(self, press):
        self.press = press

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False

    def type(self, keys):
        events = []
        for key in keys:
            for state in (1, 0):
                self.press(EVDEV_KEYS[key], state)
                events.append((EVDEV_KEYS[key], state))
        return events


class Kwin(_SessionCompositor):
    """kwin_wayland on its virtual backend, without lock screen, global
    shortcuts or activities; it centres a new window.

    /usr/bin/kwin_wayland carries a file capability that cannot always be
    granted (exec fails): a plain copy runs instead, under the same name,
    which its plugin loading needs. Screenshots come from ScreenShot2 through
    kwin_shot.py run by a copy of the interpreter (see there); keys from the
    fake-input protocol, which the no-permission-checks variable offers to
    every client; close from a KWin script."""

    name = "kwin"
    tools = ("setpriv", "dbus-daemon", "kwin_wayland")

    def __init__(self, width, height):
        super().__init__(width, height)
        self.shooter = None
        self.scripts = 0

    def _start(self):
        self.socket_name = "tiliq-kwin"
        self._start_bus()
        bin_dir = os.path.join(self.runtime_dir, "bin")
        os.makedirs(bin_dir)
        kwin = os.path.join(bin_dir, "kwin_wayland")
        shutil.copyfile(shutil.which("kwin_wayland"), kwin)
        python = os.path.join(bin_dir, "python3")
        shutil.copyfile(sys.executable, python)
        for path in (kwin, python):
            os.chmod(path, 0o755)
        applications = os.path.join(self.runtime_dir, "data", "applications")
        os.makedirs(applications)
        with open(os.path.join(applications, "tiliq-screenshots.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=tiliq test screenshots\n"
                    "Exec=%s\nNoDisplay=true\n"
                    "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n" % python)
        env = self.service_env()
        env["KWIN_WAYLAND_NO_PERMISSION_CHECKS"] = "1"
        with open(self._log_path(), "wb") as log_file:
            self.process = subprocess.Popen(
                DIE_WITH_TEST + [
                    kwin, "--virtual", "--socket=" + self.socket_name,
                    "--width=%d" % self.output[0], "--height=%d" % self.output[1],
                    "--no-lockscreen", "--no-global-shortcuts", "--no-kactivities"],
                env=env, stdin=subprocess.DEVNULL, stdout=log_file, stderr=log_file)

    def _find_socket(self):
        path = os.path.join(self.runtime_dir, self.socket_name)
        return self.socket_name if os.path.exists(path) else None

    def _after_ready(self):
        with self._bus() as bus:
            self._wait_bus_name(bus, "org.kde.KWin")
        python = os.path.join(self.runtime_dir, "bin", "python3")
        self.shooter = self._service(
            [python, os.path.join(os.path.dirname(os.path.abspath(__file__)), "kwin_shot.py")],
            "kwin_shot", stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def _disconnect(self):
        if self.shooter is not None:
            self.shooter.stdin.close()
            self.shooter.stdout.close()
            self.shooter = None

    def _read(self, stream, count, deadline):
        data = bytearray()
        while len(data) < count:
            remaining = deadline - time.monotonic()
            if remaining <= 0 or not select.select([stream], [], [], remaining)[0]:
                raise OSError("kwin_shot.py gave no picture in time")
            chunk = os.read(stream.fileno(), count - len(data))
            if not chunk:
                raise OSError("kwin_shot.py ended")
            data += chunk
        return bytes(data)

    def _screenshot(self):
        deadline = time.monotonic() + 20
        self.shooter.stdin.write(b"shot\n")
        self.shooter.stdin.flush()
        line = b""
        while not line.endswith(b"\n"):
            line += self._read(self.shooter.stdout, 1, deadline)
        if line.startswith(b"error"):
            raise OSError("kwin screenshot: " + line.decode(errors="replace").strip())
        width, height, stride, image_format = (int(v) for v in line.split())
        # QImage's RGB32, ARGB32 and ARGB32_Premultiplied: blue, green, red, alpha in memory
        if image_format not in (4, 5, 6):
            raise ValueError("kwin screenshot in QImage format %d" % image_format)
        data = self._read(self.shooter.stdout, stride * height, deadline)
        return image_from_bgrx(width, height, data, stride)

    def keyboard(self):
        return _FakeInputTypist(os.path.join(self.runtime_dir, self.socket_name))

    def close_window(self, program, app_id=None):
        self.scripts += 1
        path = os.path.join(self.runtime_dir, "close-%d.js" % self.scripts)
        match = ("String(w.resourceClass) == %r" % app_id if app_id
                 else "w.pid == %d" % program.pid)
        with open(path, "w") as f:
            f.write("var all = workspace.clientList();\n"
                    "for (var i = 0; i < all.length; ++i) {\n"
                    "    var w = all[i];\n"
                    "    if (%s) { print('tiliq: closing', w.pid); w.closeWindow(); }\n"
                    "}\n" % match)
        with self._bus() as bus:
            (script,) = bus.call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting",
                                 "loadScript", "ss", path, "tiliq-close-%d" % self.scripts)
            expect(script >= 0, "kwin refused the close script (%d)" % script)
            bus.call("org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", "start")


class _FakeInputTypist:
    """Keys through kwin's org_kde_kwin_fake_input, by Linux input code; a round
    trip after each event makes sure kwin has taken it before the next."""

    def __init__(self, socket_path):
        self.socket_path = socket_path
        self.client = None
        self.fake_input = None

    def __enter__(self):
        self.client = WaylandClient(self.socket_path)
        try:
            self.fake_input = self.client.bind("org_kde_kwin_fake_input", 4)
            expect(self.fake_input is not None, "kwin offers no org_kde_kwin_fake_input")
            # authenticate(application, reason)
            self.client.request(self.fake_input, 0, self.client.string("tiliq tests") +
                                self.client.string("typing test keys"))
            self.client.roundtrip()
        except BaseException:
            self.client.close()
            raise
        return self

    def __exit__(self, *exc):
        self.client.close()
        return False

    def type(self, keys):
        events = []
        for key in keys:
            for state in (1, 0):
                # keyboard_key(button, state), since version 4
                self.client.request(self.fake_input, 10,
                                    struct.pack("<II", EVDEV_KEYS[key], state))
                self.client.roundtrip()
                events.append((EVDEV_KEYS[key], state))
        return events


COMPOSITORS = {"weston": Weston, "sway": Sway, "mutter": Mutter, "kwin": Kwin}


def compositor(name, width, height, keys=False, **options):
    """A compositor by name, after checking its tools (and, with keys, the
    tools of its keyboard) are installed."""
    kind = COMPOSITORS[name]
    require_tools(*kind.tools)
    if keys:
        require_tools(*kind.key_tools)
    return kind(width, height, **options)


def arguments(with_compositor=True):
    """The options every test script takes; scripts add their own."""
    parser = argparse.ArgumentParser()
    if with_compositor:
        parser.add_argument("--compositor", required=True, choices=sorted(COMPOSITORS))
    parser.add_argument("--program", required=True)
    parser.add_argument("--artifacts", default=tempfile.gettempdir())
    return parser


def expect(condition, message):
    if not condition:
        raise Failure(message)


def expect_exit(program, status, timeout=5.0):
    """Waits for program to end with status; the seconds it took."""
    started = time.monotonic()
    got = program.wait_exit(timeout)
    elapsed = time.monotonic() - started
    if got is None:
        raise Failure("%s still running after %.0f s; %s" % (
            program.name, timeout, program.describe()))
    expect(got == status, "%s exited with %s, expected %s; %s" % (
        program.name, got, status, program.describe()))
    return elapsed
