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

What a compositor can do for the tests is stated once, in its module's
`abilities`, whose objects do it; the tests ask it and never its name."""

import dataclasses
import os
import shutil
import signal
import subprocess
import time

from . import wire
from .images import not_found, save_pictures
from .platform import NATIVE
from .process import (DIE_WITH_TEST, PRIVATE_DIRS, Program, environment, make_runtime_dir,
                      remove_x_displays, stop_process, wait_until)
from .verdicts import Failure, log


@dataclasses.dataclass(frozen=True)
class Abilities:
    """What a compositor offers the tests. Screenshots, typing and closing
    are objects that do it (tools.py has the ones shared across families,
    Own a module's own, Nesting's those of a host); str() of each says how,
    for people, and each names the tools it needs."""

    # Takes screenshots: shots.shoot(compositor) gives an Image.
    shots: object
    # Types keys into the focused window: keys.typist(compositor) gives a
    # typist (see Compositor.keyboard); None: it cannot type.
    keys: object = None
    # Closes a window from outside, the way a user would (the program gets
    # xdg_toplevel.close): close.close(compositor, program, app_id); None:
    # the tests stop the compositor instead, which ends the program's
    # connection.
    close: object = None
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

    def tools(self):
        """The programs its screenshots, keys and closing need."""
        return tuple(tool for ability in (self.shots, self.keys, self.close) if ability
                     for tool in ability.tools)


class Own:
    """An ability that the compositor's module provides itself, by its
    method of that name (a D-Bus interface, a script, a tool of its own):
    the method shoots, gives a typist or closes, as the ability's place in
    Abilities asks."""

    tools = ()

    def __init__(self, how, method):
        self.how = how
        self.method = method

    def __str__(self):
        return self.how

    def shoot(self, compositor):
        return getattr(compositor, self.method)()

    def typist(self, compositor):
        return getattr(compositor, self.method)()

    def close(self, compositor, program, app_id=None):
        getattr(compositor, self.method)(program, app_id)


# Where a compositor that places windows itself gets to: an output larger
# than any window of the tests, so that its own placement decides.
PLACING_OUTPUT = (1024, 768)


def placing_output(width, height):
    """PLACING_OUTPUT, once a window of width x height is known to fit it."""
    if width > PLACING_OUTPUT[0] or height > PLACING_OUTPUT[1]:
        raise ValueError("a %dx%d window does not fit the %dx%d output" % (
            width, height, PLACING_OUTPUT[0], PLACING_OUTPUT[1]))
    return PLACING_OUTPUT


class Nesting:
    """How a compositor runs inside another, its host, into one window of
    which it draws: the host's kind, the host's output (None: the placing
    output for the window) and the host's constructor options. The host
    shares the runtime dir, starts first and stops last; shots and keys
    give the host's own, for a compositor that takes them from its host."""

    def __init__(self, kind, output=None, **options):
        self.kind = kind
        self.output = output
        self.options = options
        self.shots = ThroughHost.of(kind, "shots")
        self.keys = ThroughHost.of(kind, "keys")

    def start(self, compositor):
        size = self.output or placing_output(compositor.width, compositor.height)
        compositor.host = self.kind(*size, runtime_dir=compositor.runtime_dir, **self.options)
        compositor.host.__enter__()


class ThroughHost:
    """The host's screenshots or keys (see Nesting)."""

    @classmethod
    def of(cls, kind, ability):
        """The host's ability of that name, through it; None where it has none."""
        return cls(kind, ability) if getattr(kind.abilities, ability) else None

    def __init__(self, kind, ability):
        self.ability = getattr(kind.abilities, ability)
        self.host_name = kind.name
        self.tools = self.ability.tools

    def __str__(self):
        return "%s through the hosting %s" % (self.ability, self.host_name)

    def shoot(self, compositor):
        return compositor.host.screenshot()

    def typist(self, compositor):
        return compositor.host.keyboard()


class Compositor:
    """Base of the headless compositors. width and height are the window's.

    A module states what it is, needs and can do in the attributes below
    (its abilities hold the objects that take its screenshots, type and
    close), and fills in _start (under "What a module fills in")."""

    name = "compositor"
    # What it needs installed beyond its abilities' tools (needed_tools):
    # programs, or files by an absolute path pattern (a plug-in its programs
    # load), whose Debian packages it names in packages.
    tools = ()
    packages = {}
    modules = ()  # Python modules it needs beyond the standard library
    needs_root = None  # why it needs root, when it does
    needs_user_namespace = False  # a normal user's run needs one
    # Whether its processes get a home, configuration, cache, state and data
    # directory of their own inside the runtime dir (environment()).
    private_dirs = False
    abilities = Abilities(shots=None)
    # How it runs inside another compositor, when it does (a Nesting).
    nested_in = None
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

    @classmethod
    def needed_tools(cls, keys=False):
        """What must be installed to run it (its host's included), and with
        keys to type into it."""
        host = cls.nested_in.kind.needed_tools() if cls.nested_in else ()
        abilities = dataclasses.replace(cls.abilities, keys=None)
        return tuple(dict.fromkeys(host + cls.tools + abilities.tools() + (
            cls.abilities.keys.tools if keys and cls.abilities.keys else ())))

    # ---- 1. Start: the module's _start, then until its socket answers

    def __enter__(self):
        self.runtime_dir = self.given_runtime_dir or make_runtime_dir()
        try:
            if self.private_dirs:
                for _, sub in PRIVATE_DIRS:
                    os.makedirs(os.path.join(self.runtime_dir, sub))
            if self.nested_in:
                self.nested_in.start(self)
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
        return self._env(self.socket_name)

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
        return self.abilities.shots.shoot(self)

    # ---- Keys, for a test that types: a typist, and the window's focus

    def keyboard(self):
        """A context manager giving a typist: typist.type(["a", "b"]) presses
        and releases each key in turn and returns the (code, state) events the
        focused client must see. Enter it before the client starts."""
        if not self.abilities.keys:
            raise Failure("%s has no way to type keys" % self.name)
        return self.abilities.keys.typist(self)

    def wait_focused(self, program, picture, artifacts):
        """Waits until program's window has the keyboard focus. The window
        shows picture() (a function, called only when needed); a compositor
        that focuses every new window has done so once it is on screen."""
        self.wait_picture(picture(), artifacts)

    # ---- 4. End the window: closed from outside, or the compositor stopped

    def end_window(self, program, app_id=None):
        """Ends program's window the compositor's own way where it has one
        (its abilities' close), otherwise by stopping the compositor, which
        ends the program's connection; says which, for the log."""
        if self.abilities.close:
            self.abilities.close.close(self, program, app_id)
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

    def _env(self, display=None, clean=False, **more):
        """The environment of its processes (process.environment), with its
        private directories where it has them."""
        return environment(self.runtime_dir, display, clean=clean, private=self.private_dirs,
                           **more)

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
