#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
# The row kernels of every path are inlined into the routines of its table:
# in the programs Tovi ships, each path's namespace holds no function but its
# table's entries (rect, trapezoid, gradient, blend_line, and rect_wide, the
# part of rect that some paths keep out of line), and no walker,
# figure template or lambda of Tovi::simd is left out of line. A row routine
# that stays a call costs every row of every figure a call.
#   inline_check.sh NM PROGRAM...
set -euo pipefail
nm=$1
shift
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
        grep -E '^Tovi::simd::(scalar|sse2|avx2|avx512|neon)::|Figures<|lambda|walk_line|each_run|each_gradient_row' |
        grep -vE '^Tovi::simd::(scalar|sse2|avx2|avx512|neon)::(rect|rect_wide|trapezoid|gradient|blend_line)\([^{}]*\)( \[clone [^]]*\])*$' ||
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
