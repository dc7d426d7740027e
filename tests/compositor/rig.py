"""Private headless compositors for tests and the demo.

Every compositor gets a fresh runtime directory (mode 700) and its own socket;
the display variables are set only for the child processes started here, so
a desktop session of the user is never touched. Whatever is started is killed
by its PID when the `with` block ends, however it ends, and the runtime
directory is removed; should the test itself be killed outright, every
process it started gets SIGKILL from the kernel (parent-death signal).

Standard library only: weston's PNG screenshots are decoded with zlib,
grim's are raw P6.
"""

import argparse
import glob
import os
import pwd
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

SKIP = 77  # CTest's SKIP_RETURN_CODE for these tests

# Prefix of every command started here: the process dies with the test.
# setpriv execs in place, so PIDs stay those of the real programs.
DIE_WITH_TEST = ["setpriv", "--pdeathsig", "KILL"]


# What raster_demo writes before any key: its colour and surface lines, then
# the traces of its trapezoid and triangle, which end without a line break.
RASTER_DEMO_STDOUT = ("r: 176, g:11, b:105, a:64\nsurface: 800x480 stride=3200\n"
                      "(300, 400, 360, 380, 600, 400)(100, 200, 200, 240, 200, 260)"
                      "(200, 300, 240, 320, 260, 320)")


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
    """Base of the headless compositors: start in __enter__, stop in __exit__."""

    name = "compositor"
    tools = ()
    start_timeout = 10.0

    def __init__(self, width, height):
        self.width = width
        self.height = height
        self.runtime_dir = None
        self.socket_name = None
        self.process = None
        self.children = []

    def __enter__(self):
        self.runtime_dir = make_runtime_dir()
        try:
            self._start()
            started = time.monotonic()
            if not wait_until(self._ready, self.start_timeout):
                raise Failure("%s did not become ready within %.0f s%s" % (
                    self.name, self.start_timeout, self._log_tail()))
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
            for child in self.children:
                child.kill()
            if self.process is not None and self.process.poll() is None:
                self.process.send_signal(signal.SIGTERM)
                try:
                    self.process.wait(5)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    self.process.wait()
        finally:
            if self.runtime_dir:
                shutil.rmtree(self.runtime_dir, ignore_errors=True)
                self.runtime_dir = None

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
            try:
                last = self.screenshot()
                problem = last.differences(expected)
            except (OSError, ValueError, subprocess.SubprocessError) as error:
                problem = "screenshot failed: %s" % error
            if problem is None:
                elapsed = time.monotonic() - started
                log("%s: picture matched after %.0f ms, %d screenshot(s)" % (
                    self.name, elapsed * 1000, tries))
                return tries, elapsed
            if time.monotonic() - started >= timeout:
                break
            time.sleep(0.02)
        saved = save_pictures(artifacts, expected, last)
        raise Failure("%s: screenshot never matched in %.1f s (%d tries); last: %s%s%s" % (
            self.name, timeout, tries, problem, saved, self._log_tail()))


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


COMPOSITORS = {"weston": Weston, "sway": Sway}


def compositor(name, width, height, **options):
    """A compositor by name, after checking its tools are installed."""
    kind = COMPOSITORS[name]
    require_tools(*kind.tools)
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
