#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
# The row kernels of every path are inlined into the routines of its table:
# in the programs Tovi ships, each path's namespace holds no function but its
# table's entries (rect, trapezoid, gradient, blend_line, and rect_wide and
# rect_one, the parts of rect that some paths keep out of line) and its
# usable(), which asks the processor once, and no walker, figure template or
# lambda of Tovi::simd is left out of line. A row routine that stays a call costs
# every row of every figure a call. PATHS are the paths' names, from the
# table of Tovi/simd/Dispatch.hpp, separated by semicolons or spaces.
#   inline_check.sh NM PATHS PROGRAM...
set -euo pipefail
nm=$1
paths=$(tr '; ' '||' <<<"$2")
shift 2
if [ -z "$paths" ]; then
    echo "no path names given"
    exit 1
fi
failed=0
for program in "$@"; do
    symbols=$("$nm" -C --defined-only "$program" | awk '$2 ~ /^[TtWw]$/ { $1 = ""; $2 = ""; print substr($0, 3) }')
    if ! grep -q '^Tovi::simd::' <<<"$symbols"; then
        echo "$program: no Tovi::simd routine at all: was it built with Tovi?"
        failed=1
        continue
    fi
    # Each path's functions but its entries themselves (a lambda inside an
    # entry is named after it), and anything of the walkers, wherever it is.
    stray=$(grep -E '^Tovi::simd::' <<<"$symbols" |
        grep -E "^Tovi::simd::($paths)::|Figures<|lambda|walk_line|each_run|each_gradient_row" |
        grep -vE "^Tovi::simd::($paths)::(rect|rect_wide|rect_one|trapezoid|gradient|blend_line|usable)\([^{}]*\)( \[clone [^]]*\])*\$" ||
        true)
    if [ -n "$stray" ]; then
        echo "$program: row routines left out of line:"
        while IFS= read -r symbol; do
            echo "  $symbol"
        done <<<"$stray"
        failed=1
    else
        echo "$program: every row routine inlined into its table's entries"
    fi
done
exit $failed
