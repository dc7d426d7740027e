#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
"""Release checks.

  version    TILIQ_VERSION_MAJOR/MINOR/PATCH in tiliq.h, the CMake project's
             version, the CMake package's, tiliq.pc's and the Debian
             package's upstream version are one and the same
  man_pages  the built man pages (--pages) render without a
             warning, as lintian renders them; tiliq(3) names every function
             of tiliq.h and every line the library writes to standard error,
             tovi(3) every operation of Tovi::Surface, Tovi::Draw and
             Tovi::Helpers and
             TOVI_SIMD. Without pages (scdoc missing) the check is skipped,
             except under CI=true, where it fails.
  man_dates  the date in a page's header (cmake/scdoc-page.sh) comes from
             SOURCE_DATE_EPOCH, else the last commit, else the page
             source's own time, never from the clock; and the version is
             filled in. Skipped without scdoc (failed under CI=true).
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77


def fail(message):
    print("FAIL: " + message, flush=True)
    sys.exit(1)


def read(path):
    with open(path) as f:
        return f.read()


def check_version(args):
    header = read(os.path.join(args.source_dir, "tiliq", "tiliq.h"))
    parts = []
    for part in ("MAJOR", "MINOR", "PATCH"):
        found = re.findall(r"^#define TILIQ_VERSION_%s (\d+)$" % part, header, re.M)
        if len(found) != 1:
            fail("tiliq.h defines TILIQ_VERSION_%s %d times" % (part, len(found)))
        parts.append(found[0])
    versions = {"tiliq.h": ".".join(parts), "CMake project": args.version}

    config = os.path.join(args.build_dir, "tiliqConfigVersion.cmake")
    if os.path.exists(config):
        found = re.search(r'set\(PACKAGE_VERSION "([^"]+)"\)', read(config))
        versions["CMake package"] = found.group(1) if found else None
    pc = os.path.join(args.build_dir, "pkgconfig", "tiliq.pc.in")
    if os.path.exists(pc):
        found = re.search(r"^Version: (.+)$", read(pc), re.M)
        versions["tiliq.pc"] = found.group(1) if found else None

    changelog = os.path.join(args.source_dir, "debian", "changelog")
    if shutil.which("dpkg-parsechangelog"):
        debian = subprocess.run(["dpkg-parsechangelog", "-l", changelog, "-S", "Version"],
                                capture_output=True, text=True, check=True).stdout.strip()
    else:
        debian = re.match(r"\S+ \(([^)]+)\)", read(changelog)).group(1)
    # [epoch:]upstream[-revision]
    upstream = debian.split(":", 1)[-1].rsplit("-", 1)[0] if "-" in debian else \
        debian.split(":", 1)[-1]
    versions["Debian upstream"] = upstream

    print("versions: " + ", ".join("%s %s" % item for item in versions.items()))
    if len(set(versions.values())) != 1:
        fail("the versions differ")


def render(page, width):
    """The page as man shows it, with roff's warnings on, and what it warned."""
    env = dict(os.environ, LC_ALL="C.UTF-8", MANROFFSEQ="", MANWIDTH=str(width))
    result = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", page],
                            env=env, capture_output=True, text=True)
    if result.returncode != 0 or result.stderr:
        fail("%s: man failed (%d) or warned:\n%s" % (page, result.returncode, result.stderr))
    shown = subprocess.run(["man", "-l", page], env=dict(env, MAN_KEEP_FORMATTING=""),
                           capture_output=True, text=True, check=True).stdout
    # Without overstriking: bold and underline are the letter drawn twice.
    return re.sub(r".\x08", "", shown)


def section(text, name):
    found = re.search(r"^%s\n(.*?)(?=^[A-Z][A-Z ]+\n|\Z)" % name, text, re.M | re.S)
    if not found:
        fail("no section %s" % name)
    return found.group(1)


def stderr_lines(source):
    """Patterns of the lines the library writes to standard error: every
    whole line its sources spell out (the one printer's own format, with its
    %s, aside), and each system call a step fails in (failed_call)."""
    patterns = []
    for literal in re.findall(r'"((?:[^"%\\]|%u)*)\\n"', source):
        pattern = re.escape(literal).replace(re.escape("%u"), r"\w+")
        patterns.append((literal, pattern))
    for name in re.findall(r'failed_call\("([^"]+)"', source):
        patterns.append((name + ": <reason>", re.escape(name) + ":"))
    return patterns


