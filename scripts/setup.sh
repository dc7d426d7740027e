# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
# Shared set-up of the demo and test commands: sourced, not run.
# Defines the Debian packages the project needs and the build step.
# shellcheck shell=bash
# The package lists are read by the scripts that source this file.
# shellcheck disable=SC2034

TILIQ_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TILIQ_BUILD_DIR=${TILIQ_BUILD_DIR:-$TILIQ_ROOT/build}

# The Build-Depends of debian/control, which is their one list, by name:
# versions, architecture lists, build profiles and alternatives after the
# first left out. Two names stand for the package that is installed:
# debhelper-compat is a version of debhelper, valgrind-if-available is
# valgrind where Debian has it.
tiliq_control_build_depends() {
    sed -n '/^Build-Depends:/,/^[^ ]/p' "$TILIQ_ROOT/debian/control" |
        sed -e '/^Build-Depends:/!{/^[^ ]/d}' -e 's/^Build-Depends://' | tr ',' '\n' |
        sed -e 's/|.*//' -e 's/[[(<].*//' -e 's/[[:space:]]//g' -e 's/^debhelper-compat$/debhelper/' \
            -e 's/^valgrind-if-available$/valgrind/' |
        grep -v '^$' | tr '\n' ' '
}

# To build: the package build's own (compiler and make come with it).
TILIQ_BUILD_PACKAGES="$(tiliq_control_build_depends) g++ make"
# What the package build leaves out, the benchmarks: Google Benchmark, and
# the peers Tovi is measured against (pixman, cairo, SDL2). bench/ builds
# without any of them, leaving out what needs it, so only the commands that
# build or read the benchmarks install them (run-tests, run-sanitized,
# run-fuzz, lint), not run-demo.
TILIQ_BENCH_PACKAGES="libbenchmark-dev libpixman-1-dev libcairo2-dev libsdl2-dev"
# To run the demo headless: weston (weston-screenshooter is part of it), the
# Python 3 that drives it (its standard library alone) and setpriv.
TILIQ_DEMO_PACKAGES="python3 weston util-linux"
# To run every test: the benchmarks' packages (the tests build the
# benchmarks), PIL, which the rig reads and writes its pictures with,
# valgrind, nine real compositors and their tools (grim
# for the wlroots compositors' screenshots, wtype for keys, setpriv to run
# them as a normal user; a session bus and jeepney, the rig's D-Bus client,
# for mutter and kwin, PipeWire and GStreamer for mutter's screenshots;
# enlightenment runs inside sway; Mir's demo shell with its Wayland platform
# inside weston; Qt's compositor module, through qmlscene and the QML
# modules the rig's compositor imports, inside sway), Mesa's software GL for
# weston's GL renderer, kwin and Mir, an aarch64 cross compiler and emulator
# for the rasterizer's NEON path, the Debian tools that build and check the
# packages, and man to render the man pages.
TILIQ_TEST_PACKAGES="$TILIQ_DEMO_PACKAGES $TILIQ_BENCH_PACKAGES python3-pil valgrind sway grim
  wtype libegl-mesa0 libgl1-mesa-dri dbus-daemon python3-jeepney mutter pipewire wireplumber
  gstreamer1.0-pipewire gstreamer1.0-tools gstreamer1.0-plugins-base kwin-wayland
  cage phoc enlightenment mir-demos mir-platform-graphics-wayland qmlscene-qt6
  qml6-module-qtwayland-compositor qml6-module-qtquick qml6-module-qtquick-window
  qml6-module-qtqml-workerscript qt6-wayland
  g++-aarch64-linux-gnu qemu-user-static build-essential dpkg-dev debhelper lintian
  man-db"
# And for the tests on other processors (tests/cross), per target: Debian's
# cross compiler, qemu-user for the emulated targets, and the target's
# libraries through multiarch (without libstdc++6 its test programs cannot
# start; valgrind needs the i386 C library's symbols). A package named
# NAME:ARCH needs ARCH added to dpkg first: tiliq_add_architectures does that.
TILIQ_CROSS_PACKAGES_aarch64="g++-aarch64-linux-gnu qemu-user-static libwayland-dev:arm64
  libgtest-dev:arm64 libstdc++6:arm64"
