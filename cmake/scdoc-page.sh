#!/bin/sh
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
# scdoc-page.sh SCDOC SOURCE OUT VERSION SOURCE_DIR [GIT]
# One man page: the version filled in, each line "@EXAMPLE name@" replaced by
# docs/examples/name (the programs that are installed and built by the tests
# are the ones the page shows), dated by SOURCE_DATE_EPOCH (the package build
# sets it), else by the last commit, else by the source file itself, never by
# the clock. Written under another name first, so that a failing scdoc leaves
# no page behind.
set -eu
scdoc=$1 source=$2 out=$3 version=$4 source_dir=$5 git=${6:-}
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-}
if [ -z "$SOURCE_DATE_EPOCH" ]; then
    if [ -n "$git" ]; then
        SOURCE_DATE_EPOCH=$("$git" -C "$source_dir" log -1 --format=%ct 2>/dev/null) ||
            SOURCE_DATE_EPOCH=
    fi
    [ -n "$SOURCE_DATE_EPOCH" ] || SOURCE_DATE_EPOCH=$(stat -c %Y "$source")
fi
export SOURCE_DATE_EPOCH
awk -v version="$version" -v examples="$source_dir/docs/examples" '
    /^@EXAMPLE [^@]+@$/ {
        file = examples "/" substr($0, 10, length($0) - 10)
        # In a code block scdoc passes a backslash on to roff, which would
        # take it as an escape: doubled, it shows as itself.
        while ((status = getline line < file) > 0) {
            gsub(/\\/, "\\\\\\\\", line)
            print line
        }
        if (status < 0) {
            print "scdoc-page.sh: cannot read " file > "/dev/stderr"
            exit 1
        }
        close(file)
        next
    }
    { gsub(/@TILIQ_VERSION@/, version); print }' "$source" > "$out.scd"
"$scdoc" < "$out.scd" > "$out.part"
rm -f "$out.scd"
mv "$out.part" "$out"
