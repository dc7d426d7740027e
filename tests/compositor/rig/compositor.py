# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
"""The interface every compositor module fills in, written in the order a
test meets it: start, spawn a program, wait for its picture, end its window,
stop.

A compositor is a context manager: started in __enter__ with a fresh runtime
directory (mode 700) and its own socket, stopped in __exit__ with everything
it started, each by its PID, and the runtime directory removed. The display
variables are set only for the child processes started here, so a desktop
session of the user is never touched.

What a compositor can do for the tests is stated once, as data, in its
module's `abilities`; the tests ask it and never its name."""

import dataclasses
import os
import shutil
import signal
import subprocess
import time

from . import wire
from .images import not_found, save_pictures
from .platform import NATIVE
from .process import (DIE_WITH_TEST, Program, base_env, make_runtime_dir, remove_x_displays,
                      stop_process, wait_until)
from .verdicts import Failure, log


@dataclasses.dataclass(frozen=True)
class Abilities:
    """What a compositor offers the tests; the strings say how, for people."""

    # How screenshots are taken.
    shots: str
    # How keys are typed into the focused window; None: it cannot type.
    keys: str = None
    # How it closes a window from outside, the way a user would (the program
    # gets xdg_toplevel.close); None: the tests stop the compositor instead,
    # which ends the program's connection.
    close: str = None
    # Whether it puts the window where it likes on a larger output (the
    # window is looked for in its screenshots) rather than filling an output
    # of the window's size.
    places_window: bool = False
    # Whether a present without damage leaves the old pixels on screen (in
    # the set-up of the module's damage_options), so that the re-present
    # test shows that the damage was sent, not only that the pixels arrived.
    exact_damage: bool = False
    # How the tests on other processors use it, when they do: as the
    # compositor of that processor's programs, run natively where the wire's
    # byte order is this machine's, else its own build for that processor
    # under qemu-user (a platform.Foreign). None: those tests leave it out;
    # they need each ability once, on the lightest compositors that have it.
    other_processors: str = None


# Where a compositor that places windows itself gets to: an output larger
# than any window of the tests, so that its own placement decides.
PLACING_OUTPUT = (1024, 768)


def placing_output(width, height):
    """PLACING_OUTPUT, once a window of width x height is known to fit it."""
    if width > PLACING_OUTPUT[0] or height > PLACING_OUTPUT[1]:
        raise ValueError("a %dx%d window does not fit the %dx%d output" % (
            width, height, PLACING_OUTPUT[0], PLACING_OUTPUT[1]))
    return PLACING_OUTPUT


# The private directories of a compositor's processes, inside its runtime
# dir, so that nothing is written into the real home.
PRIVATE_DIRS = (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_CACHE_HOME", "cache"),
                ("XDG_STATE_HOME", "state"), ("XDG_DATA_HOME", "data"))


