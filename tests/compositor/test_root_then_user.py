#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
"""cage's window test run by root (the rig runs cage as nobody then) and
right after by a normal user of another uid both pass, and neither leaves
/tmp/.X11-unix other than it found it. cage makes that directory as its own
user when it is missing: made by nobody, it would lock every other user's
cage out for good.

The second run is that of a uid without an account (nothing is added to the
system), on copies of the scripts and the program in a directory of its
own, which it can read wherever the tree lies."""

import os
import pwd
import shutil
import subprocess
import sys
import tempfile

import rig

HERE = os.path.dirname(os.path.abspath(__file__))
X_SOCKETS = "/tmp/.X11-unix"


def free_uid():
    """A uid that no account on this machine has."""
    for uid in range(64000, 65000):
        try:
            pwd.getpwuid(uid)
        except KeyError:
            return uid
    raise rig.Failure("no free uid in 64000-64999")


def x_sockets_state():
    try:
        info = os.lstat(X_SOCKETS)
    except FileNotFoundError:
        return "missing"
    return "owner %d:%d, mode %o" % (info.st_uid, info.st_gid, info.st_mode)


def run_window_test(prefix, scripts, program, artifacts, env, who):
    command = prefix + [sys.executable, os.path.join(scripts, "test_window.py"),
                        "--compositor", "cage", "--test", "standalone_window",
                        "--program", program, "--artifacts", artifacts]
    try:
        result = subprocess.run(command, env=env, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=50)
    except subprocess.TimeoutExpired as expired:
        raise rig.Failure("cage's window test run by %s still running after 50 s: %s" % (
            who, (expired.stdout or b"")[-3000:]))
    rig.expect(result.returncode == 0, "cage's window test run by %s: status %d\n%s%s" % (
        who, result.returncode, result.stdout[-3000:], result.stderr[-2000:]))
    rig.log("run by %s: passed" % who)


def main():
    parser = rig.arguments(with_compositor=False)
    args = parser.parse_args()
    rig.require_tools(*rig.Cage.needed_tools(), root="it runs cage as root, then as another uid "
                      "(run the tests as root)")

    uid = free_uid()
    as_user = ["setpriv", "--reuid=%d" % uid, "--regid=%d" % uid, "--clear-groups"]
    # The user namespace through which a normal user's cage gets a /tmp of
    # its own.
    if not rig.user_namespaces(as_user):
        # A property of the machine, not a missing package: skipped even
        # under CI=true.
        rig.log("SKIP: the kernel refuses user namespaces to uid %d here (a chroot, or "
                "turned off), and a normal user's cage needs one" % uid)
        sys.exit(77)

    def body():
        before = x_sockets_state()
        rig.log("%s before: %s" % (X_SOCKETS, before))
        os.makedirs(args.artifacts, exist_ok=True)
        run_window_test([], HERE, args.program, os.path.join(args.artifacts, "root"),
                        rig.base_env(), "root")
        rig.expect(x_sockets_state() == before, "%s after the run by root: %s, before: %s" % (
            X_SOCKETS, x_sockets_state(), before))

        work = tempfile.mkdtemp(prefix="tiliq-user-")
        try:
            scripts = os.path.join(work, "scripts")
            os.makedirs(scripts)
            shutil.copy(os.path.join(HERE, "test_window.py"), scripts)
            shutil.copytree(os.path.join(HERE, "rig"), os.path.join(scripts, "rig"),
                            ignore=shutil.ignore_patterns("__pycache__"))
            program = os.path.join(work, os.path.basename(args.program))
            shutil.copy(args.program, program)
            home = os.path.join(work, "home")
            os.makedirs(home)
            for root, dirs, files in os.walk(work):
                for name in [root] + [os.path.join(root, n) for n in dirs + files]:
                    os.chown(name, uid, uid)
            env = rig.base_env()
            env["HOME"] = home
            env["TMPDIR"] = "/tmp"
            run_window_test(as_user + ["--pdeathsig", "KILL"], scripts, program, os.path.join(work, "artifacts"),
                            env, "uid %d" % uid)
        finally:
            if os.path.isdir(os.path.join(work, "artifacts")):
                shutil.copytree(os.path.join(work, "artifacts"),
                                os.path.join(args.artifacts, "user"), dirs_exist_ok=True)
            shutil.rmtree(work, ignore_errors=True)
        rig.expect(x_sockets_state() == before, "%s after the run by uid %d: %s, before: %s" % (
            X_SOCKETS, uid, x_sockets_state(), before))

    rig.run_test(body)


if __name__ == "__main__":
    main()
