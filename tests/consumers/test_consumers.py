#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
"""Outside programs built on tiliq the ways a user would, then run under
headless weston with their pictures compared pixel for pixel.

Routes (--route):
  install       `cmake --install` of the build tree into a temporary prefix:
                its files, its tiliq.pc (wayland-client through its own .pc,
                even from another prefix), then a C99 program and a C++17
                program through pkg-config, both programs through
                find_package in C++17 and in C++20; the surface-only
                example built with Tovi's headers alone, through tovi.pc
                and through find_package(tiliq COMPONENTS tovi) with no
                wayland-client to be found, its picture the one that
                tovi_scene commits through Tovi::Draw
  subproject    both programs with add_subdirectory of the source tree; then
                a parent that installs and exports a library linking
                tiliq::tovi, with TILIQ_INSTALL=ON
  shared        the source tree with BUILD_SHARED_LIBS=ON, installed into a
                temporary prefix: file names, SONAME, exported symbols,
                tiliq.pc, then the programs through pkg-config and
                find_package
  deb_contents  the Debian packages built with dpkg-buildpackage from a copy
                of the source tree: lintian, the packages' fields, file
                lists, symbols and SONAME. Installed, they are tested by
                autopkgtest on a testbed of their own (debian/tests, run by
                scripts/run-package-checks), never on this machine
  without_tests the product alone: a copy of the source tree with tests/
                removed, where scripts/run-demo (no WAYLAND_DISPLAY) builds
                the programs, runs raster_demo in a private headless weston
                and saves build/screenshot.png, which must be the README's
                picture (docs/screenshot.png); nothing may be built under
                build/tests. Then the benchmarks, built in that copy with
                -DTILIQ_BUILD_TESTS=OFF -DTILIQ_BUILD_BENCH=ON, and one
                short row of raster_vs_peers, with every peer built

The programs live in project/: consumer.c (C99, tiliq.h only) and main.cpp
with scene.cpp (C++, Tovi/Tovi.hpp and tiliq.h, two translation units),
always with -Wall -Wextra -Werror -pedantic.
"""

import argparse
import fnmatch
import os
import shutil
import subprocess
import tempfile
import time

import rig  # the compositor rig: PYTHONPATH holds tests/compositor

HERE = os.path.dirname(os.path.abspath(__file__))

PROJECT = os.path.join(HERE, "project")
WIDTH, HEIGHT = 160, 120
STRICT = ["-Wall", "-Wextra", "-Werror", "-pedantic"]
# The examples of the man pages (docs/examples): their window and what each
# writes to standard output.
EXAMPLE_WIDTH, EXAMPLE_HEIGHT = 320, 200
EXAMPLE_STDOUT = {"poll_loop": "", "close_on_escape": "0 other key presses\n",
                  "tovi_scene": "(120, 190, 20, 60, 120, 90)(20, 150, 200, 180, 200, 281)"
                                "(150, 180, 180, 300, 281, 300)\n"}
# The binary packages of debian/control, each with its fields and files.
PACKAGES = ("libtiliq1", "libtiliq-dev", "tiliq-demos")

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


def run(command, env=None, what=None, cwd=None, timeout=170):
    """Runs one step and gives its standard output; when the step fails, the
    test fails with everything the step wrote."""
    started = time.monotonic()
    result = subprocess.run(command, env=env or clean_env(), stdin=subprocess.DEVNULL,
                            capture_output=True, text=True, timeout=timeout, cwd=cwd)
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
    extra = {"PKG_CONFIG_PATH": pc_path} if pc_path else {}
    if tools.pkg_config_libdir:
        extra["PKG_CONFIG_LIBDIR"] = tools.pkg_config_libdir
    env = clean_env(**extra)
    os.makedirs(out, exist_ok=True)
    c_program = os.path.join(out, "c_pkg_config")
    cpp_program = os.path.join(out, "cpp_pkg_config")
    run([tools.cc, "-std=c99"] + STRICT + [os.path.join(PROJECT, "consumer.c"), "-o", c_program]
        + pkg_config_flags(tools, env, "--cflags", "--libs", "tiliq"), env=env, what="cc c99")
    run([tools.cxx, "-std=c++17"] + STRICT
        + [os.path.join(PROJECT, "main.cpp"), os.path.join(PROJECT, "scene.cpp"),
           "-o", cpp_program]
        + pkg_config_flags(tools, env, "--cflags", "--libs", "tovi", "tiliq"), env=env, what="c++17")
    return [("C99 through pkg-config", c_program, c_picture()),
            ("C++17 through pkg-config", cpp_program, cpp_picture())]