class Compositor:
    """Base of the headless compositors. width and height are the window's.

    A module states what it is and needs in the attributes below, and fills
    in _start and _screenshot (under "What a module fills in"); keyboard and
    close_window where its abilities say so."""

    name = "compositor"
    # What it needs installed: programs, or files by an absolute path
    # pattern (a plug-in its programs load), whose Debian packages it names
    # in packages; key_tools: what typing needs beyond that.
    tools = ()
    packages = {}
    key_tools = ()
    modules = ()  # Python modules it needs beyond the standard library
    needs_root = None  # why it needs root, when it does
    needs_user_namespace = False  # a normal user's run needs one
    # Whether its processes get a home, configuration, cache, state and data
    # directory of their own inside the runtime dir (_private_env).
    private_dirs = False
    abilities = Abilities(shots="")
    # The constructor's options of the set-up in which damage is exact.
    damage_options = {}
    start_timeout = 10.0
    # The longest one screenshot may take, its own retries included: a wait
    # for a picture always leaves room for one whole shot after its first.
    shot_timeout = 10.0

    def __init__(self, width, height, runtime_dir=None, platform=NATIVE):
        self.width = width
        self.height = height
        # Where its programs come from: a module whose abilities name
        # other_processors runs them through command(), so that a foreign
        # platform can put them under an emulator.
        self.platform = platform
        # A compositor this one is nested in (it draws into a window of
        # the host), stopped after it.
        self.host = None
        # A runtime dir given by the caller (a compositor nested in this one)
        # is the caller's to remove.
        self.given_runtime_dir = runtime_dir
        self.runtime_dir = None
        self.socket_name = None
        self.process = None
        self.children = []
        self.services = []  # helper processes, stopped after the compositor
        self.service_names = []

    # ---- 1. Start: the module's _start, then until its socket answers

    def __enter__(self):
        self.runtime_dir = self.given_runtime_dir or make_runtime_dir()
        try:
            if self.private_dirs:
                for _, sub in PRIVATE_DIRS:
                    os.makedirs(os.path.join(self.runtime_dir, sub))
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

    def _ready(self):
        self._check_services()
        if not self.alive():
            raise Failure("%s exited with status %s during start-up%s" % (
                self.name, self.process.poll(), self._log_tail()))
        name = self._find_socket()
        if not name:
            return False
        self.socket_name = name
        return wire.answers(self.socket_path(), self.platform.byte_order)

    def alive(self):
        return self.process is not None and self.process.poll() is None

    def socket_path(self):
        return os.path.join(self.runtime_dir, self.socket_name)

    # ---- 2. Run a program: a client of this compositor only

    def spawn(self, args, stdin=False, name=None, env=None):
        """Starts a client; it is killed when the compositor is stopped."""
        program = Program(args, env or self.env(), stdin=stdin, name=name)
        self.children.append(program)
        return program

    def env(self):
        """The environment of a client of this compositor."""
        env = base_env()
        env["XDG_RUNTIME_DIR"] = self.runtime_dir
        env["WAYLAND_DISPLAY"] = self.socket_name
        return env

    # ---- 3. Check its picture: screenshots until one shows it exactly

    def wait_picture(self, expected, artifacts, timeout=5.0):
        """Polls screenshots until one equals expected exactly (or, where the
        compositor places the window, holds it somewhere), for timeout
        seconds and at least long enough for one whole shot after the first
        (shot_timeout).

        Returns (tries, seconds). On time-out the last shot, the expected
        picture and their difference are written into artifacts and the
        last mismatch is reported.
        """
        timeout = max(timeout, self.shot_timeout + 5.0)
        started = time.monotonic()
        tries = 0
        last = None
        problem = "no screenshot taken"
        while True:
            self._check_services()
            tries += 1
            spot = (0, 0)
            try:
                last = self.screenshot()
                if self.abilities.places_window:
                    spot = last.find(expected)
                    problem = None if spot else not_found(last, expected)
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

    def screenshot(self):
        """The whole output as an Image."""
        return self._screenshot()

    # ---- 4. End the window: closed from outside, or the compositor stopped

    def end_window(self, program, app_id=None):
        """Ends program's window the compositor's own way where it has one
        (close_window), otherwise by stopping the compositor, which ends the
        program's connection; says which, for the log."""
        if self.abilities.close:
            self.close_window(program, app_id)
            return "closed by %s" % self.name
        self.terminate()
        return "%s stopped" % self.name

    def terminate(self, timeout=5.0):
        """SIGTERM; the seconds it took to exit."""
        started = time.monotonic()
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure("%s still running %.0f s after SIGTERM" % (self.name, timeout))
        return time.monotonic() - started

    # ---- 5. Stop: its clients, itself, its helpers, its host, its files

    def __exit__(self, *exc):
        self._stop()
        return False

    def _stop(self):
        try:
            self._stop_processes()
        finally:
            if self.runtime_dir and not self.given_runtime_dir:
                shutil.rmtree(self.runtime_dir, ignore_errors=True)
            self.runtime_dir = None

    def _stop_processes(self):
        try:
            self._disconnect()
            for child in self.children:
                child.kill()
            for process in [self.process] + self.services[::-1]:
                stop_process(process)
            if self.process is not None:
                remove_x_displays({self.process.pid})
        finally:
            if self.host is not None:
                self.host._stop()

    # ---- What a module fills in

    def _start(self):
        """Starts the compositor process (self.process, by _launch)."""
        raise NotImplementedError

    def _find_socket(self):
        """The name of the compositor's socket in the runtime dir, once there."""
        path = os.path.join(self.runtime_dir, self.socket_name)
        return self.socket_name if os.path.exists(path) else None

    def _after_ready(self):
        """Set-up that needs the running compositor (its D-Bus services, say)."""

    def _screenshot(self):
        raise NotImplementedError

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

    def _disconnect(self):
        """Closes the rig's own connections to the compositor, before it stops."""

    # ---- What the modules use

    def command(self, tool):
        """The command line that starts one of the compositor's own programs."""
        return self.platform.command(tool)

    def _launch(self, command, env, prefix=DIE_WITH_TEST):
        """Starts command as the compositor process, under prefix (which
        execs in place, so the PID stays the compositor's); its output goes
        to its log."""
        with open(self._log_path(), "wb") as log_file:
            self.process = subprocess.Popen(list(prefix) + list(command), env=env,
                                            stdin=subprocess.DEVNULL, stdout=log_file,
                                            stderr=log_file)

    def _start_host(self, kind, size, **options):
        """Starts the compositor of kind that this one is nested in, with an
        output of size, in the same runtime dir."""
        self.host = kind(*size, runtime_dir=self.runtime_dir, **options)
        self.host.__enter__()
        return self.host

    def _private_env(self, env):
        """env with the private directories (private_dirs) as its home,
        configuration, cache, state and data directory."""
        for name, sub in PRIVATE_DIRS:
            env[name] = os.path.join(self.runtime_dir, sub)
        return env

    def _close_toplevels(self, app_id=None):
        """Closes the window of app_id (without one, the only window) through
        the foreign-toplevel protocol, which the compositor offers its clients."""
        try:
            count, took = wire.close_toplevels(self.name, self.socket_path(), app_id,
                                               self.platform.byte_order)
        except OSError as error:
            raise Failure(str(error))
        log("%s: closed %d toplevel(s) after %.0f ms" % (self.name, count, took * 1000))

    def _service(self, args, name, env=None, prefix=DIE_WITH_TEST, **pipes):
        """Starts a helper process; its output goes to NAME.log in the runtime dir."""
        with open(os.path.join(self.runtime_dir, name + ".log"), "wb") as log_file:
            options = {"stdin": subprocess.DEVNULL, "stdout": log_file, "stderr": log_file}
            options.update(pipes)
            process = subprocess.Popen(list(prefix) + list(args),
                                       env=env or self.env(), **options)
        self.services.append(process)
        self.service_names.append(name)
        return process

    def _wait_service(self, process, name, ready, what):
        """Waits until ready() holds, while process, the helper called name,
        keeps running; what says what it waits for, for the failure."""
        def check():
            if process.poll() is not None:
                raise Failure("%s: its helper %s exited with status %s before %s%s" % (
                    self.name, name, process.poll(), what, self._log_tail()))
            return ready()
        if not wait_until(check, self.start_timeout, 0.01):
            raise Failure("%s: %s did not come within %.0f s%s" % (
                self.name, what, self.start_timeout, self._log_tail()))

    def _check_services(self):
        """A helper that has died is the cause of whatever fails next: the
        failure names it, with its log."""
        for process, name in zip(self.services, self.service_names):
            if process.poll() is not None:
                raise Failure("%s: its helper %s exited with status %s%s" % (
                    self.name, name, process.poll(), self._log_tail()))

    def _log_path(self):
        return os.path.join(self.runtime_dir, "log")

    def _log_tail(self):
        tail = ""
        for name, path in [(self.name, self._log_path())] + [
                (name, os.path.join(self.runtime_dir or "", name + ".log"))
                for name in self.service_names]:
            try:
                with open(path, errors="replace") as f:
                    text = f.read()[-3000 if name == self.name else -1500:]
            except OSError:
                continue
            if text:
                tail += "\n--- %s log ---\n%s" % (name, text)
        return tail
