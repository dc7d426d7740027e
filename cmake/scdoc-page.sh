#!/bin/sh
# scdoc-page.sh SCDOC SOURCE OUT VERSION SOURCE_DIR [GIT]
# One man page: the version filled in, dated by SOURCE_DATE_EPOCH (the package
# build sets it), else by the last commit, else by the source file itself,
# never by the clock. Written under another name first, so that a failing
# scdoc leaves no page behind.
set -eu
scdoc=$1 source=$2 out=$3 version=$4 source_dir=$5 git=${6:-}
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    if [ -n "$git" ]; then
        SOURCE_DATE_EPOCH=$("$git" -C "$source_dir" log -1 --format=%ct 2>/dev/null) ||
            SOURCE_DATE_EPOCH=
    fi
    [ -n "$SOURCE_DATE_EPOCH" ] || SOURCE_DATE_EPOCH=$(stat -c %Y "$source")
fi
export SOURCE_DATE_EPOCH
sed "s/@TILIQ_VERSION@/$version/g" "$source" | "$scdoc" > "$out.part"
mv "$out.part" "$out"