def build_with_own_glue(tools, out, pc_path):
    """consumer.c beside xdg-shell glue of its own, as many Wayland programs
    have, linked to the static library with the glue before the library and
    after it: the library's own glue must not clash with it in either order.
    own_glue.c checks that the program's tables are its own."""
    env = clean_env(PKG_CONFIG_PATH=pc_path, **(
        {"PKG_CONFIG_LIBDIR": tools.pkg_config_libdir} if tools.pkg_config_libdir else {}))
    os.makedirs(out, exist_ok=True)
    protocols = run([tools.pkg_config, "--variable=pkgdatadir", "wayland-protocols"], env=env,
                    what="pkg-config wayland-protocols").strip()
    scanner = run([tools.pkg_config, "--variable=wayland_scanner", "wayland-scanner"],
                  env=clean_env(), what="pkg-config wayland-scanner").strip()
    xml = os.path.join(protocols, "stable", "xdg-shell", "xdg-shell.xml")
    header = os.path.join(out, "xdg-shell-client-protocol.h")
    glue = os.path.join(out, "xdg-shell-protocol.c")
    run([scanner, "client-header", xml, header], what="wayland-scanner client-header")
    run([scanner, "private-code", xml, glue], what="wayland-scanner private-code")
    flags = pkg_config_flags(tools, env, "--cflags", "tiliq")
    libs = pkg_config_flags(tools, env, "--libs", "tiliq")
    objects = []
    for source in (os.path.join(PROJECT, "own_glue.c"), os.path.join(PROJECT, "consumer.c"), glue):
        obj = os.path.join(out, os.path.basename(source) + ".o")
        run([tools.cc, "-std=c99"] + STRICT + ["-I", out, "-c", source, "-o", obj] + flags
            + (["-Dmain=consumer_main"] if source.endswith("consumer.c") else []),
            env=env, what="cc " + os.path.basename(source))
        objects.append(obj)
    main_objects, glue_object = objects[:2], objects[2]
    programs = []
    for order, link in (("glue before the library", [glue_object] + libs),
                        ("glue after the library", libs + [glue_object])):
        program = os.path.join(out, "own_glue_" + order.split()[1])
        run([tools.cc, "-o", program] + main_objects + link, env=env, what="link, " + order)
        programs.append(("C99 with its own xdg-shell glue, %s" % order, program, c_picture()))
    return programs


def expect_cxx17_error(tools, prefix, includedir, work):
    """Below C++17, Tovi stops at once with an error that says what it needs."""
    source = os.path.join(work, "old_standard.cpp")
    with open(source, "w") as f:
        f.write("#include <Tovi/Tovi.hpp>\nint main() {}\n")
    result = subprocess.run([tools.cxx, "-std=c++14", "-fsyntax-only",
                             "-I", os.path.join(prefix, includedir), source],
                            capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=60)
    rig.expect(result.returncode != 0 and "Tovi needs C++17 or later" in result.stderr,
               "Tovi under C++14: status %d, %s" % (result.returncode, result.stderr[-2000:]))
    rig.log("Tovi under C++14: stops with its own #error")


def build_examples(tools, out, source, options):
    """The examples of the man pages, through their own CMakeLists.txt and
    find_package, with warnings as errors."""
    run([tools.cmake, "-S", source, "-B", out, "-G", tools.generator] + compilers(tools)
        + ["-DCMAKE_C_FLAGS=" + " ".join(STRICT), "-DCMAKE_CXX_FLAGS=" + " ".join(STRICT)]
        + options, what="configure the examples")
    run([tools.cmake, "--build", out, "-j", "2"], what="build the examples")
    return {name: os.path.join(out, name)
            for name in ("poll_loop", "close_on_escape", "tovi_scene", "tovi_surface")}


