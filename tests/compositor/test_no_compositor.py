#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
"""Without any compositor the program says so in one line and exits 1."""

import argparse
import shutil
import subprocess

import rig


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--name", required=True, choices=sorted(rig.PROGRAMS),
                        help="which program it is (rig.PROGRAMS)")
    args = parser.parse_args()
    # What it writes before it connects: the first line of what it writes
    # before any key (raster_demo's colour line), or nothing.
    wanted = (rig.PROGRAMS[args.name].stdout().splitlines(True) or [""])[0]

    def body():
        runtime_dir = rig.make_runtime_dir()
        try:
            env = rig.environment(runtime_dir, "tiliq-no-such-socket")
            result = subprocess.run([args.program], env=env, stdin=subprocess.DEVNULL,
                                    capture_output=True, timeout=30)
        finally:
            shutil.rmtree(runtime_dir, ignore_errors=True)
        rig.expect(result.stderr == b"wl_display_connect failed\n",
                   "stderr %r, expected exactly 'wl_display_connect failed\\n'" % result.stderr)
        rig.expect(result.returncode == 1, "exit status %d, expected 1" % result.returncode)
        rig.expect(result.stdout == wanted.encode(),
                   "stdout %r, expected %r" % (result.stdout, wanted))

    rig.run_test(body)


if __name__ == "__main__":
    main()
