# Shared set-up of the demo and test commands: sourced, not run.
# Defines the Debian packages the project needs and the build step.

TILIQ_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TILIQ_BUILD_DIR=${TILIQ_BUILD_DIR:-$TILIQ_ROOT/build}

# To build: compiler, CMake, the Wayland client library, the scanner and the
# xdg-shell description, GoogleTest, Google Benchmark and pixman (only the
# benchmark against pixman uses it).
TILIQ_BUILD_PACKAGES="cmake g++ make pkg-config libwayland-dev wayland-protocols
  libwayland-bin libgtest-dev libbenchmark-dev libpixman-1-dev"
# To run the demo headless: weston (weston-screenshooter is part of it) and
# the Python 3 that drives it.
TILIQ_DEMO_PACKAGES="python3 weston util-linux"
# To run every test: valgrind, four real compositors and their tools (grim for
# sway's screenshots, wtype for keys, setpriv to run sway as a normal user;
# a session bus for mutter and kwin, PipeWire and GStreamer for mutter's
# screenshots), Mesa's software GL for weston's GL renderer and kwin, and an
# aarch64 cross compiler and emulator for the rasterizer's NEON path.
TILIQ_TEST_PACKAGES="$TILIQ_DEMO_PACKAGES valgrind sway grim wtype libegl-mesa0
  libgl1-mesa-dri dbus-daemon mutter pipewire wireplumber gstreamer1.0-pipewire
  gstreamer1.0-tools gstreamer1.0-plugins-base kwin-wayland
  g++-aarch64-linux-gnu qemu-user-static"
# To redraw the benchmark's size sweep (bench/plot_sweep.py); CI does not.
TILIQ_PLOT_PACKAGES="python3-matplotlib"
# To build and run the fuzz targets: clang with libFuzzer and the sanitizers'
# runtimes.
TILIQ_FUZZ_PACKAGES="clang libclang-rt-14-dev"

tiliq_missing_packages() {
    local package missing=""
    for package in "$@"; do
        if [ "$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null)" != "install ok installed" ]; then
            missing="$missing $package"
        fi
    done
    echo "$missing"
}

# Installs what is missing when run as root; a normal user is told what to
# install instead.
tiliq_ensure_packages() {
    local missing
    missing=$(tiliq_missing_packages "$@")
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing Debian packages:$missing" >&2
        echo "install them with: sudo apt-get install --no-install-recommends$missing" >&2
        exit 1
    fi
    echo "installing:$missing"
    apt-get update
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
}

tiliq_build() {
    cmake -S "$TILIQ_ROOT" -B "$TILIQ_BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build "$TILIQ_BUILD_DIR" -j "$(nproc)"
}