def check_surface_only(args, tools, work, prefix, window_program):
    """The surface-only example, tovi_surface.cpp, built with nothing of the
    window library three ways: with a folder that holds only Tovi's
    installed headers (no tiliq.h, no libwayland), through tovi.pc and
    through find_package(tiliq COMPONENTS tovi), both where pkg-config finds
    no wayland-client. Each writes, as PPM, exactly the picture that
    tovi_scene, drawing the same scene through Tovi::Draw, commits."""
    examples = os.path.join(args.source_dir, "docs", "examples")
    out = os.path.join(work, "surface")
    headers = os.path.join(out, "tovi-headers")
    shutil.copytree(os.path.join(prefix, args.includedir, "Tovi"), os.path.join(headers, "Tovi"))
    no_wayland = os.path.join(out, "no-pkgconfig")
    os.makedirs(no_wayland)
    env = clean_env(PKG_CONFIG_LIBDIR=no_wayland,
                    PKG_CONFIG_PATH=os.path.join(prefix, args.libdir, "pkgconfig"))
    source = os.path.join(examples, "tovi_surface.cpp")
    programs = {"Tovi's headers alone": os.path.join(out, "by_headers"),
                "tovi.pc": os.path.join(out, "by_pkg_config")}
    compile_alone = [tools.cxx, "-std=c++17"] + STRICT + ["-I", headers, source]
    run(compile_alone + ["-o", programs["Tovi's headers alone"]], what="c++17, Tovi's headers alone")
    # The system's own headers are on the path too: none of the window
    # library's, nor of libwayland, may be among those the program reads.
    read = run(compile_alone + ["-M"], what="c++17 -M").replace("\\\n", " ").split()[1:]
    foreign = [path for path in read if "wayland" in path or os.path.basename(path) == "tiliq.h"]
    rig.expect(read and not foreign, "the surface-only program reads %s" % foreign)
    flags = pkg_config_flags(tools, env, "--cflags", "--libs", "tovi")
    rig.expect(flags and all(flag.startswith("-I") for flag in flags),
               "pkg-config --cflags --libs tovi: %s" % flags)
    run([tools.cxx, "-std=c++17"] + STRICT + [source, "-o", programs["tovi.pc"]] + flags,
        env=env, what="c++17, tovi.pc")
    project = os.path.join(out, "project")
    os.makedirs(project)
    with open(os.path.join(project, "CMakeLists.txt"), "w") as f:
        f.write("cmake_minimum_required(VERSION 3.16)\nproject(surface CXX)\n"
                "find_package(tiliq 1.0 CONFIG REQUIRED COMPONENTS tovi)\n"
                "if(TARGET tiliq::tiliq)\n  message(FATAL_ERROR \"tovi alone gave tiliq::tiliq\")\n"
                "endif()\nadd_executable(tovi_surface %s)\n"
                "target_link_libraries(tovi_surface PRIVATE tiliq::tovi)\n" % source)
    build = os.path.join(out, "build")
    run([tools.cmake, "-S", project, "-B", build, "-G", tools.generator] + compilers(tools)
        + ["-DCMAKE_PREFIX_PATH=" + prefix, "-DCMAKE_CXX_FLAGS=" + " ".join(STRICT)],
        env=env, what="configure, find_package(tiliq COMPONENTS tovi)")
    run([tools.cmake, "--build", build], env=env, what="build, tiliq::tovi")
    programs["find_package(tiliq COMPONENTS tovi)"] = os.path.join(build, "tovi_surface")

    artifacts = os.path.join(args.artifacts, "surface")
    expected = rig.committed_buffer(args.capture, window_program, artifacts)
    for label, program in sorted(programs.items()):
        picture = os.path.join(out, os.path.basename(program) + ".ppm")
        written = run([program, picture], what="tovi_surface, " + label)
        rig.expect(written == "", "tovi_surface (%s) wrote %r" % (label, written))
        drawn = rig.read_ppm(picture)
        wrong = drawn.differences(expected)
        if wrong is not None:
            raise rig.Failure("tovi_surface (%s) is not tovi_scene's committed buffer: %s%s" % (
                label, wrong, rig.save_pictures(artifacts, expected, drawn)))
        rig.log("tovi_surface (%s): tovi_scene's picture, byte for byte" % label)


def is_poll_loop_frame(shot):
    """The frame number of poll_loop's picture in shot, or None: frame f has
    blue x + f, green y and red 2f at (x, y)."""
    if (shot.width, shot.height) != (EXAMPLE_WIDTH, EXAMPLE_HEIGHT):
        return None
    frame = shot.pixel(0, 0)[2]
    for y in range(0, shot.height, 7):
        for x in range(0, shot.width, 5):
            if shot.pixel(x, y) != ((frame * 2) & 255, y & 255, (x + frame) & 255):
                return None
    return frame


def expect_poll_loop_frames(compositor, artifacts):
    """Screenshots until two of them show two different frames of poll_loop."""
    frames, shots = set(), []

    def two_frames():
        shots[:] = [compositor.screenshot()]
        frames.add(is_poll_loop_frame(shots[0]))
        return len(frames - {None}) >= 2

    if not rig.wait_until(two_frames, 10, 0.05):
        raise rig.Failure("poll_loop: not two of its frames in 10 s (seen: %s)%s" % (
            sorted(frame for frame in frames if frame is not None),
            rig.save_pictures(artifacts, None, shots[0] if shots else None)))


