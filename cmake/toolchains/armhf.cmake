# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
# 32-bit ARM, hard float (Debian armhf):
#   cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/armhf.cmake
# Packages: g++-arm-linux-gnueabihf, libwayland-dev:armhf, libgtest-dev:armhf,
# libstdc++6:armhf; qemu-user-static to run the tests.
set(TILIQ_TARGET_PROCESSOR armv7l)
set(TILIQ_TARGET_COMPILER arm-linux-gnueabihf)
set(TILIQ_TARGET_MULTIARCH arm-linux-gnueabihf)
set(TILIQ_TARGET_QEMU qemu-arm-static)
include(${CMAKE_CURRENT_LIST_DIR}/multiarch.cmake)
# GCC notes at every such call that the passing of some arguments changed in
# GCC 7.1; the whole program is built by this one compiler.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
