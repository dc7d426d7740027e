#!/usr/bin/env bash
# Builds the exactness checks for aarch64 (static, so the emulator needs no
# sysroot) and runs them under qemu: the NEON path and the scalar path on a
# processor this machine is not. Without the cross compiler or the emulator
# the test is skipped (77), except under CI=true, where it fails.
#   run_cross_check.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$1
work_dir=$2
cxx=${TILIQ_AARCH64_CXX:-aarch64-linux-gnu-g++}
qemu=${TILIQ_AARCH64_QEMU:-qemu-aarch64-static}

for tool in "$cxx" "$qemu"; do
    if ! command -v "$tool" >/dev/null; then
        echo "$tool not found (packages g++-aarch64-linux-gnu, qemu-user-static)"
        [ "${CI:-}" = true ] && exit 1
        exit 77
    fi
done

mkdir -p "$work_dir"
raster=$source_dir/tests/raster
"$cxx" -std=c++17 -O2 -Wall -Wextra -Werror -static \
    -I"$source_dir/tovi" -I"$source_dir/tiliq" -I"$source_dir/tests/support" -I"$raster" \
    "$raster/cross_check.cpp" "$raster/exactness.cpp" "$source_dir/tests/support/memory_window.cpp" \
    -o "$work_dir/cross_check_aarch64"
"$qemu" "$work_dir/cross_check_aarch64"