def show_examples(examples, args):
    """Each example under its own headless weston: its picture (poll_loop's
    changing from frame to frame), its output, and exit 0 once weston stops."""
    for name, program in sorted(examples.items()):
        rig.log("-- example %s" % name)
        artifacts = os.path.join(args.artifacts, "example_" + name)
        compositor = rig.compositor("weston", EXAMPLE_WIDTH, EXAMPLE_HEIGHT)
        with compositor:
            child = compositor.spawn([program], name=name)
            try:
                if name == "poll_loop":
                    expect_poll_loop_frames(compositor, artifacts)
                elif name == "close_on_escape":
                    compositor.wait_picture(rig.solid_image(EXAMPLE_WIDTH, EXAMPLE_HEIGHT,
                                                            (255, 255, 255)), artifacts)
                else:
                    compositor.wait_picture(rig.committed_buffer(args.capture, program, artifacts),
                                            artifacts)
            except rig.Failure as failure:
                raise rig.Failure("%s: %s; %s" % (name, failure, child.describe()))
            compositor.terminate()
            rig.expect_exit(child, 0)
        rig.expect(child.stdout() == EXAMPLE_STDOUT[name] and child.stderr() == "",
                   "example %s wrote %s" % (name, child.describe()))


def toolchain(tools):
    """The build's toolchain file as a configure option, when it was built
    for another processor: it also says where that processor's packages are."""
    return ["-DCMAKE_TOOLCHAIN_FILE=" + tools.toolchain_file] if tools.toolchain_file else []


def compilers(tools):
    """The configure options that pick the build's compilers."""
    return (["-DCMAKE_C_COMPILER=" + tools.cc, "-DCMAKE_CXX_COMPILER=" + tools.cxx]
            + toolchain(tools))


