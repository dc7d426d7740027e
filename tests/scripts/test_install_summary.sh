#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
# tiliq_install_summary on the answers apt-get gives: each size with its
# unit, also when part of the download is already in apt's cache.
#   test_install_summary.sh SETUP_SH
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=../../scripts/setup.sh
source "$1"

failures=0
check() {
    local got
    got=$(printf '%s\n' "$1" | tiliq_install_summary)
    if [ "$got" != "$2" ]; then
        echo "FAIL: for"
        printf '%s\n' "$1" | sed 's/^/    /'
        echo "  got:      $got"
        echo "  expected: $2"
        failures=$((failures + 1))
    fi
}

check "The following NEW packages will be installed:
  weston
0 upgraded, 1009 newly installed, 0 to remove and 0 not upgraded.
Need to get 1223 MB of archives.
After this operation, 3805 MB of additional disk space will be used.
Do you want to continue? [Y/n] N" "1009 packages, 1223 MB to download, 3805 MB of disk"
check "0 upgraded, 904 newly installed, 0 to remove and 0 not upgraded.
Need to get 904 MB/941 MB of archives.
After this operation, 3.45 GB of additional disk space will be used." \
    "904 packages, 904 MB/941 MB to download, 3.45 GB of disk"
check "0 upgraded, 12 newly installed, 0 to remove and 3 not upgraded.
Need to get 6738 kB/32.8 MB of archives.
After this operation, 1,234 kB of additional disk space will be used." \
    "12 packages, 6738 kB/32.8 MB to download, 1,234 kB of disk"
check "0 upgraded, 2 newly installed, 0 to remove and 0 not upgraded.
Need to get 0 B/847 kB of archives.
After this operation, 2048 B of additional disk space will be used." \
    "2 packages, 0 B/847 kB to download, 2048 B of disk"
# Nothing apt-get counts: nothing to say (the caller says it gave no sizes).
check "E: Unable to locate package nonesuch" ""

[ "$failures" -eq 0 ] || exit 1
echo "install summary: every size with its unit"
