#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
"""Lists the tests that ctest skipped and why, from its JUnit report:

    skip_summary.py REPORT.xml

Tests skipped for the same reason share one entry. The reason is the test's
line that starts with "SKIP: " (the compositor rig's, the cross and release
tests'), or the line after GoogleTest's "Skipped", or else the last line it
printed; a test not run because the test it depends on failed or skipped
says so. Prints nothing when nothing was skipped."""

import sys
import xml.etree.ElementTree as ElementTree


def reason(case):
    message = case.find("skipped").get("message", "")
    lines = [line.strip() for line in (case.findtext("system-out") or "").splitlines()]
    lines = [line for line in lines if line]
    for line in reversed(lines):
        if line.startswith("SKIP: "):
            return line[len("SKIP: "):]
    for before, line in zip(lines, lines[1:]):
        if before.endswith(": Skipped"):
            return line
    return lines[-1] if lines else message or "no reason given"


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    try:
        cases = ElementTree.parse(sys.argv[1]).getroot().iter("testcase")
    except (OSError, ElementTree.ParseError) as error:
        sys.exit("skip_summary.py: cannot read %s: %s" % (sys.argv[1], error))
    by_reason = {}
    for case in cases:
        skipped = case.find("skipped")
        if (case.get("status") == "notrun" and skipped is not None and
                skipped.get("message") != "Fixture dependency failed"):
            by_reason.setdefault(reason(case), []).append(case.get("name").split("  #")[0])
    if not by_reason:
        return
    count = sum(len(names) for names in by_reason.values())
    print("\n%d test%s skipped:" % (count, "" if count == 1 else "s"))
    for why, names in by_reason.items():
        print("- %s\n    %s" % (why, ", ".join(names)))


if __name__ == "__main__":
    main()
