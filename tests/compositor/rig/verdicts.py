# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
"""How a test script ends: it passes, fails with what was seen, or is
skipped (under CI=true: fails) because something it needs is not here."""

import importlib.util
import os
import shutil
import signal
import subprocess
import sys
import time

SKIP = 77  # CTest's SKIP_RETURN_CODE for these tests


def log(message):
    print(message, flush=True)


class Failure(Exception):
    """A test assertion that failed; the message explains what was seen."""


def expect(condition, message):
    if not condition:
        raise Failure(message)


def expect_exit(program, status, timeout=5.0):
    """Waits for program (a process.Program) to end with status; the seconds
    it took."""
    started = time.monotonic()
    got = program.wait_exit(timeout)
    elapsed = time.monotonic() - started
    if got is None:
        raise Failure("%s still running after %.0f s; %s" % (
            program.name, timeout, program.describe()))
    expect(got == status, "%s exited with %s, expected %s; %s" % (
        program.name, got, status, program.describe()))
    return elapsed


def run_test(body):
    """Runs body(); an assertion failure ends the script with status 1."""
    unwind_on_sigterm()
    try:
        body()
    except Failure as failure:
        log("FAIL: " + str(failure))
        sys.exit(1)
    log("PASS")


def unwind_on_sigterm():
    """Makes SIGTERM (a time-out, say) unwind like a failure, so that every
    compositor and client is stopped and its runtime directory removed."""
    signal.signal(signal.SIGTERM, _terminated)


def _terminated(signum, frame):
    # Once is enough: a second SIGTERM (timeout(1) signals the child and then
    # its whole group) must not cut the clean-up short.
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    raise Failure("stopped by signal %d" % signum)


# The Debian package of each tool that is not named after its package (a
# compositor module states those of the files it needs by path); Python
# module NAME comes as python3-NAME.
TOOL_PACKAGES = {
    "setpriv": "util-linux", "unshare": "util-linux", "gst-launch-1.0": "gstreamer1.0-tools",
    "gst-inspect-1.0": "gstreamer1.0-tools", "pw-cli": "pipewire-bin",
    "kwin_wayland": "kwin-wayland", "enlightenment_start": "enlightenment",
    "swaymsg": "sway", "weston-screenshooter": "weston", "dpkg-buildpackage": "dpkg-dev",
    "dpkg-architecture": "dpkg-dev", "dpkg-deb": "dpkg", "dpkg-query": "dpkg",
    "dh": "debhelper", "readelf": "binutils", "nm": "binutils", "apt-get": "apt",
    "miral-shell": "mir-demos",
}


def require_tools(*tools, packages=None, modules=(), root=None, user_namespace=False,
                  find=shutil.which):
    """Skip (or, under CI, fail) when a tool (looked for by find) or a Python
    module is not installed, when root is needed (root: why, or True) and
    the test runs as someone else, or when a user namespace is needed and
    cannot be made. packages gives the Debian package of a tool that
    TOOL_PACKAGES does not know.
    The reason names what to install or how to run, for the skip summary."""
    known = dict(TOOL_PACKAGES, **(packages or {}))
    missing = []
    for package in [known.get(tool, tool) for tool in tools
                    if not find(tool)] + [
            "python3-" + module for module in modules
            if importlib.util.find_spec(module) is None]:
        if package not in missing:
            missing.append(package)
    reasons = []
    if missing:
        reasons.append("needs the Debian package%s %s (scripts/run-tests run as root "
                       "installs what is missing)" % ("s" if len(missing) > 1 else "",
                                                      " ".join(missing)))
    if root and os.geteuid() != 0:
        reasons.append("needs root" + ("" if root is True else ": " + root))
    elif user_namespace and os.geteuid() != 0 and not user_namespaces():
        reasons.append("needs root, or user namespaces, which are off on this machine "
                       "(it gets a /tmp of its own through one)")
    if not reasons:
        return
    message = "; ".join(reasons)
    if os.environ.get("CI") == "true":
        log("FAIL: " + message + " (CI=true: a missing compositor is an error)")
        sys.exit(1)
    log("SKIP: " + message)
    sys.exit(SKIP)


def user_namespaces(as_user=()):
    """Whether this user (or the one that the command prefix as_user runs
    as) can make a user namespace with a mount namespace. The kernel refuses
    it inside a chroot and where user namespaces are turned off."""
    try:
        return subprocess.run(list(as_user) + ["unshare", "--map-root-user", "--mount", "true"],
                              stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=10).returncode == 0
    except (OSError, subprocess.SubprocessError):
        return False
