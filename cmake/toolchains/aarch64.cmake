# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
# 64-bit ARM (Debian arm64): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64.cmake
# Packages: g++-aarch64-linux-gnu, libwayland-dev:arm64, libgtest-dev:arm64,
# libstdc++6:arm64; qemu-user-static to run the tests.
set(TILIQ_TARGET_PROCESSOR aarch64)
set(TILIQ_TARGET_COMPILER aarch64-linux-gnu)
set(TILIQ_TARGET_MULTIARCH aarch64-linux-gnu)
set(TILIQ_TARGET_QEMU qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/multiarch.cmake)
