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
# zeros and, where the environment gives them, these in place of their
# placeholders:
#   CELL_POLLER_RELEASE_URL  the directory the tarball is published in
#   CELL_POLLER_HOMEPAGE     the project's homepage (OpenWrt's URL, Buildroot's
#                            help, Yocto's HOMEPAGE)
#   CELL_POLLER_MAINTAINER   "Name <address>", OpenWrt's PKG_MAINTAINER
# Each one not given is named on stderr with the files that keep its
# placeholder, and the release is written all the same. VERSION is
# project(VERSION) of CMakeLists.txt. Whatever the caller's umask, what the
# script makes in OUTDIR is 0755 (directories) and 0644 (files).
#
# The tarball is the same bytes on every run and every machine with the same
# git and gzip (Debian 12's): git archive takes the times from the commit and
# the modes from tar.umask, and the line ends are the repository's.
set -euo pipefail
(($# == 1)) || { echo "usage: $0 OUTDIR" >&2; exit 2; }
out=$1
cd "$(dirname "$0")/.."
umask 022
placeholder_sha=0000000000000000000000000000000000000000000000000000000000000000
# Each variable and its placeholder, as an extended regular expression. The
# homepage's placeholder begins the URL's, so it counts only where no "/"
# follows.
vars=(CELL_POLLER_RELEASE_URL CELL_POLLER_HOMEPAGE CELL_POLLER_MAINTAINER)
placeholders=('https://example\.invalid/cell-poller/releases'
              'https://example\.invalid/cell-poller($|[^/])'
              'cell_poller maintainers <maintainers@cell-poller\.invalid>')
subst=()
for i in "${!vars[@]}"; do
    given=${!vars[i]:-}
    ((i > 0)) || given=${given%/}  # the URL is a directory's
    [[ -n $given ]] || continue
    # The values go into makefiles and a BitBake recipe: nothing that either
    # reads as its own syntax (a comment, an expansion, a quote), no line end.
    if [[ $given == *[$'\n\r\t'\"\\\$\`#]* ]]; then
        echo "release.sh: ${vars[i]} may not hold a quote, backslash, \$, backquote, #, tab or line end" >&2
        exit 2
    fi
    given=${given//&/\\&}  # literal in sed's replacement text
    keep=  # the character after the homepage, matched with it
    [[ ${placeholders[i]} != *')' ]] || keep='\1'
    subst+=(-e "s#${placeholders[i]}#${given}${keep}#g")
done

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

# One recipe file: packaging/SRC to OUTDIR/DEST, with the sha256 and the values given.
recipe() {
    mkdir -p "$(dirname "$tmp/$2")"
    sed -E -e "s#$placeholder_sha#$sha#g" "${subst[@]}" "packaging/$1" >"$tmp/$2"
}
recipe openwrt/Makefile openwrt/cell-poller/Makefile
for f in Config.in cell-poller.mk cell-poller.hash S95cell_poller; do
    recipe "buildroot/cell-poller/$f" "buildroot/cell-poller/$f"
done
recipe "yocto/cell-poller_$version.bb" "yocto/cell-poller/cell-poller_$version.bb"
# The modes whatever the caller's umask (mktemp -d makes only $tmp, which goes).
find "$tmp" -mindepth 1 -type d -exec chmod 0755 {} +
find "$tmp" -type f -exec chmod 0644 {} +
if grep -rl "$placeholder_sha" "$tmp" >&2; then
    echo "release.sh: a recipe above still has the placeholder checksum" >&2
    exit 1
fi
# What is left for the publisher to fill in, by the variable that fills it.
for i in "${!vars[@]}"; do
    left=$(cd "$tmp" && { grep -rlE "${placeholders[i]}" openwrt buildroot yocto || true; } | sort | tr "\n" " ")
    [[ -z $left ]] || echo "release.sh: ${vars[i]} not set: placeholder left in ${left% }" >&2
done

rm -rf "$out/$name.tar.gz" "$out/$name.tar.gz.sha256" "$out/openwrt" "$out/buildroot" "$out/yocto"
mv "$tmp"/* "$out"/
echo "$out/$name.tar.gz: sha256 $sha"
