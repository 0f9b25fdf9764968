#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# scripts/release.sh OUTDIR: the release of the checked-out commit. Writes
#   OUTDIR/cell-poller-VERSION.tar.gz         the commit's tracked files under cell-poller-VERSION/
#   OUTDIR/cell-poller-VERSION.tar.gz.sha256  its sha256, in sha256sum's format
#   OUTDIR/openwrt/cell-poller/               the OpenWrt package (Makefile)
#   OUTDIR/buildroot/cell-poller/             the Buildroot package (Config.in, .mk, .hash, init script)
#   OUTDIR/yocto/cell-poller/                 the Yocto recipe cell-poller_VERSION.bb
# The recipes are packaging/'s with the tarball's sha256 in place of the
# zeros and CELL_POLLER_RELEASE_URL (the directory the tarball is published
# in) in place of https://example.invalid/cell-poller/releases, which stays
# when it is unset. VERSION is project(VERSION) of CMakeLists.txt.
#
# The tarball is the same bytes on every run and every machine with the same
# git and gzip (Debian 12's): git archive takes the times from the commit and
# the modes from tar.umask, and the line ends are the repository's.
set -euo pipefail
(($# == 1)) || { echo "usage: $0 OUTDIR" >&2; exit 2; }
out=$1
cd "$(dirname "$0")/.."
placeholder_url=https://example.invalid/cell-poller/releases
placeholder_sha=0000000000000000000000000000000000000000000000000000000000000000
url=${CELL_POLLER_RELEASE_URL:-$placeholder_url}
url=${url%/}
url_sed=$(printf '%s' "$url" | sed 's/[&|\\]/\\&/g')  # as sed's replacement text

git update-index -q --refresh
if ! git diff-index --quiet HEAD --; then
    echo "release.sh: the checkout has uncommitted changes; a release is made from a commit:" >&2
    git status --short --untracked-files=no >&2
    exit 1
fi
version=$(sed -n 's/^project(cell_poller VERSION \([0-9][0-9.]*\)[ )].*/\1/p' CMakeLists.txt)
[[ -n $version ]] || { echo "release.sh: no project(cell_poller VERSION ...) in CMakeLists.txt" >&2; exit 1; }
name=cell-poller-$version

mkdir -p "$out"
tmp=$(mktemp -d "$out/.release.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
# GZIP in the environment would add options to gzip's own.
git -c tar.umask=0022 -c core.autocrlf=false archive --format=tar --prefix="$name/" HEAD |
    env -u GZIP gzip -n -9 >"$tmp/$name.tar.gz"
sha=$(sha256sum "$tmp/$name.tar.gz" | cut -d' ' -f1)
printf '%s  %s\n' "$sha" "$name.tar.gz" >"$tmp/$name.tar.gz.sha256"

# One recipe file: packaging/SRC to OUTDIR/DEST, with the URL and sha256.
recipe() {
    mkdir -p "$(dirname "$tmp/$2")"
    sed -e "s|$placeholder_url|$url_sed|g" -e "s|$placeholder_sha|$sha|g" "packaging/$1" >"$tmp/$2"
    chmod 0644 "$tmp/$2"
}
recipe openwrt/Makefile openwrt/cell-poller/Makefile
for f in Config.in cell-poller.mk cell-poller.hash S95cell_poller; do
    recipe "buildroot/cell-poller/$f" "buildroot/cell-poller/$f"
done
recipe "yocto/cell-poller_$version.bb" "yocto/cell-poller/cell-poller_$version.bb"
if grep -rl "$placeholder_sha" "$tmp" >&2; then
    echo "release.sh: a recipe above still has the placeholder checksum" >&2
    exit 1
fi

rm -rf "$out/$name.tar.gz" "$out/$name.tar.gz.sha256" "$out/openwrt" "$out/buildroot" "$out/yocto"
mv "$tmp"/* "$out"/
echo "$out/$name.tar.gz: sha256 $sha"