TILIQ_CROSS_PACKAGES_armhf="g++-arm-linux-gnueabihf qemu-user-static libwayland-dev:armhf
  libgtest-dev:armhf libstdc++6:armhf"
TILIQ_CROSS_PACKAGES_i386="g++-i686-linux-gnu qemu-user-static libwayland-dev:i386 libgtest-dev:i386
  libstdc++6:i386 libc6-dbg:i386"
# The benchmark against the peers built for i386 and run natively
# (bench/README.md): no test builds it, so nothing installs these unasked.
TILIQ_BENCH_PACKAGES_i386="g++-i686-linux-gnu libwayland-dev:i386 libstdc++6:i386
  libpixman-1-dev:i386 libcairo2-dev:i386 libsdl2-dev:i386"
TILIQ_CROSS_PACKAGES_ppc64el="g++-powerpc64le-linux-gnu qemu-user-static
  libwayland-dev:ppc64el libgtest-dev:ppc64el libstdc++6:ppc64el"
# s390x's libraries cannot be installed beside the host's (Debian's
# security archive does not carry s390x, so its libc6 lags the host's):
# TILIQ_CROSS_ROOT_s390x are downloaded as s390x packages and unpacked into
# a root in the build tree instead (tests/cross/debroot.sh), the libraries
# to build against and the compositors and tools to run the programs under.
TILIQ_CROSS_PACKAGES_s390x="g++-s390x-linux-gnu qemu-user-static"
TILIQ_CROSS_ROOT_s390x="libwayland-dev libgtest-dev libstdc++6 wayland-protocols weston
  sway grim wtype"
TILIQ_TEST_PACKAGES="$TILIQ_TEST_PACKAGES $TILIQ_CROSS_PACKAGES_aarch64
  $TILIQ_CROSS_PACKAGES_armhf $TILIQ_CROSS_PACKAGES_i386 $TILIQ_CROSS_PACKAGES_ppc64el
  $TILIQ_CROSS_PACKAGES_s390x"
# To check the Debian packages (scripts/run-package-checks): the package
# tools and lintian, reprotest with faketime for its time variation,
# autopkgtest, mmdebstrap for its testbed, licensecheck, and for the i386
# cross build the i386 pkg-config (i686-linux-gnu-pkg-config) beside the
# packages of TILIQ_CROSS_PACKAGES_i386.
TILIQ_PACKAGE_CHECK_PACKAGES="build-essential dpkg-dev lintian reprotest faketime autopkgtest
  mmdebstrap licensecheck pkgconf:i386"
# To redraw the benchmark's size sweep (bench/plot_sweep.py); CI does not.
TILIQ_PLOT_PACKAGES="python3-matplotlib"
# To build and run the fuzz targets: clang with libFuzzer and the sanitizers'
# runtimes.
TILIQ_FUZZ_PACKAGES="clang libclang-rt-14-dev"
# To check the tree (scripts/lint): the formatter, clang-tidy, shellcheck,
# pyflakes, git, which lists the files, the aarch64 compiler, whose headers
# clang-tidy needs to read the NEON routines, and the benchmarks' packages,
# whose headers it needs to read the benchmarks.
TILIQ_LINT_PACKAGES="clang-format clang-tidy shellcheck pyflakes3 git g++-aarch64-linux-gnu
  $TILIQ_BENCH_PACKAGES"

# A name without :ARCH means the machine's own architecture (or "all"); once
# other architectures are added, dpkg lists one entry per architecture.
tiliq_missing_packages() {
    local package arch native missing=""
    native=$(dpkg --print-architecture)
    for package in "$@"; do
        case " $missing " in *" $package "*) continue ;; esac
        case $package in *:*) arch=${package##*:} ;; *) arch=$native ;; esac
        if ! dpkg-query -W -f='${Status} ${Architecture}\n' "${package%%:*}" 2>/dev/null |
            grep -qxE "install ok installed ($arch|all)"; then
            missing="$missing $package"
        fi
    done
    echo "$missing"
}

