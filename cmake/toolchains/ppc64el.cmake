# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
# 64-bit POWER, little-endian (Debian ppc64el):
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/ppc64el.cmake
# Packages: g++-powerpc64le-linux-gnu, libwayland-dev:ppc64el,
# libgtest-dev:ppc64el, libstdc++6:ppc64el; qemu-user-static to run the tests.
set(TILIQ_TARGET_PROCESSOR ppc64le)
set(TILIQ_TARGET_COMPILER powerpc64le-linux-gnu)
set(TILIQ_TARGET_MULTIARCH powerpc64le-linux-gnu)
set(TILIQ_TARGET_QEMU qemu-ppc64le-static)
include(${CMAKE_CURRENT_LIST_DIR}/multiarch.cmake)