def check_man_pages(args):
    pages = {os.path.basename(page): page for page in args.pages}
    if not pages:
        if os.environ.get("CI") == "true":
            fail("the man pages were not built (scdoc missing?)")
        print("SKIP: the man pages were not built: needs the Debian package scdoc, "
              "then a new configure")
        sys.exit(SKIP)
    if shutil.which("man") is None:
        fail("man is not installed")
    # Wide enough that no name is broken across lines.
    shown = {name: render(page, 400) for name, page in pages.items()}
    for name in shown:
        render(pages[name], 80)
    missing = []

    header = read(os.path.join(args.source_dir, "tiliq", "tiliq.h"))
    functions = re.findall(r"^[\w ]+\**\b(tiliq_\w+)\(", header, re.M)
    # Each function is a name of the page, for whatis and apropos (and
    # each has a page of its own that is this one: cmake/Man.cmake).
    named = re.split(r"[,\s]+", section(shown["tiliq.3"], "NAME").split(" - ")[0].strip())
    missing += ["tiliq.3 NAME: " + f for f in functions if f not in named]
    if "EXAMPLES" not in shown["tiliq.3"] or "EXAMPLES" not in shown["tovi.3"]:
        missing.append("tiliq.3 and tovi.3: EXAMPLES")
    described = section(shown["tiliq.3"], "FUNCTIONS")
    missing += ["tiliq.3: " + f for f in functions if not re.search(r"\b%s\(" % f, described)]
    errors = section(shown["tiliq.3"], "STANDARD ERROR")
    library = os.path.join(args.source_dir, "tiliq")
    source = "".join(read(os.path.join(library, name))
                     for name in sorted(os.listdir(library)) if name.endswith(".cpp"))
    missing += ["tiliq.3 standard error: " + literal for literal, pattern in stderr_lines(source)
                if not re.search(pattern, errors)]

    operations = []
    for header, record in (("Surface.hpp", "Surface"), ("Draw.hpp", "Draw")):
        text = read(os.path.join(args.source_dir, "tovi", "Tovi", header))
        context = text[text.index("struct %s {" % record):]
        context = context[:context.index("\n};")]
        operations += [name for name in re.findall(r"^    void (\w+)\(", context, re.M)
                       if name not in operations]
    helpers = read(os.path.join(args.source_dir, "tovi", "Tovi", "Helpers.hpp"))
    operations += ["Helpers::" + name for name in re.findall(r"^inline void (\w+)\(", helpers, re.M)]
    described = section(shown["tovi.3"], "OPERATIONS")
    missing += ["tovi.3: " + op for op in operations if not re.search(r"(^|\s)%s\(" % op, described)]
    if "TOVI_SIMD" not in section(shown["tovi.3"], "ENVIRONMENT"):
        missing.append("tovi.3: TOVI_SIMD")

    print("%s render cleanly; %d functions, %d standard error lines, %d operations named" % (
        ", ".join(sorted(pages)), len(functions), len(stderr_lines(source)), len(operations)))
    if not functions or not operations:
        fail("no functions or operations found in the headers")
    if missing:
        fail("not named: " + ", ".join(missing))


def check_man_dates(args):
    scdoc = shutil.which("scdoc")
    if not scdoc:
        if os.environ.get("CI") == "true":
            fail("scdoc is not installed")
        print("SKIP: scdoc is not installed")
        sys.exit(SKIP)
    script = os.path.join(args.source_dir, "cmake", "scdoc-page.sh")
    git = shutil.which("git") or ""
    work = tempfile.mkdtemp(prefix="tiliq-man-dates-")
    try:
        # A tree that is no checkout: a copy of the examples the pages include.
        tree = os.path.join(work, "tree")
        shutil.copytree(os.path.join(args.source_dir, "docs", "examples"),
                        os.path.join(tree, "docs", "examples"))
        source = os.path.join(work, "page.scd")
        shutil.copy(os.path.join(args.source_dir, "docs", "man", "tovi.3.scd"), source)
        os.utime(source, (1583280000, 1583280000))  # 2020-03-04
        committed = subprocess.run([git, "-C", args.source_dir, "log", "-1", "--format=%cs"],
                                   capture_output=True, text=True) if git else None
        cases = [("SOURCE_DATE_EPOCH", {"SOURCE_DATE_EPOCH": "86400"}, tree, git, "1970-01-02"),
                 ("no checkout, no git", {}, tree, "", "2020-03-04"),
                 ("no checkout", {}, tree, git, "2020-03-04")]
        if committed and committed.returncode == 0 and committed.stdout.strip():
            cases.append(("the last commit", {}, args.source_dir, git, committed.stdout.strip()))
        wrong = []
        for label, extra, source_dir, git_path, date in cases:
            env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
            env.update(extra)
            out = os.path.join(work, "page.3")
            result = subprocess.run(["sh", script, scdoc, source, out, "9.8.7", source_dir, git_path],
                                    env=env, capture_output=True, text=True)
            header = ""
            if result.returncode == 0:
                header = next((line for line in read(out).splitlines() if line.startswith(".TH ")), "")
            if '"%s" "tiliq 9.8.7"' % date not in header:
                wrong.append("%s: status %d, %r, %s" % (label, result.returncode, header,
                                                        result.stderr.strip()))
        print("man page dates: %s" % ", ".join(case[0] for case in cases))
        if wrong:
            fail("man page headers: " + "; ".join(wrong))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("check", choices=("version", "man_pages", "man_dates"))
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--pages", nargs="*", default=[])
    args = parser.parse_args()
    if args.check == "version":
        check_version(args)
    elif args.check == "man_dates":
        check_man_dates(args)
    else:
        check_man_pages(args)
    print("PASS")


if __name__ == "__main__":
    main()