def build_with_cmake(tools, out, standard, options, label, package_dir=None):
    """The project in project/ in the given C++ standard: both programs.
    package_dir, when given, is where find_package must have found tiliq."""
    run([tools.cmake, "-S", PROJECT, "-B", out, "-G", tools.generator] + compilers(tools) + [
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


def man_pages(args):
    """The library's man pages, when this build makes them: tiliq(3) and
    tovi(3), and one page for each function that is tiliq(3)."""
    if args.man_pages != "ON":
        return []
    return ["%s/man3/%s.3" % (args.mandir, name) for name in ["tiliq", "tovi"] + API]


def expected_files(args, library):
    """Patterns of what an installation holds, relative to its prefix."""
    lib = args.libdir
    return (["%s/tiliq.h" % args.includedir] + man_pages(args)
            + tovi_headers(args.source_dir, args.includedir)
            + [os.path.join(lib, name) for name in library]
            + ["%s/pkgconfig/tiliq.pc" % lib, "%s/pkgconfig/tovi.pc" % lib,
               "%s/cmake/tiliq/tiliqConfig.cmake" % lib,
               "%s/cmake/tiliq/tiliqConfigVersion.cmake" % lib,
               "%s/cmake/tiliq/tiliqTargets.cmake" % lib,
               "%s/cmake/tiliq/tiliqTargets-*.cmake" % lib,
               "%s/cmake/tiliq/toviTargets.cmake" % lib])


STATIC_LIBRARY = ["libtiliq.a"]
SHARED_LIBRARY = ["libtiliq.so", "libtiliq.so.1", "libtiliq.so.1.0.0"]


def check_pc_file(tools, pc_dir, work, static):
    """tiliq.pc names wayland-client only as a package, so its flags come
    from wayland-client's own .pc: a static library needs them for the plain
    --libs, a shared one carries the dependency itself. A wayland-client.pc
    in another prefix, first on the search path, shows that its -L arrives."""
    with open(os.path.join(pc_dir, "tiliq.pc")) as pc:
        text = pc.read()
    fields = dict(line.split(": ", 1) for line in text.splitlines() if ": " in line)
    rig.expect("wayland-client" not in fields.get("Libs", "") + fields.get("Libs.private", ""),
               "tiliq.pc lists wayland-client's libraries by hand:\n" + text)
    wanted = "Requires" if static else "Requires.private"
    other = "Requires.private" if static else "Requires"
    rig.expect(fields.get(wanted) == "wayland-client" and other not in fields,
               "tiliq.pc should have %s: wayland-client and no %s:\n%s" % (wanted, other, text))

    elsewhere = os.path.join(work, "elsewhere", "pkgconfig")
    os.makedirs(elsewhere, exist_ok=True)
    with open(os.path.join(elsewhere, "wayland-client.pc"), "w") as pc:
        pc.write("prefix=/opt/wayland\nlibdir=${prefix}/lib\nincludedir=${prefix}/include\n"
                 "Name: wayland-client\nDescription: elsewhere\nVersion: 1.21.0\n"
                 "Libs: -L${libdir} -lwayland-client\nCflags: -I${includedir}\n")
    env = clean_env(PKG_CONFIG_PATH=elsewhere + os.pathsep + pc_dir)
    plain = pkg_config_flags(tools, env, "--libs", "tiliq")
    full = pkg_config_flags(tools, env, "--static", "--libs", "tiliq")
    wayland = ["-L/opt/wayland/lib", "-lwayland-client"]
    rig.expect(all(flag in full for flag in wayland),
               "pkg-config --static --libs tiliq: %s, lacks %s" % (full, wayland))
    if static:
        rig.expect(all(flag in plain for flag in wayland),
                   "pkg-config --libs tiliq: %s, lacks %s" % (plain, wayland))
    else:
        rig.expect(not any(flag in plain for flag in wayland),
                   "pkg-config --libs tiliq of the shared library: %s" % plain)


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
                   "-DCMAKE_PREFIX_PATH=" + prefix] + toolchain(tools),
                  what="find_package(tiliq %s)" % request)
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
    check_pc_file(tools, os.path.join(prefix, args.libdir, "pkgconfig"), work, static=True)
    check_versions(tools, work, prefix)
    programs = build_with_pkg_config(tools, os.path.join(work, "pc"),
                                     os.path.join(prefix, args.libdir, "pkgconfig"))
    programs += build_with_own_glue(tools, os.path.join(work, "glue"),
                                    os.path.join(prefix, args.libdir, "pkgconfig"))
    package_dir = os.path.join(prefix, args.libdir, "cmake", "tiliq")
    for standard in (17, 20):
        programs += build_with_cmake(tools, os.path.join(work, "cxx%d" % standard), standard,
                                     ["-DCMAKE_PREFIX_PATH=" + prefix], "through find_package",
                                     package_dir)
    expect_cxx17_error(tools, prefix, args.includedir, work)
    show(programs, args.artifacts)
    examples = build_examples(tools, os.path.join(work, "examples"),
                              os.path.join(args.source_dir, "docs", "examples"),
                              ["-DCMAKE_PREFIX_PATH=" + prefix])
    # A program of no window: its picture is checked against the window's.
    examples.pop("tovi_surface")
    check_surface_only(args, tools, work, prefix, examples["tovi_scene"])
    show_examples(examples, args)


def route_subproject(args, tools, work):
    programs = build_with_cmake(tools, os.path.join(work, "sub"), 20,
                                ["-DTILIQ_SOURCE_DIR=" + args.source_dir],
                                "through add_subdirectory")
    # A parent that installs and exports a library linking tiliq::tovi needs
    # tiliq's targets in an export set: TILIQ_INSTALL=ON gives them one.
    exporting = os.path.join(work, "export")
    prefix = os.path.join(work, "export-prefix")
    build_with_cmake(tools, exporting, 17,
                     ["-DTILIQ_SOURCE_DIR=" + args.source_dir, "-DTILIQ_INSTALL=ON",
                      "-DCONSUMER_EXPORT=ON"], "through add_subdirectory, exported")
    run([tools.cmake, "--install", exporting, "--prefix", prefix], what="cmake --install")
    installed = files_under(prefix)
    for wanted in ("consumerTargets.cmake", "tiliqTargets.cmake", "toviTargets.cmake", "libconsumer_scene.a",
                   "libtiliq.a"):
        rig.expect(any(os.path.basename(path) == wanted for path in installed),
                   "the exporting parent installed no %s: %s" % (wanted, installed))
    show(programs, args.artifacts)


