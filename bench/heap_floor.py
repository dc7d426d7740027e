#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
"""The window's heap beside its floor: tiliq_standalone and plain_client
(the same window from plain wayland-client calls) each run once under
valgrind's massif in a private headless weston (scripts/headless_demo.py),
shown, then ended by stopping weston. For each, the heap's peak (massif's
mem_heap_B, without the allocator's overhead) split by who called the
allocator: libwayland, the program or tiliq, and the C and C++ runtimes.

usage: bench/heap_floor.py BUILD_DIR     (the build's programs and bench)

It needs valgrind and weston (Debian packages valgrind, weston)."""

import os
import re
import shutil
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import headless_demo  # noqa: E402 (found through the path above)

WIDTH, HEIGHT = 320, 200


def peak(massif_file):
    """The peak snapshot's heap bytes and its first-level callers, as
    (bytes, caller text) pairs."""
    with open(massif_file) as f:
        text = f.read()
    for snapshot in text.split("#-----------\nsnapshot=")[1:]:
        if "heap_tree=peak" not in snapshot:
            continue
        heap = int(re.search(r"^mem_heap_B=(\d+)$", snapshot, re.M).group(1))
        callers = [(int(size), where) for size, where in
                   re.findall(r"^ n\d+: (\d+) (.*)$", snapshot, re.M)]
        return heap, callers
    raise SystemExit("%s: no peak snapshot" % massif_file)


def owner(where):
    if "libwayland-client" in where or re.search(r": wl_\w+ ", where):
        return "libwayland"
    if "tiliq" in where or "plain_client" in where:
        return "library or program"
    return "C/C++ runtime"


def measure(program, out_dir):
    massif_file = os.path.join(out_dir, os.path.basename(program) + ".massif")
    wrapper = ["valgrind", "-q", "--tool=massif", "--pages-as-heap=no", "--threshold=0",
               "--peak-inaccuracy=0", "--massif-out-file=" + massif_file]
    runtime_dir = tempfile.mkdtemp(prefix="tiliq-rt-")
    try:
        status = headless_demo.run(program, WIDTH, HEIGHT,
                                   os.path.join(out_dir, "shot.png"), runtime_dir, wrapper)
    finally:
        shutil.rmtree(runtime_dir, ignore_errors=True)
    if status != 0:
        raise SystemExit("%s exited with status %d" % (program, status))
    heap, callers = peak(massif_file)
    split = {}
    for size, where in callers:
        split[owner(where)] = split.get(owner(where), 0) + size
    return heap, split, callers


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    build = sys.argv[1]
    for tool in ("valgrind", "weston", "weston-screenshooter", "setpriv"):
        if shutil.which(tool) is None:
            sys.exit("heap_floor: %s not found" % tool)
    programs = [os.path.join(build, "programs", "tiliq_standalone"),
                os.path.join(build, "bench", "plain_client")]
    out_dir = tempfile.mkdtemp(prefix="tiliq-heap-")
    try:
        results = [measure(program, out_dir) for program in programs]
    finally:
        shutil.rmtree(out_dir, ignore_errors=True)
    kinds = ["libwayland", "library or program", "C/C++ runtime"]
    print("\nheap peak (bytes), massif --pages-as-heap=no, %dx%d window, headless weston" % (
        WIDTH, HEIGHT))
    print("%-18s %8s  %s" % ("program", "peak", "  ".join(kinds)))
    for program, (heap, split, _) in zip(programs, results):
        print("%-18s %8d  %s" % (os.path.basename(program), heap,
                                 "  ".join("%*d" % (len(k), split.get(k, 0)) for k in kinds)))
    for program, (_, _, callers) in zip(programs, results):
        print("\n%s at its peak, by caller:" % os.path.basename(program))
        for size, where in callers:
            if size:
                print("  %7d  %s" % (size, where))
    above = results[0][0] - results[1][0]
    print("\ntiliq_standalone - plain_client: %+d bytes (%.2f KiB)" % (above, above / 1024.0))


if __name__ == "__main__":
    main()
