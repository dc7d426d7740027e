# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
"""Processes: the environment every compositor and client gets, the command
prefixes a compositor starts under (users, namespaces), the clients a test runs (Program), and
how each is stopped.

Whatever is started here is killed by its PID when its owner stops it; should
the test itself be killed outright, every process it started gets SIGKILL
from the kernel (parent-death signal)."""

import glob
import os
import pwd
import shlex
import signal
import shutil
import socket
import subprocess
import tempfile
import threading
import time

# Prefix of every command started here: the process dies with the test.
# setpriv execs in place, so PIDs stay those of the real programs.
DIE_WITH_TEST = ["setpriv", "--pdeathsig", "KILL"]


def base_env():
    """The caller's environment without any display of its own."""
    env = dict(os.environ)
    for name in ("WAYLAND_DISPLAY", "WAYLAND_SOCKET", "DISPLAY", "SWAYSOCK",
                 "XDG_RUNTIME_DIR", "WAYLAND_DEBUG", "DBUS_SESSION_BUS_ADDRESS"):
        env.pop(name, None)
    return env


# The private directories of a compositor's processes, inside its runtime
# dir, so that nothing is written into the real home.
PRIVATE_DIRS = (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_CACHE_HOME", "cache"),
                ("XDG_STATE_HOME", "state"), ("XDG_DATA_HOME", "data"))


def environment(runtime_dir, display=None, clean=False, private=False, **more):
    """The environment of a compositor, a helper or a client, built here
    alone. clean: PATH and HOME=/nonexistent only, for a program that runs as
    another user and must see nothing of the caller's; otherwise the
    caller's own without any display (base_env). private: a home,
    configuration, cache, state and data directory inside runtime_dir.
    display: the Wayland socket's name. more: further variables, in order."""
    env = {"PATH": "/usr/bin:/bin", "HOME": "/nonexistent"} if clean else base_env()
    env["XDG_RUNTIME_DIR"] = runtime_dir
    if private:
        for name, sub in PRIVATE_DIRS:
            env[name] = os.path.join(runtime_dir, sub)
    if display:
        env["WAYLAND_DISPLAY"] = display
    env.update(more)
    return env


def env_command(env):
    """The command prefix that runs a program with exactly env, for programs
    started through another (setpriv) that must not pass the rig's own on."""
    return ["env", "-i"] + ["%s=%s" % item for item in env.items()]


def make_runtime_dir():
    return tempfile.mkdtemp(prefix="tiliq-rt-")  # mkdtemp gives mode 700


def unprivileged(runtime_dir, paths=(), groups=()):
    """The command prefix that runs a program which refuses root (sway, cage,
    phoc) as `nobody` when the test runs as root, after handing it the runtime
    dir and the given files; a normal user runs it as itself. Either way the
    program dies with the test, and the PID is the program's."""
    if os.geteuid() != 0:
        return list(DIE_WITH_TEST)
    nobody = pwd.getpwnam("nobody")
    for path in (runtime_dir,) + tuple(paths):
        os.chown(path, nobody.pw_uid, nobody.pw_gid)
    prefix = ["setpriv", "--reuid=nobody", "--regid=nogroup"]
    prefix += ["--groups=" + ",".join(groups)] if groups else ["--init-groups"]
    return prefix + ["--pdeathsig", "KILL"]


def hand_over(runtime_dir, subs):
    """Gives the directories subs of runtime_dir, and all they hold, to the
    user unprivileged() runs programs as: to `nobody` when the test runs as
    root; a normal user's are its own already."""
    if os.geteuid() != 0:
        return
    for sub in subs:
        for root, dirs, files in os.walk(os.path.join(runtime_dir, sub)):
            for name in [root] + [os.path.join(root, n) for n in dirs + files]:
                shutil.chown(name, "nobody", "nogroup")


def namespace(runtime_dir, private_tmp=False, bind=None, fake_acpid=False):
    """The command prefix that runs a program in a mount namespace of its own
    with the mounts asked for, built here alone; [] when none is asked. Each
    step execs in place, so the PID stays the program's.

    private_tmp: a fresh /tmp, in which the runtime dir (when it lies in
    /tmp) is the real one, bound in through a descriptor opened before the
    old /tmp was covered. An X server's socket directory (/tmp/.X11-unix,
    which an Xwayland-capable compositor makes as its own user when it is
    missing) and its lock files go there and vanish with it.
    bind: (directory, where), bound there after that.
    fake_acpid: a fresh /run holding a plain file where acpid's socket would
    be (enlightenment only looks for the file).

    Root gets a mount namespace. A normal user, who can only ask for
    private_tmp, first gets a user namespace in which it is root (to mount),
    then a second one in which it is itself again, as the program expects."""
    rt = shlex.quote(runtime_dir)
    steps = []
    if private_tmp:
        steps.append("exec 3<%s && mount -t tmpfs -o mode=1777 tiliq-tmp /tmp && "
                     "case %s in /tmp/*) mkdir -p %s && "
                     "mount --no-canonicalize --bind /proc/self/fd/3 %s;; esac && "
                     "exec 3<&-" % (rt, rt, rt, rt))
    if bind:
        steps.append("mount --bind %s %s" % tuple(shlex.quote(path) for path in bind))
    if fake_acpid:
        steps.append("mount -t tmpfs -o mode=755 tiliq-run /run && : > /run/acpid.socket")
    if not steps:
        return []
    script = ["sh", "-c", " && ".join(steps + ['exec "$@"']), "sh"]
    if os.geteuid() == 0:
        return ["unshare", "--mount", "--propagation", "private", "--"] + script
    if bind or fake_acpid:
        raise ValueError("only root binds directories or covers /run")
    return ["unshare", "--map-root-user", "--mount", "--"] + script + [
        "unshare", "--map-user=%d" % os.getuid(), "--map-group=%d" % os.getgid(), "--"]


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


def unix_socket_accepts(path):
    """True when something listens on the Unix socket at path."""
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
            sock.connect(path)
            return True
    except OSError:
        return False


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


def stop_process(process, timeout=5.0):
    """SIGTERM, then SIGKILL after timeout seconds; a process that has ended
    is left alone."""
    if process is None or process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def remove_x_displays(pids):
    """Removes the X display sockets and locks in /tmp that one of pids held.
    Several compositors (cage, enlightenment) listen for X clients on a
    display of their own, and one that is killed, or stopped while it
    starts, leaves them behind."""
    for lock in glob.glob("/tmp/.X*-lock"):
        try:
            with open(lock, "rb") as f:
                holder = int(f.read().strip(b" \n\0"))
        except (OSError, ValueError):
            continue
        if holder in pids:
            display = os.path.basename(lock)[len(".X"):-len("-lock")]
            for path in (os.path.join("/tmp/.X11-unix", "X" + display), lock):
                try:
                    os.unlink(path)
                except FileNotFoundError:
                    pass


def child_pids(pid):
    """The PIDs of pid's children now (empty once it has gone)."""
    pids = []
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                pids += [int(p) for p in f.read().split()]
    except OSError:
        pass
    return pids