def route_shared(args, tools, work):
    build = os.path.join(work, "build")
    prefix = os.path.join(work, "prefix")
    run([tools.cmake, "-S", args.source_dir, "-B", build, "-G", tools.generator]
        + compilers(tools)
        + ["-DBUILD_SHARED_LIBS=ON", "-DTILIQ_BUILD_PROGRAMS=OFF", "-DTILIQ_BUILD_BENCH=OFF"],
        what="configure shared")
    run([tools.cmake, "--build", build, "-j", "2"], what="build shared")
    run([tools.cmake, "--install", build, "--prefix", prefix], what="cmake --install")
    check_files(files_under(prefix), expected_files(args, SHARED_LIBRARY), "installed tree")
    lib = os.path.join(prefix, args.libdir)
    rig.expect(os.readlink(os.path.join(lib, "libtiliq.so")) == "libtiliq.so.1" and
               os.readlink(os.path.join(lib, "libtiliq.so.1")) == "libtiliq.so.1.0.0",
               "libtiliq.so links: %s" % os.listdir(lib))
    check_shared_library(os.path.join(lib, "libtiliq.so.1.0.0"), "the installed library")

    check_pc_file(tools, os.path.join(lib, "pkgconfig"), work, static=False)
    programs = build_with_pkg_config(tools, os.path.join(work, "pc"), os.path.join(lib, "pkgconfig"))
    programs += build_with_cmake(tools, os.path.join(work, "cxx17"), 17,
                                 ["-DCMAKE_PREFIX_PATH=" + prefix], "through find_package",
                                 os.path.join(lib, "cmake", "tiliq"))
    expect_loading_shared_library(programs)
    show(programs, args.artifacts, env_prefix=["env", "LD_LIBRARY_PATH=" + lib])


def check_shared_library(library, label):
    """The SONAME libtiliq.so.1, and exactly the interface's functions exported."""
    dynamic = run(["readelf", "-d", library], what="readelf")
    rig.expect("Library soname: [libtiliq.so.1]" in dynamic, "no SONAME libtiliq.so.1:\n" + dynamic)
    exported = run(["nm", "-D", "--defined-only", "--format=posix", library], what="nm")
    names = sorted(line.split()[0] for line in exported.splitlines() if line.strip())
    rig.expect(names == API, "%s exports %s, expected %s" % (label, names, API))


def expect_loading_shared_library(programs):
    for _, program, _ in programs:
        needed = run(["readelf", "-d", program], what="readelf")
        rig.expect("Shared library: [libtiliq.so.1]" in needed,
                   "%s does not load libtiliq.so.1:\n%s" % (program, needed))


def copy_source(source_dir, target):
    """The source tree as a clean clone has it: git's files (committed or
    not, none that git ignores) where there is a repository, else every file
    but build directories."""
    listed = None
    if shutil.which("git"):
        listed = subprocess.run(["git", "-C", source_dir, "ls-files", "-z", "--cached",
                                 "--others", "--exclude-standard"],
                                capture_output=True, stdin=subprocess.DEVNULL)
    if listed and listed.returncode == 0 and listed.stdout:
        os.makedirs(target)
        for path in listed.stdout.decode().split("\0"):
            origin = os.path.join(source_dir, path)
            if not path or not os.path.lexists(origin):
                continue  # deleted but not yet committed
            os.makedirs(os.path.dirname(os.path.join(target, path)), exist_ok=True)
            shutil.copy2(origin, os.path.join(target, path), follow_symlinks=False)
    else:
        shutil.copytree(source_dir, target, symlinks=True, ignore=lambda directory, names: [
            name for name in names if directory == source_dir and
            (name.startswith(("build", "obj-")) or name == ".git")])


def deb_fields(deb, *names):
    return {name: run(["dpkg-deb", "-f", deb, name], what="dpkg-deb -f").strip()
            for name in names}


def deb_files(deb):
    """The files and links of a package, relative to /usr."""
    listed = []
    for line in run(["dpkg-deb", "-c", deb], what="dpkg-deb -c").splitlines():
        path = line.split(None, 5)[5].split(" -> ")[0]
        if not path.endswith("/"):
            listed.append(os.path.relpath(path, "./usr"))
    return sorted(listed)


def debian_libdir():
    """The multiarch library directory below /usr, lib/<triplet>."""
    return os.path.join("lib", run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"],
                                   what="dpkg-architecture").strip())