# The architectures that packages named NAME:ARCH among the arguments need
# and dpkg does not have yet.
tiliq_missing_architectures() {
    local package arch have missing=""
    have=" $(dpkg --print-architecture) $(dpkg --print-foreign-architectures | tr '\n' ' ') "
    for package in "$@"; do
        case $package in *:*) arch=${package##*:} ;; *) continue ;; esac
        case "$have$missing " in *" $arch "*) ;; *) missing="$missing $arch" ;; esac
    done
    echo "$missing"
}

# Adds those architectures to dpkg (as root); apt-get update must follow.
tiliq_add_architectures() {
    local arch missing
    missing=$(tiliq_missing_architectures "$@")
    [ -n "$missing" ] || return 0
    echo "adding to dpkg the architectures$missing (for the packages named NAME:ARCH)"
    for arch in $missing; do
        dpkg --add-architecture "$arch"
    done
}

# Installs what is missing when run as root; a normal user is told what to
# install instead.
tiliq_ensure_packages() {
    local missing architectures
    missing=$(tiliq_missing_packages "$@")
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing Debian packages:$missing" >&2
        # shellcheck disable=SC2086
        architectures=$(tiliq_missing_architectures $missing)
        if [ -n "$architectures" ]; then
            # shellcheck disable=SC2086
            echo "add their architectures first:$(printf ' sudo dpkg --add-architecture %s;' \
                $architectures) sudo apt-get update" >&2
        fi
        echo "install them with: sudo apt-get install --no-install-recommends$missing" >&2
        exit 1
    fi
    # shellcheck disable=SC2086
    tiliq_add_architectures $missing
    apt-get update
    # shellcheck disable=SC2086
    tiliq_install_packages $missing
}

# What apt-get's answer (on standard input, in the C locale) says an install
# comes to: how many packages, the download and the disk space, each size
# as apt-get gives it ("904 MB/941 MB" when part of it is already
# downloaded).
tiliq_install_summary() {
    sed -nE 's/^[0-9]+ upgraded, ([0-9]+) newly installed.*/\1 packages/p
        s/^Need to get (.+) of archives\.$/\1 to download/p
        s/^After this operation, (.+) of additional disk space will be used\.$/\1 of disk/p' |
        paste -sd '\t' | sed 's/\t/, /g'
}

# Installs the packages named (as root, after apt-get update), saying first
# what they come to with what they depend on.
tiliq_install_packages() {
    local lock_wait=(-o DPkg::Lock::Timeout=600) summary
    summary=$(LC_ALL=C apt-get install "${lock_wait[@]}" --assume-no --no-install-recommends \
        "$@" 2>/dev/null | tiliq_install_summary) || true  # --assume-no: apt-get says no and fails
    echo "installing:" "$@"
    echo "with what they depend on: ${summary:-(apt-get gave no sizes)}"
    DEBIAN_FRONTEND=noninteractive apt-get install "${lock_wait[@]}" -y --no-install-recommends "$@"
}

# Runs ctest in the build dir $1, two tests at a time, with the arguments
# after it; then lists the tests it skipped, each with its reason.
tiliq_ctest() {
    local dir=$1 status=0
    shift
    rm -f "$dir/Testing/results.xml"
    (cd "$dir" && ctest --output-on-failure --no-tests=error -j 2 \
        --output-junit "$dir/Testing/results.xml" "$@") || status=$?
    if [ -f "$dir/Testing/results.xml" ]; then
        python3 "$TILIQ_ROOT/scripts/skip_summary.py" "$dir/Testing/results.xml"
    fi
    return $status
}

# Arguments are more cache settings for the configure step.
tiliq_configure() {
    cmake -S "$TILIQ_ROOT" -B "$TILIQ_BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
}

# Configures (the arguments as for tiliq_configure) and builds everything.
tiliq_build() {
    tiliq_configure "$@"
    cmake --build "$TILIQ_BUILD_DIR" -j "${TILIQ_JOBS:-$(nproc)}"
}
