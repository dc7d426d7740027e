#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
# Builds the exactness checks for aarch64 (static, so the emulator needs no
# sysroot) through cross/CMakeLists.txt, and runs them under qemu: the NEON
# path and the scalar path on a processor this machine is not, one test each.
# Without the cross compiler or the emulator the tests are skipped (77),
# except under CI=true, where they fail.
#   run_cross_check.sh build SOURCE_DIR WORK_DIR [CMAKE]
#   run_cross_check.sh run WORK_DIR PATH
set -euo pipefail
step=$1
cxx=${TILIQ_AARCH64_CXX:-aarch64-linux-gnu-g++}
qemu=${TILIQ_AARCH64_QEMU:-qemu-aarch64-static}

for tool in "$cxx" "$qemu"; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool not found: needs the Debian packages g++-aarch64-linux-gnu qemu-user-static"
        [ "${CI:-}" = true ] && exit 1
        exit 77
    fi
done

if [ "$step" = run ]; then
    work_dir=$2
    if [ ! -x "$work_dir/raster/raster_cross_check" ]; then
        echo "SKIP: the aarch64 checks were not built (see raster.aarch64_exactness.build)"
        [ "${CI:-}" = true ] && exit 1
        exit 77
    fi
    exec "$qemu" "$work_dir/raster/raster_cross_check" "$3"
fi
source_dir=$2
work_dir=$3
cmake=${4:-cmake}
"$cmake" -S "$source_dir/tests/raster/cross" -B "$work_dir" -DCMAKE_SYSTEM_NAME=Linux \
    -DCMAKE_SYSTEM_PROCESSOR=aarch64 -DCMAKE_CXX_COMPILER="$(command -v "$cxx")" \
    -DCMAKE_EXE_LINKER_FLAGS=-static -DCMAKE_BUILD_TYPE= >/dev/null
"$cmake" --build "$work_dir" -j 4 --target raster_cross_check
