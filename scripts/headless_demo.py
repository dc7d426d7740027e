#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
"""Runs a demo program in a private headless weston, saves a screenshot of
its window as PNG and ends it by stopping weston (the program exits 0).

usage: PYTHONPATH=tests/compositor headless_demo.py PROGRAM WIDTHxHEIGHT OUT.png"""

import os
import subprocess
import sys
import time

import rig  # the compositor rig: run-demo puts tests/compositor on PYTHONPATH


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    program_path, size, out = sys.argv[1:]
    width, height = (int(v) for v in size.split("x"))
    rig.require_tools(*rig.Weston.tools)
    rig.unwind_on_sigterm()
    try:
        with rig.Weston(width, height) as weston:
            program = weston.spawn([program_path])
            # Before the window shows, the output is one flat colour (blank,
            # then weston's background); the demo pictures are not. The window
            # arrives whole in one repaint; two equal shots in a row confirm it.
            deadline = time.monotonic() + 10
            previous = None
            while True:
                weston.save_png(out)
                shot = rig.read_png(out)
                flat = shot.rgb == shot.rgb[:3] * (width * height)
                if not flat and previous is not None and shot.rgb == previous.rgb:
                    break
                previous = None if flat else shot
                if time.monotonic() > deadline or not program.alive():
                    raise rig.Failure("the window never appeared; " + program.describe())
                time.sleep(0.05)
            print("screenshot: " + os.path.abspath(out))
            weston.terminate()
            status = program.wait_exit(10)
            sys.stdout.write(program.stdout())
            if program.stdout() and not program.stdout().endswith("\n"):
                print()
            sys.stderr.write(program.stderr())
            print("window closed (weston stopped); %s exited with status %s" % (
                os.path.basename(program_path), status))
            sys.exit(0 if status == 0 else 1)
    except (rig.Failure, OSError, subprocess.SubprocessError) as failure:
        sys.exit("demo failed: %s" % failure)


if __name__ == "__main__":
    main()
