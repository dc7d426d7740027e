#!/usr/bin/env python3
"""Outside programs built on tiliq the ways a user would, then run under
headless weston with their pictures compared pixel for pixel.

Routes (--route):
  install       `cmake --install` of the build tree into a temporary prefix;
                a C99 program and a C++17 program through pkg-config, both
                programs through find_package in C++17 and in C++20
  subproject    both programs with add_subdirectory of the source tree
  shared        the source tree with BUILD_SHARED_LIBS=ON, installed into a
                temporary prefix: file names, SONAME, exported symbols, then
                the programs through pkg-config and find_package
  deb_contents  `cpack -G DEB`: the package's fields and its file list
  deb_install   the package installed with dpkg -i, the programs built
                against the system and run, the package removed again,
                whatever happened; only under CI=true (it needs root and
                changes the system), skipped otherwise

The programs live in project/: consumer.c (C99, tiliq.h only) and main.cpp
with scene.cpp (C++, Tovi/Tovi.hpp and tiliq.h, two translation units),
always with -Wall -Wextra -Werror -pedantic.
"""

import argparse
import fnmatch
import os
import shutil
import subprocess
import sys
import tempfile
import time

import rig  # the compositor rig: PYTHONPATH holds tests/compositor

HERE = os.path.dirname(os.path.abspath(__file__))

PROJECT = os.path.join(HERE, "project")
WIDTH, HEIGHT = 160, 120
STRICT = ["-Wall", "-Wextra", "-Werror", "-pedantic"]
DEB_NAME = "libtiliq-dev"

# What every library build exports from the shared library: the interface,
# nothing of the generated protocol glue.
API = sorted(["tiliq_create", "tiliq_destroy", "tiliq_dispatch", "tiliq_get_height",
              "tiliq_get_pixels", "tiliq_get_stride", "tiliq_get_width", "tiliq_poll",
              "tiliq_present", "tiliq_request_close", "tiliq_should_close"])


# ---- the pictures the programs paint ---------------------------------------