def route_deb_contents(args, tools, work):
    rig.require_tools("dpkg-buildpackage", "dpkg-deb", "dh", "lintian", "readelf", "nm")
    source = os.path.join(work, "src")
    copy_source(args.source_dir, source)
    # The tests of the package build run in scripts/run-package-checks;
    # they add nothing to the packages.
    options = "nocheck parallel=%d" % min(4, os.cpu_count() or 1)
    run(["dpkg-buildpackage", "-us", "-uc", "-b", "-Pnocheck"],
        env=clean_env(DEB_BUILD_OPTIONS=options), cwd=source, what="dpkg-buildpackage")
    version = run(["dpkg-parsechangelog", "-l", os.path.join(source, "debian", "changelog"),
                   "-S", "Version"], what="dpkg-parsechangelog").strip()
    architecture = run(["dpkg", "--print-architecture"], what="dpkg").strip()
    changes = os.path.join(work, "tiliq_%s_%s.changes" % (version, architecture))
    rig.expect(os.path.exists(changes), "no %s: %s" % (changes, os.listdir(work)))

    # Every tag lintian knows of, info and pedantic included, is mended or
    # overridden in debian/ with its reason: anything it still reports fails.
    # lintian leaves files of its own (mldbm-elf-*) in TMPDIR: the work dir's,
    # removed with it.
    lint_tmp = os.path.join(work, "lintian-tmp")
    os.makedirs(lint_tmp)
    linted = subprocess.run(["lintian", "--display-info", "--pedantic", "--fail-on",
                             "error,warning", changes], capture_output=True, text=True,
                            env=dict(os.environ, TMPDIR=lint_tmp),
                            stdin=subprocess.DEVNULL, timeout=170)
    tags = [line for line in (linted.stdout + linted.stderr).splitlines()
            if line[:2] in ("E:", "W:", "I:", "P:")]
    rig.log("lintian: status %d, %d tags" % (linted.returncode, len(tags)))
    rig.expect(linted.returncode == 0 and not tags,
               "lintian %s:\n%s" % (changes, linted.stdout + linted.stderr))

    lib = debian_libdir()
    debs = {}
    for package in PACKAGES:
        debs[package] = os.path.join(work, "%s_%s_%s.deb" % (package, version, architecture))
        rig.expect(os.path.exists(debs[package]), "no package %s" % debs[package])

    fields = {package: deb_fields(debs[package], "Version", "Architecture", "Section",
                                  "Multi-Arch") for package in PACKAGES}
    wanted = {"libtiliq1": {"Section": "libs", "Multi-Arch": "same"},
              "libtiliq-dev": {"Section": "libdevel", "Multi-Arch": "same"},
              "tiliq-demos": {"Section": "graphics", "Multi-Arch": "no"}}
    for package in PACKAGES:
        wanted[package].update({"Version": version, "Architecture": architecture})
    rig.expect(fields == wanted, "package fields %s, expected %s" % (fields, wanted))
    depends = deb_fields(debs["libtiliq-dev"], "Depends")["Depends"].split(", ")
    rig.expect(sorted(depends) == sorted(["libtiliq1 (= %s)" % version, "libwayland-dev"]),
               "libtiliq-dev depends on %s" % depends)
    for package in ("libtiliq1", "tiliq-demos"):
        shown = deb_fields(debs[package], "Depends")["Depends"]
        rig.expect(("libwayland-client0" in shown) == (package == "libtiliq1") and
                   ("libtiliq1" in shown) == (package == "tiliq-demos"),
                   "%s depends on %s" % (package, shown))

    docs = ["share/doc/%s/" + name for name in ("changelog.Debian.gz", "changelog.gz", "copyright")]
    check_files(deb_files(debs["libtiliq1"]),
                [os.path.join(lib, "libtiliq.so.1"), os.path.join(lib, "libtiliq.so.1.0.0")]
                + [doc % "libtiliq1" for doc in docs], "libtiliq1")
    dev = dict(vars(args), libdir=lib, includedir="include")
    dev = argparse.Namespace(**dev)
    check_files(deb_files(debs["libtiliq-dev"]),
                [path + ".gz" if "/man" in path else path
                 for path in expected_files(dev, ["libtiliq.a", "libtiliq.so"])]
                + [doc % "libtiliq-dev" for doc in docs]
                + ["share/doc/libtiliq-dev/README.md.gz"]
                + ["share/doc/libtiliq-dev/examples/" + name
                   for name in os.listdir(os.path.join(args.source_dir, "docs", "examples"))
                   if not name.startswith(".")], "libtiliq-dev")
    check_files(deb_files(debs["tiliq-demos"]),
                ["bin/tiliq_standalone", "bin/raster_demo"]
                + (["share/man/man1/tiliq_standalone.1.gz", "share/man/man1/raster_demo.1.gz"]
                   if args.man_pages == "ON" else [])
                + [doc % "tiliq-demos" for doc in docs], "tiliq-demos")

    # The ABI as dpkg-gensymbols checked it, and the library itself.
    symbols = run(["dpkg-deb", "-I", debs["libtiliq1"], "symbols"], what="dpkg-deb -I")
    listed = sorted(line.split()[0].split("@")[0] for line in symbols.splitlines()
                    if line.startswith(" "))
    rig.expect(listed == API, "symbols file lists %s, expected %s" % (listed, API))
    unpacked = os.path.join(work, "unpacked")
    run(["dpkg-deb", "-x", debs["libtiliq1"], unpacked], what="dpkg-deb -x")
    check_shared_library(os.path.join(unpacked, "usr", lib, "libtiliq.so.1.0.0"), "the packaged library")


