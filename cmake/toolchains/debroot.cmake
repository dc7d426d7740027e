# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
# Shared part of the toolchain files for targets whose libraries cannot be
# installed through multiarch: a Debian cross compiler (which brings its own
# C and C++ libraries under /usr/<triplet>) and the target's other libraries
# in a root unpacked from its .debs (tests/cross/debroot.sh makes one), given
# as -DTILIQ_TARGET_ROOT=<root>. The including file sets
#   TILIQ_TARGET_PROCESSOR   CMAKE_SYSTEM_PROCESSOR of the target
#   TILIQ_TARGET_COMPILER    prefix of the cross compiler (s390x-linux-gnu)
#   TILIQ_TARGET_MULTIARCH   the multiarch directory name (s390x-linux-gnu)
#   TILIQ_TARGET_QEMU        qemu-user emulator for tests
if(NOT TILIQ_TARGET_ROOT OR NOT IS_DIRECTORY "${TILIQ_TARGET_ROOT}/usr/lib/${TILIQ_TARGET_MULTIARCH}")
  message(FATAL_ERROR "TILIQ_TARGET_ROOT must name a root with the target's libraries "
                      "(tests/cross/debroot.sh makes one), not '${TILIQ_TARGET_ROOT}'")
endif()
# The checks of the compiler configure projects of their own: they get the
# root too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TILIQ_TARGET_ROOT)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${TILIQ_TARGET_PROCESSOR})
set(CMAKE_C_COMPILER ${TILIQ_TARGET_COMPILER}-gcc)
set(CMAKE_CXX_COMPILER ${TILIQ_TARGET_COMPILER}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TILIQ_TARGET_MULTIARCH})

# Libraries, headers and CMake packages only from the root and the cross
# compiler's tree; programs (wayland-scanner, python3) are the host's.
set(CMAKE_FIND_ROOT_PATH ${TILIQ_TARGET_ROOT} /usr/${TILIQ_TARGET_COMPILER})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the root's .pc files and puts the root in front of every
# path they give (the protocol descriptions come from the root too).
set(ENV{PKG_CONFIG_LIBDIR}
    ${TILIQ_TARGET_ROOT}/usr/lib/${TILIQ_TARGET_MULTIARCH}/pkgconfig:${TILIQ_TARGET_ROOT}/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${TILIQ_TARGET_ROOT})

# The root's libraries need others of the root (libffi for libwayland): the
# linker looks for those there.
set(root_libraries ${TILIQ_TARGET_ROOT}/usr/lib/${TILIQ_TARGET_MULTIARCH}:${TILIQ_TARGET_ROOT}/lib/${TILIQ_TARGET_MULTIARCH})
set(CMAKE_EXE_LINKER_FLAGS_INIT -Wl,-rpath-link,${root_libraries})
set(CMAKE_SHARED_LINKER_FLAGS_INIT -Wl,-rpath-link,${root_libraries})

set(CMAKE_INSTALL_LIBDIR lib/${TILIQ_TARGET_MULTIARCH})

# ctest runs the target's programs under the emulator, which takes the
# loader and every library from the root: the C and C++ libraries there are
# the target's own release of those the cross compiler brings.
set(CMAKE_CROSSCOMPILING_EMULATOR ${TILIQ_TARGET_QEMU} -L ${TILIQ_TARGET_ROOT})
