#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 the tiliq authors
# debroot.sh ROOT ARCH PACKAGE...
#
# Unpacks PACKAGEs of the Debian architecture ARCH, with everything they
# depend on, into ROOT: a tree that qemu-user runs programs from (-L ROOT)
# and a cross compiler builds against, for a processor whose libraries
# cannot be installed beside the host's (multiarch needs the same version
# of each shared package on both, and Debian's security archive does not
# carry every architecture).
#
# apt works in a state of its own under ROOT.apt (its lists, an empty dpkg
# status, the downloaded .debs), from the host's own archives: nothing of
# the host's apt or dpkg is touched, and no root rights are needed. The
# result is kept: a second run with the same ARCH and PACKAGEs does
# nothing, so a build tree downloads once.
set -euo pipefail

root=$1 arch=$2
shift 2
want="$arch $*"
if [ -e "$root/.tiliq-packages" ] && [ "$(cat "$root/.tiliq-packages")" = "$want" ]; then
    echo "$root holds $want"
    exit 0
fi
started=$(date +%s)
state=$root.apt
rm -rf "$root" "$state"
mkdir -p "$state/lists/partial" "$state/archives/partial" "$state/cache"
: > "$state/status"

# The host's archives (its own architecture's indexes name them), each
# for ARCH. Debian's security archive carries fewer architectures: apt
# only notes that it has nothing for ARCH there.
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
options="arch=$arch"
[ -e "$keyring" ] && options="$options signed-by=$keyring"
# shellcheck disable=SC2016 # apt's own placeholders, not the shell's
apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' \
    "Architecture: $(dpkg --print-architecture)" 'Created-By: Packages' | sort -u |
    while read -r uri release component; do
        echo "deb [$options] $uri $release $component"
    done > "$state/sources.list"
[ -s "$state/sources.list" ] || { echo "the host's apt names no archive" >&2; exit 1; }

apt=(apt-get -q -o Dir::State="$state" -o Dir::State::Lists="$state/lists"
    -o Dir::State::status="$state/status" -o Dir::Cache="$state/cache"
    -o Dir::Cache::archives="$state/archives" -o Dir::Etc::SourceList="$state/sources.list"
    -o Dir::Etc::SourceParts=/nonexistent -o Dir::Etc::PreferencesParts=/nonexistent
    -o APT::Architecture="$arch" -o APT::Architectures::="$arch"
    -o Debug::NoLocking=1 -o APT::Sandbox::User="$(id -un)")
"${apt[@]}" update > "$state/update.log" 2>&1 ||
    { tail -n 20 "$state/update.log" >&2; exit 1; }
"${apt[@]}" -y --no-install-recommends --download-only install "$@" > "$state/download.log" 2>&1 ||
    { tail -n 20 "$state/download.log" >&2; exit 1; }

mkdir -p "$root"
count=0
for deb in "$state"/archives/*.deb; do
    dpkg-deb -x "$deb" "$root"
    count=$((count + 1))
done
size=$(du -sm "$state/archives" | cut -f1)
rm -rf "$state"
echo "$want" > "$root/.tiliq-packages"
echo "$root: $count packages ($size MB of .debs, $(du -sm "$root" | cut -f1) MB unpacked)" \
    "in $(($(date +%s) - started)) s"