def route_without_tests(args, tools, work):
    source = os.path.join(work, "src")
    copy_source(args.source_dir, source)
    shutil.rmtree(os.path.join(source, "tests"))
    # run-demo's own build folder, its defaults, no session to show in, and
    # nothing of the original tree's tests (the rig on PYTHONPATH).
    env = clean_env(TILIQ_JOBS=str(min(4, os.cpu_count() or 1)))
    for name in ("TILIQ_BUILD_DIR", "PYTHONPATH", "TILIQ_RASTER_DEMO_EXPECTED"):
        env.pop(name, None)
    out = run([os.path.join(source, "scripts", "run-demo")], env=env, cwd=source,
              what="run-demo", timeout=280)
    rig.log(out.strip())
    build = os.path.join(source, "build")
    rig.expect(not os.path.exists(os.path.join(build, "tests")),
               "run-demo built something under build/tests")
    shot_path = os.path.join(build, "screenshot.png")
    rig.expect(os.path.exists(shot_path), "run-demo saved no %s" % shot_path)
    shot = rig.read_png(shot_path)
    expected = rig.read_png(os.path.join(args.source_dir, "docs", "screenshot.png"))
    wrong = shot.differences(expected)
    rig.expect(wrong is None, "build/screenshot.png is not docs/screenshot.png: %s%s" % (
        wrong, rig.save_pictures(args.artifacts, expected, shot)))

    # The benchmarks need nothing under tests/ either: built in the same copy
    # with the tests off, then one short row of raster_vs_peers, which
    # fails when Tovi and the literal form disagree: the demo's scene, which
    # makes every call of every peer. The tests install every peer's
    # package, so a peer left out of the build is a fault of the build or
    # of the package lists.
    bench = os.path.join(source, "build-bench")
    run([tools.cmake, "-S", source, "-B", bench, "-G", tools.generator] + compilers(tools)
        + ["-DTILIQ_BUILD_TESTS=OFF", "-DTILIQ_BUILD_BENCH=ON", "-DTILIQ_BUILD_PROGRAMS=OFF",
           "-DTILIQ_INSTALL=OFF"], what="configure the benchmarks alone")
    run([tools.cmake, "--build", bench, "-j", str(min(4, os.cpu_count() or 1))],
        what="build the benchmarks", timeout=240)
    for name in ("raster_bench", "raster_vs_peers", "raster_sweep"):
        rig.expect(os.path.exists(os.path.join(bench, "bench", name)), "no bench/%s built" % name)
    output = run([os.path.join(bench, "bench", "raster_vs_peers"), "--quick", "--filter=demo scene"],
                 what="raster_vs_peers --quick, one row")
    rig.expect("not built:" not in output, "raster_vs_peers was built without a peer:\n" + output)



ROUTES = {"install": route_install, "subproject": route_subproject, "shared": route_shared,
          "deb_contents": route_deb_contents, "without_tests": route_without_tests}
# The routes whose programs run under weston: skipped early when it is missing.
SHOWN = ("install", "subproject", "shared", "without_tests")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--artifacts", default=tempfile.gettempdir())
    parser.add_argument("--route", required=True, choices=sorted(ROUTES))
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--libdir", required=True)
    parser.add_argument("--includedir", required=True)
    parser.add_argument("--mandir", required=True)
    parser.add_argument("--man-pages", choices=("ON", "OFF"), required=True,
                        help="whether this build makes the man pages")
    parser.add_argument("--capture", help="the capture tool, for the packaged raster_demo")
    for tool in ("cmake", "cc", "cxx", "pkg-config", "generator"):
        parser.add_argument("--" + tool, required=True)
    # A build for another processor: how it was configured.
    parser.add_argument("--toolchain-file", help="the build's CMAKE_TOOLCHAIN_FILE")
    parser.add_argument("--pkg-config-libdir", help="the target's PKG_CONFIG_LIBDIR")
    args = parser.parse_args()
    # The tools are options of their own: args serves as the tool set.
    tools = args
    if args.route in SHOWN:
        rig.require_tools(*rig.Weston.needed_tools())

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
