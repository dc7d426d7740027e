# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
# 64-bit IBM Z, big-endian (Debian s390x), with the target's libraries in a
# root unpacked from its Debian packages:
#   tests/cross/debroot.sh ROOT s390x libwayland-dev libgtest-dev libstdc++6 wayland-protocols
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/s390x.cmake -DTILIQ_TARGET_ROOT=ROOT
# Packages: g++-s390x-linux-gnu; qemu-user-static to run the tests.
set(TILIQ_TARGET_PROCESSOR s390x)
set(TILIQ_TARGET_COMPILER s390x-linux-gnu)
set(TILIQ_TARGET_MULTIARCH s390x-linux-gnu)
set(TILIQ_TARGET_QEMU qemu-s390x-static)
include(${CMAKE_CURRENT_LIST_DIR}/debroot.cmake)
