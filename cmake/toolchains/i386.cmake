# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
# 32-bit x86 (Debian i386): cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i386.cmake
# Packages: g++-i686-linux-gnu, libwayland-dev:i386, libgtest-dev:i386,
# libstdc++6:i386. An x86-64 machine runs the result natively.
set(TILIQ_TARGET_PROCESSOR i686)
set(TILIQ_TARGET_COMPILER i686-linux-gnu)
set(TILIQ_TARGET_MULTIARCH i386-linux-gnu)
set(TILIQ_TARGET_QEMU "")
include(${CMAKE_CURRENT_LIST_DIR}/multiarch.cmake)
