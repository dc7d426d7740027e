# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
"""python3 -m rig --list [ABILITY]: the compositors (with an ability, those
that have it), separated by semicolons, as CMake reads a list; --tests: the
matrix's tests (matrix.TESTS), one NAME|SCRIPT|PROGRAM|TYPES|CAPTURE row
each, TYPES and CAPTURE (its picture is the committed buffer) YES or NO;
--table: the abilities of each compositor, as a Markdown table."""

import argparse
import dataclasses
import sys

from . import COMPOSITORS, PROGRAMS, TESTS, Abilities

ABILITIES = [field.name for field in dataclasses.fields(Abilities)]


def main():
    parser = argparse.ArgumentParser(prog="python3 -m rig")
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--list", nargs="?", const="all", choices=["all"] + ABILITIES,
                       help="compositors, or those with the ability")
    group.add_argument("--table", action="store_true", help="the abilities of each")
    group.add_argument("--tests", action="store_true", help="the matrix's tests")
    args = parser.parse_args()
    if args.tests:
        sys.stdout.write(";".join("|".join((
            name, test.script, test.program, "YES" if test.types else "NO",
            "NO" if PROGRAMS[test.program].picture else "YES"))
            for name, test in TESTS.items()))
        return
    if args.table:
        print("| compositor | " + " | ".join(ABILITIES) + " |")
        print("|---" * (len(ABILITIES) + 1) + "|")
        for name, kind in COMPOSITORS.items():
            values = [getattr(kind.abilities, a) for a in ABILITIES]
            print("| %s | %s |" % (name, " | ".join(
                "yes" if v is True else "no" if v in (False, None) else str(v)
                for v in values)))
        return
    names = [name for name, kind in COMPOSITORS.items()
             if args.list == "all" or getattr(kind.abilities, args.list)]
    sys.stdout.write(";".join(names))


if __name__ == "__main__":
    main()