def c_picture():
    """consumer.c: red across, green down, an 8x8 checkerboard in blue."""
    rgb = bytearray()
    for y in range(HEIGHT):
        for x in range(WIDTH):
            blue = 200 if (x // 8 + y // 8) & 1 else 40
            rgb += bytes(((x + 50) & 255, (y * 2) & 255, blue))
    return rig.Image(WIDTH, HEIGHT, rgb)


def blend(old, colour, alpha):
    """Tovi's rule: (channel * a + old * (255 - a)) / 255, remainder dropped."""
    return tuple((c * alpha + o * (255 - alpha)) // 255 for c, o in zip(colour, old))


def cpp_picture():
    """main.cpp and scene.cpp: background, a translucent rectangle, a line
    whose right end is left out, and two points."""
    pixels = [[(10, 20, 30)] * WIDTH for _ in range(HEIGHT)]
    for y in range(10, 70):
        for x in range(20, 100):
            pixels[y][x] = blend(pixels[y][x], (200, 100, 50), 128)
    for x in range(10, 150):
        pixels[100][x] = (255, 255, 0)
    pixels[5][5] = (0, 255, 0)
    pixels[5][6] = (0, 0, 255)
    return rig.Image(WIDTH, HEIGHT, b"".join(bytes(p) for row in pixels for p in row))


# ---- building ---------------------------------------------------------------


def clean_env(**extra):
    """The environment of the build tools: no search paths of the caller's."""
    env = rig.base_env()
    for name in ("PKG_CONFIG_PATH", "PKG_CONFIG_LIBDIR", "CMAKE_PREFIX_PATH", "DESTDIR",
                 "CFLAGS", "CXXFLAGS", "LDFLAGS", "LD_LIBRARY_PATH"):
        env.pop(name, None)
    env.update(extra)
    return env


def run(command, env=None, what=None):
    """Runs one step and gives its standard output; when the step fails, the
    test fails with everything the step wrote."""
    started = time.monotonic()
    result = subprocess.run(command, env=env or clean_env(), stdin=subprocess.DEVNULL,
                            capture_output=True, text=True, timeout=170)
    took = time.monotonic() - started
    rig.log("%s: %.2f s" % (what or os.path.basename(command[0]), took))
    if result.returncode != 0:
        raise rig.Failure("%s failed with %d:\n%s\n%s" % (
            " ".join(command), result.returncode, result.stdout[-4000:], result.stderr[-4000:]))
    return result.stdout


def pkg_config_flags(tools, env, *query):
    return run([tools.pkg_config] + list(query), env=env, what="pkg-config " + query[-1]).split()


def build_with_pkg_config(tools, out, pc_path=None):
    """consumer.c in C99 and the C++ program in C++17, with the flags of the
    plain `pkg-config --cflags --libs` of tiliq and tovi."""
    env = clean_env(PKG_CONFIG_PATH=pc_path) if pc_path else clean_env()
    os.makedirs(out, exist_ok=True)
    c_program = os.path.join(out, "c_pkg_config")
    cpp_program = os.path.join(out, "cpp_pkg_config")
    run([tools.cc, "-std=c99"] + STRICT + [os.path.join(PROJECT, "consumer.c"), "-o", c_program]
        + pkg_config_flags(tools, env, "--cflags", "--libs", "tiliq"), env=env, what="cc c99")
    run([tools.cxx, "-std=c++17"] + STRICT
        + [os.path.join(PROJECT, "main.cpp"), os.path.join(PROJECT, "scene.cpp"),
           "-o", cpp_program]
        + pkg_config_flags(tools, env, "--cflags", "--libs", "tovi"), env=env, what="c++17")
    return [("C99 through pkg-config", c_program, c_picture()),
            ("C++17 through pkg-config", cpp_program, cpp_picture())]


def build_with_cmake(tools, out, standard, options, label, package_dir=None):
    """The project in project/ in the given C++ standard: both programs.
    package_dir, when given, is where find_package must have found tiliq."""
    run([tools.cmake, "-S", PROJECT, "-B", out, "-G", tools.generator,
         "-DCMAKE_C_COMPILER=" + tools.cc, "-DCMAKE_CXX_COMPILER=" + tools.cxx,
         "-DCMAKE_CXX_STANDARD=%d" % standard,
         # Imported include directories would be -isystem, which silences
         # warnings: the headers must pass the strict flags themselves.
         "-DCMAKE_NO_SYSTEM_FROM_IMPORTED=ON"] + options,
        what="configure %s" % label)
    if package_dir:
        found = cache_value(out, "tiliq_DIR")
        rig.expect(os.path.realpath(found) == os.path.realpath(package_dir),
                   "find_package found tiliq in %s, expected %s" % (found, package_dir))
    run([tools.cmake, "--build", out, "-j", "2"], what="build %s" % label)
    return [("C99 %s (C++%d project)" % (label, standard), os.path.join(out, "c_consumer"),
             c_picture()),
            ("C++%d %s" % (standard, label), os.path.join(out, "cpp_consumer"), cpp_picture())]


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt")) as cache:
        for line in cache:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    raise rig.Failure("%s is not in the cache of %s" % (name, build))


def files_under(root):
    """Every file and link below root, as paths relative to it."""
    found = []
    for directory, _, names in os.walk(root):
        for name in names:
            found.append(os.path.relpath(os.path.join(directory, name), root))
    return sorted(found)


def tovi_headers(source_dir, include_dir):
    """The installed names of every header of tovi/Tovi, subfolders included."""
    return [os.path.join(include_dir, "Tovi", path)
            for path in files_under(os.path.join(source_dir, "tovi", "Tovi"))
            if path.endswith((".hpp", ".h"))]


def check_files(listed, expected, where):
    """listed must be exactly the files the patterns of expected name, each
    pattern matching one file."""
    problems = []
    rest = list(listed)
    for pattern in expected:
        hits = [path for path in rest if fnmatch.fnmatchcase(path, pattern)]
        if len(hits) != 1:
            problems.append("%d files match %s" % (len(hits), pattern))
        rest = [path for path in rest if path not in hits]
    if rest:
        problems.append("unexpected: " + ", ".join(rest))
    rig.expect(not problems, "%s: %s; all: %s" % (where, "; ".join(problems), ", ".join(listed)))
    rig.log("%s: the %d expected files" % (where, len(listed)))


def expected_files(args, library):
    """Patterns of what an installation holds, relative to its prefix."""
    lib = args.libdir
    return (["%s/tiliq.h" % args.includedir]
            + tovi_headers(args.source_dir, args.includedir)
            + [os.path.join(lib, name) for name in library]
            + ["%s/pkgconfig/tiliq.pc" % lib, "%s/pkgconfig/tovi.pc" % lib,
               "%s/cmake/tiliq/tiliqConfig.cmake" % lib,
               "%s/cmake/tiliq/tiliqConfigVersion.cmake" % lib,
               "%s/cmake/tiliq/tiliqTargets.cmake" % lib,
               "%s/cmake/tiliq/tiliqTargets-*.cmake" % lib])


STATIC_LIBRARY = ["libtiliq.a"]
SHARED_LIBRARY = ["libtiliq.so", "libtiliq.so.1", "libtiliq.so.1.0.0"]


def check_versions(tools, work, prefix):
    """The package's version file: which requests find_package accepts."""
    cases = [("1", True), ("1.0", True), ("1.0.0 EXACT", True), ("0.9", False),
             ("1.1", False), ("2.0", False)]
    project = os.path.join(work, "versions")
    os.makedirs(project, exist_ok=True)
    with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
        f.write("cmake_minimum_required(VERSION 3.16)\nproject(versions NONE)\n"
                "separate_arguments(request UNIX_COMMAND \"${REQUEST}\")\n"
                "find_package(tiliq ${request} CONFIG QUIET)\n"
                "message(STATUS \"found=${tiliq_FOUND}\")\n")
    wrong = []
    for request, accepted in cases:
        build = os.path.join(work, "versions-build")
        shutil.rmtree(build, ignore_errors=True)
        out = run([tools.cmake, "-S", project, "-B", build, "-DREQUEST=" + request,
                   "-DCMAKE_PREFIX_PATH=" + prefix], what="find_package(tiliq %s)" % request)
        found = "found=1" in out
        if found != accepted:
            wrong.append("%s %s" % (request, "accepted" if found else "refused"))
    rig.expect(not wrong, "version 1.0.0 wrongly: " + ", ".join(wrong))


# ---- running ----------------------------------------------------------------


def show(programs, artifacts, env_prefix=()):
    """Each program under its own headless weston: the exact picture, then
    exit 0 with nothing written once weston stops."""
    for label, program, picture in programs:
        rig.log("-- %s" % label)
        compositor = rig.compositor("weston", WIDTH, HEIGHT)
        with compositor:
            child = compositor.spawn(list(env_prefix) + [program],
                                     name=os.path.basename(program))
            slug = label.replace(" ", "_").replace("+", "p")
            try:
                compositor.wait_picture(picture, os.path.join(artifacts, slug))
            except rig.Failure as failure:
                raise rig.Failure("%s: %s; %s" % (label, failure, child.describe()))
            compositor.terminate()
            rig.expect_exit(child, 0)
            rig.expect(child.stdout() == "" and child.stderr() == "",
                       "%s wrote something: %s" % (label, child.describe()))


# ---- routes -----------------------------------------------------------------


def route_install(args, tools, work):
    prefix = os.path.join(work, "prefix")
    run([tools.cmake, "--install", args.build_dir, "--prefix", prefix], what="cmake --install")
    check_files(files_under(prefix), expected_files(args, STATIC_LIBRARY), "installed tree")
    check_versions(tools, work, prefix)
    programs = build_with_pkg_config(tools, os.path.join(work, "pc"),
                                     os.path.join(prefix, args.libdir, "pkgconfig"))
    package_dir = os.path.join(prefix, args.libdir, "cmake", "tiliq")
    for standard in (17, 20):
        programs += build_with_cmake(tools, os.path.join(work, "cxx%d" % standard), standard,
                                     ["-DCMAKE_PREFIX_PATH=" + prefix], "through find_package",
                                     package_dir)
    show(programs, args.artifacts)


def route_subproject(args, tools, work):
    programs = build_with_cmake(tools, os.path.join(work, "sub"), 20,
                                ["-DTILIQ_SOURCE_DIR=" + args.source_dir],
                                "through add_subdirectory")
    show(programs, args.artifacts)


def route_shared(args, tools, work):
    build = os.path.join(work, "build")
    prefix = os.path.join(work, "prefix")
    run([tools.cmake, "-S", args.source_dir, "-B", build, "-G", tools.generator,
         "-DCMAKE_C_COMPILER=" + tools.cc, "-DCMAKE_CXX_COMPILER=" + tools.cxx,
         "-DBUILD_SHARED_LIBS=ON", "-DTILIQ_BUILD_PROGRAMS=OFF", "-DTILIQ_BUILD_BENCH=OFF"],
        what="configure shared")
    run([tools.cmake, "--build", build, "-j", "2"], what="build shared")
    run([tools.cmake, "--install", build, "--prefix", prefix], what="cmake --install")
    check_files(files_under(prefix), expected_files(args, SHARED_LIBRARY), "installed tree")
    lib = os.path.join(prefix, args.libdir)
    rig.expect(os.readlink(os.path.join(lib, "libtiliq.so")) == "libtiliq.so.1" and
               os.readlink(os.path.join(lib, "libtiliq.so.1")) == "libtiliq.so.1.0.0",
               "libtiliq.so links: %s" % os.listdir(lib))
    dynamic = run(["readelf", "-d", os.path.join(lib, "libtiliq.so.1.0.0")], what="readelf")
    rig.expect("Library soname: [libtiliq.so.1]" in dynamic, "no SONAME libtiliq.so.1:\n" + dynamic)
    exported = run(["nm", "-D", "--defined-only", "--format=posix",
                    os.path.join(lib, "libtiliq.so.1.0.0")], what="nm").split("\n")
    names = sorted(line.split()[0] for line in exported if line.strip())
    rig.expect(names == API, "exported symbols %s, expected %s" % (names, API))

    programs = build_with_pkg_config(tools, os.path.join(work, "pc"), os.path.join(lib, "pkgconfig"))
    programs += build_with_cmake(tools, os.path.join(work, "cxx17"), 17,
                                 ["-DCMAKE_PREFIX_PATH=" + prefix], "through find_package",
                                 os.path.join(lib, "cmake", "tiliq"))
    for _, program, _ in programs:
        needed = run(["readelf", "-d", program], what="readelf")
        rig.expect("Shared library: [libtiliq.so.1]" in needed,
                   "%s does not load libtiliq.so.1:\n%s" % (program, needed))
    show(programs, args.artifacts, env_prefix=["env", "LD_LIBRARY_PATH=" + lib])


def make_deb(args, tools, work):
    out = os.path.join(work, "deb")
    run([tools.cpack, "-G", "DEB", "--config", os.path.join(args.build_dir, "CPackConfig.cmake"),
         "-B", out], what="cpack -G DEB")
    debs = [name for name in os.listdir(out) if name.endswith(".deb")]
    rig.expect(len(debs) == 1, "cpack made %s" % debs)
    return os.path.join(out, debs[0])


def route_deb_contents(args, tools, work):
    rig.require_tools("dpkg-deb")
    deb = make_deb(args, tools, work)
    fields = {}
    for name in ("Package", "Version", "Depends", "Section", "Architecture"):
        fields[name] = run(["dpkg-deb", "-f", deb, name], what="dpkg-deb -f").strip()
    architecture = run(["dpkg", "--print-architecture"], what="dpkg").strip()
    wanted = {"Package": DEB_NAME, "Version": "1.0.0", "Depends": "libwayland-dev",
              "Section": "libdevel", "Architecture": architecture}
    rig.expect(fields == wanted, "package fields %s, expected %s" % (fields, wanted))
    listing = run(["dpkg-deb", "-c", deb], what="dpkg-deb -c")
    listed = []
    for line in listing.splitlines():
        path = line.split(None, 5)[5].split(" -> ")[0]
        if not path.endswith("/"):
            listed.append(os.path.relpath(path, "./usr"))
    check_files(sorted(listed), expected_files(args, STATIC_LIBRARY), "package")


def dpkg(*args, patience=60.0):
    """Runs dpkg; while another process holds its lock (an apt run, say), waits
    and tries again, so that the package is neither left out nor left behind
    for that reason alone."""
    started = time.monotonic()
    while True:
        result = subprocess.run(["dpkg"] + list(args), stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=120)
        locked = result.returncode != 0 and "lock" in result.stderr
        if not locked or time.monotonic() - started > patience:
            rig.log("dpkg %s: status %d after %.2f s" % (
                " ".join(args), result.returncode, time.monotonic() - started))
            return result
        time.sleep(1)


def route_deb_install(args, tools, work):
    if os.environ.get("CI") != "true":
        rig.log("SKIP: installs a package into the system; runs only under CI=true")
        sys.exit(rig.SKIP)
    rig.expect(os.geteuid() == 0, "dpkg -i needs root")
    rig.require_tools("dpkg", *rig.Weston.tools)
    deb = make_deb(args, tools, work)
    installed = dpkg("-i", deb)
    if installed.returncode != 0:
        raise rig.Failure("dpkg -i failed with %d:\n%s%s" % (
            installed.returncode, installed.stdout[-4000:], installed.stderr[-4000:]))
    header = os.path.join("/usr", args.includedir, "tiliq.h")
    try:
        system = os.path.join("/usr", args.libdir)
        for name in ("tiliq.pc", "tovi.pc"):
            rig.expect(os.path.exists(os.path.join(system, "pkgconfig", name)),
                       "the package put no %s into %s" % (name, system))
        programs = build_with_pkg_config(tools, os.path.join(work, "pc"))
        programs += build_with_cmake(tools, os.path.join(work, "cxx20"), 20, [],
                                     "through find_package",
                                     os.path.join(system, "cmake", "tiliq"))
        show(programs, args.artifacts)
    finally:
        # Removed however the test went; a failing removal is reported
        # without hiding the failure that came first.
        removed = dpkg("-r", DEB_NAME)
        if removed.returncode != 0:
            rig.log(removed.stdout + removed.stderr)
    rig.expect(removed.returncode == 0, "dpkg -r failed")
    rig.expect(not os.path.exists(header), "dpkg -r left " + header)


ROUTES = {"install": route_install, "subproject": route_subproject, "shared": route_shared,
          "deb_contents": route_deb_contents, "deb_install": route_deb_install}
# The routes whose programs run under weston: skipped early when it is missing.
SHOWN = ("install", "subproject", "shared")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--artifacts", default=tempfile.gettempdir())
    parser.add_argument("--route", required=True, choices=sorted(ROUTES))
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--libdir", required=True)
    parser.add_argument("--includedir", required=True)
    for tool in ("cmake", "cpack", "cc", "cxx", "pkg-config", "generator"):
        parser.add_argument("--" + tool, required=True)
    args = parser.parse_args()
    # The tools are options of their own: args serves as the tool set.
    tools = args
    if args.route in SHOWN:
        rig.require_tools(*rig.Weston.tools)

    def body():
        started = time.monotonic()
        work = tempfile.mkdtemp(prefix="tiliq-consumer-")
        try:
            ROUTES[args.route](args, tools, work)
        finally:
            shutil.rmtree(work, ignore_errors=True)
        rig.log("%s: %.1f s in all" % (args.route, time.monotonic() - started))

    rig.run_test(body)


if __name__ == "__main__":
    main()
