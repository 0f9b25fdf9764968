#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# A release of the checkout's HEAD, as scripts/release.sh makes it
# (RELEASING.md), from a fresh clone: refused while a tracked file is changed;
# the same bytes from a second clone under another umask; the tarball
# unpacked outside any git checkout, configured, built and tested there: the
# unit tests, the release metadata (the version comes from project(VERSION)
# of the unpacked tree) and the daemon end to end against modem_sim (labels
# unit, release, daemon). Last, every recipe of the release checked against
# the tarball and LICENSE (tests/release/release_metadata_test.cmake with
# RELEASE_DIR),
# with the URL, homepage and maintainer given, and none of them left as a
# placeholder. The second clone's release, under umask 077 and without those
# three, names each placeholder it leaves, and its directories are 0755 and
# its files 0644. No download is made: the recipes are checked with their
# own checksums, not fetched.
#   release_tarball_test.sh SOURCE_DIR
set -euo pipefail
cd "$1"
git rev-parse --git-dir >/dev/null 2>&1 || { echo "SKIP: $1 is not a git checkout"; exit "${CELL_POLLER_SKIP:-77}"; }
command -v ninja >/dev/null || { echo "SKIP: no ninja (Debian package ninja-build)"; exit "${CELL_POLLER_SKIP:-77}"; }
work=$(mktemp -d /tmp/cell-poller-release.XXXXXX)
trap 'rm -rf "$work"' EXIT
# The tests run a copy of the daemon as nobody, who must reach the build.
chmod 0755 "$work"
url=file://$work/out
homepage=https://cell-poller.example.org/
maintainer='Release Check <release-check@example.org>'

git clone -q --shared . "$work/clone"
git clone -q --shared . "$work/clone2"
# A changed tracked file: no release.
echo >>"$work/clone/README.md"
if (cd "$work/clone" && scripts/release.sh "$work/refused") >"$work/refused.log" 2>&1; then
    echo "release.sh made a release from a changed checkout" >&2
    exit 1
fi
grep -q "uncommitted changes" "$work/refused.log"
git -C "$work/clone" checkout -q README.md

(cd "$work/clone" && CELL_POLLER_RELEASE_URL=$url CELL_POLLER_HOMEPAGE=$homepage \
    CELL_POLLER_MAINTAINER=$maintainer scripts/release.sh "$work/out")
(umask 077 && cd "$work/clone2" && scripts/release.sh "$work/again") >/dev/null 2>"$work/again.log"
for var in CELL_POLLER_RELEASE_URL CELL_POLLER_HOMEPAGE CELL_POLLER_MAINTAINER; do
    grep -q "^release.sh: $var not set: placeholder left in " "$work/again.log" || {
        cat "$work/again.log"
        echo "release.sh did not name the placeholder $var left" >&2
        exit 1
    }
done
modes=$(find "$work/again" \( \( -type d ! -perm 0755 \) -o \( -type f ! -perm 0644 \) -o \
             ! \( -type d -o -type f \) \) -printf '%M %p\n')
[[ -z $modes ]] || { echo "$modes"; echo "not 0755 directories and 0644 files under umask 077" >&2; exit 1; }
tarballs=("$work"/out/cell-poller-*.tar.gz)
((${#tarballs[@]} == 1))
name=$(basename "${tarballs[0]}" .tar.gz)
version=${name#cell-poller-}
cmp "$work/out/$name.tar.gz" "$work/again/$name.tar.gz"
(cd "$work/out" && sha256sum --quiet -c "$name.tar.gz.sha256")

mkdir "$work/unpacked"
tar -xzf "$work/out/$name.tar.gz" -C "$work/unpacked"
[[ $(ls -A "$work/unpacked") == "$name" ]]
src=$work/unpacked/$name
if git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
    echo "$src is inside a git checkout" >&2
    exit 1
fi
cmake -S "$src" -B "$src/build" -G Ninja -DBUILD_TESTING=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build "$src/build" -j"${JOBS:-$(nproc)}" >/dev/null
if ! ctest --test-dir "$src/build" --output-on-failure -j"${JOBS:-$(nproc)}" -L 'unit|release|daemon' \
    >"$work/ctest.log" 2>&1; then
    tail -n 80 "$work/ctest.log"
    echo "the unpacked tarball's tests failed" >&2
    exit 1
fi
grep -E '^[0-9]+% tests passed|^(unit|release|daemon) +=' "$work/ctest.log"
cmake -DSOURCE_DIR="$src" -DVERSION="$version" -DRELEASE_DIR="$work/out" -DRELEASE_URL="$url" \
    -DRELEASE_HOMEPAGE="$homepage" -DRELEASE_MAINTAINER="$maintainer" \
    -P "$src/tests/release/release_metadata_test.cmake"
echo "ok: $name.tar.gz $(cut -d' ' -f1 "$work/out/$name.tar.gz.sha256")"
