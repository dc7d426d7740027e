# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
# Shared part of the toolchain files beside it: a Debian cross compiler with
# the target's libraries from Debian multiarch (libwayland-dev:ARCH and
# libgtest-dev:ARCH under /usr/lib/<multiarch>). The including file sets
#   TILIQ_TARGET_PROCESSOR   CMAKE_SYSTEM_PROCESSOR of the target
#   TILIQ_TARGET_COMPILER    prefix of the cross compiler (aarch64-linux-gnu)
#   TILIQ_TARGET_MULTIARCH   the multiarch directory name (aarch64-linux-gnu)
#   TILIQ_TARGET_QEMU        qemu-user emulator for tests, empty when the
#                            target runs natively
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${TILIQ_TARGET_PROCESSOR})
set(CMAKE_C_COMPILER ${TILIQ_TARGET_COMPILER}-gcc)
set(CMAKE_CXX_COMPILER ${TILIQ_TARGET_COMPILER}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TILIQ_TARGET_MULTIARCH})

# The libraries live in the host's own tree, so there is no separate root to
# search; programs (wayland-scanner, valgrind, python3) are the host's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# pkg-config reads the target's .pc files only: the host's would hand out the
# host's library directory. wayland-scanner.pc, though found here, names the
# host's /usr/bin/wayland-scanner, which is what the build runs.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${TILIQ_TARGET_MULTIARCH}/pkgconfig:/usr/share/pkgconfig)

# Installed and packaged the multiarch way, beside the host's copy
# (GNUInstallDirs does so only for native builds).
set(CMAKE_INSTALL_LIBDIR lib/${TILIQ_TARGET_MULTIARCH})

# ctest runs the target's test programs through the emulator. Its -L is the
# host's root: the target's loader and libraries are installed there
# (/lib/ld-linux-*.so.*, /usr/lib/<multiarch>), and the cross compiler's own
# copy of the C library under /usr/<triplet> need not match them.
if(TILIQ_TARGET_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TILIQ_TARGET_QEMU} -L /)
endif()
