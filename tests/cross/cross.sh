#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
# The steps of the tests on other processors (see CMakeLists.txt here):
#
#   cross.sh build SOURCE_DIR DIR TARGET[:BUILD_TARGET,...]...
#       configures DIR/TARGET with cmake/toolchains/TARGET.cmake and builds
#       it (only the BUILD_TARGETs when given), all TARGETs at once; skipped
#       (77) when a package that a TARGET needs is missing, failed under
#       CI=true. A TARGET with a TILIQ_CROSS_ROOT_<target> list gets those
#       packages of the Debian architecture TARGET unpacked into
#       DIR/TARGET-root first (debroot.sh: downloaded once per DIR)
#   cross.sh run TREE COMMAND [ARG...]
#       runs COMMAND in TREE once TREE has been built, else skips
#   cross.sh same-picture TREE CAPTURE NATIVE OTHER WORK_DIR [OTHER_CAPTURE]
#       the first buffers NATIVE and OTHER (from TREE) present, recorded by
#       the capture tool (OTHER's by OTHER_CAPTURE when given: one that
#       speaks its wire), must be the same bytes
set -euo pipefail

skip() {
    echo "SKIP: $1"
    if [ "${CI:-}" = true ]; then
        echo "(CI=true: the tools for every processor must be there)"
        exit 1
    fi
    exit 77
}

built() {
    [ -e "$1/built" ] || skip "$1 was not built (see the test cross.build.$(basename "$1"))"
}

# Runs a command with only the standard streams open: ctest hands its own
# log file to every test, so a ctest run by a test would hand on two, and a
# test that counts descriptors must see what it sees when run by itself.
exec_clean() {
    exec /usr/bin/env python3 -c '
import os, sys
os.closerange(3, os.sysconf("SC_OPEN_MAX"))
os.execvp(sys.argv[1], sys.argv[1:])
' "$@"
}

step=$1
shift
case $step in
build)
    source_dir=$1 dir=$2
    shift 2
    # shellcheck source-path=SCRIPTDIR source=../../scripts/setup.sh
    source "$source_dir/scripts/setup.sh"
    jobs=${TILIQ_JOBS:-$(nproc)}
    pids=() trees=() absent=""
    for entry in "$@"; do
        target=${entry%%:*} tree=$dir/${entry%%:*}
        rm -f "$tree/built"
        packages_name=TILIQ_CROSS_PACKAGES_$target
        # shellcheck disable=SC2086
        missing=$(tiliq_missing_packages ${!packages_name})
        if [ -n "$missing" ]; then
            echo "$target: missing Debian packages:$missing (see scripts/setup.sh)"
            absent="$absent $target (needs the Debian packages$missing)"
            continue
        fi
        build_targets=()
        [ "$entry" = "$target" ] || IFS=, read -r -a build_targets <<< "${entry#*:}"
        root_name=TILIQ_CROSS_ROOT_$target
        root_option=()
        [ -z "${!root_name:-}" ] || root_option=(-DTILIQ_TARGET_ROOT="$tree-root")
        mkdir -p "$tree"
        (
            if [ -n "${!root_name:-}" ]; then
                # Without the archive (no network, say) the target is
                # missing its packages as much as without a cross compiler.
                # shellcheck disable=SC2086
                bash "$source_dir/tests/cross/debroot.sh" "$tree-root" "$target" \
                    ${!root_name} || exit 77
            fi
            # Optimised as a program is built (-O2), without the debug
            # information, which no test reads and which costs a third of
            # each tree's build.
            cmake -S "$source_dir" -B "$tree" -DCMAKE_BUILD_TYPE=Release \
                -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
                -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchains/$target.cmake" \
                -DTILIQ_BUILD_BENCH=OFF ${root_option[@]+"${root_option[@]}"}
            cmake --build "$tree" -j "$jobs" ${build_targets[@]+--target "${build_targets[@]}"}
            touch "$tree/built"
        ) > "$tree/build.log" 2>&1 &
        pids+=($!)
        trees+=("$tree")
    done
    # The trees build side by side, each logging to its build.log.
    status=0
    for i in "${!pids[@]}"; do
        result=0
        wait "${pids[$i]}" || result=$?
        if [ $result -eq 0 ]; then
            echo "built ${trees[$i]} ($(wc -l < "${trees[$i]}/build.log") lines in build.log)"
        elif [ $result -eq 77 ]; then
            echo "${trees[$i]}: its packages could not be unpacked:"
            tail -n 20 "${trees[$i]}/build.log"
            absent="$absent $(basename "${trees[$i]}")"
        else
            echo "building ${trees[$i]} failed; the end of its build.log:"
            tail -n 60 "${trees[$i]}/build.log"
            status=1
        fi
    done
    [ $status -eq 0 ] || exit 1
    [ -z "$absent" ] || skip "not built:$absent"
    ;;
run)
    tree=$1
    shift
    built "$tree"
    cd "$tree"
    exec_clean "$@"
    ;;
same-picture)
    tree=$1 capture=$2 native=$3 other=$4 work=$5 other_capture=${6:-$2}
    built "$tree"
    mkdir -p "$work"
    runtime_dir=$(mktemp -d)
    trap 'rm -rf "$runtime_dir"' EXIT
    XDG_RUNTIME_DIR=$runtime_dir "$capture" "$work/native.ppm" "$native"
    XDG_RUNTIME_DIR=$runtime_dir "$other_capture" "$work/other.ppm" "$other"
    if ! cmp "$work/native.ppm" "$work/other.ppm"; then
        echo "$other presents other pixels than $native: see native.ppm and other.ppm in $work"
        exit 1
    fi
    echo "$other presents the same picture as $native ($(sed -n 2p "$work/native.ppm"))"
    ;;
*)
    echo "unknown step $step" >&2
    exit 2
    ;;
esac
