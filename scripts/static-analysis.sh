#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# Static analysis: clang-tidy (checks and names in .clang-tidy, tests/.clang-tidy)
# over the daemon (src/), cell_decode, modem_sim, the tests, the fuzz targets and
# the soak reader, and cppcheck over all but modem_sim and the tests, each file
# with the flags of its own build from the compile database. Exits non-zero on
# any finding. Every suppression in the code says why, next to it.
#
#   scripts/static-analysis.sh
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/lib/packages.sh
ensure_group build test static

BUILD=${BUILD_DIR:-build/static}
# Configuring is enough: CMake writes compile_commands.json without building.
# The presets' settings, in trees of their own.
cmake --preset default -B "$BUILD/main" >/dev/null
cmake --preset fuzz -B "$BUILD/fuzz" >/dev/null

# "database file..." lines: which build each file is analysed with.
units=()
for f in src/*.cpp tools/common/*.cpp tools/cell_decode/*.cpp tools/modem_sim/*.cpp tests/*/*.cpp \
    soak/*.cpp fuzz/replay_main.cpp; do
    units+=("$BUILD/main $f")
done
for f in fuzz/fuzz_*.cpp; do units+=("$BUILD/fuzz $f"); done

status=0
# clang-tidy goes on without a configuration it cannot parse, and says so only on stderr.
for dir in . tests; do
    if clang-tidy-14 --dump-config "$dir/any.cpp" -- 2>&1 | grep 'Error parsing'; then
        status=1
    fi
done
echo "clang-tidy: ${#units[@]} files"
printf '%s\n' "${units[@]}" |
    xargs -P "${JOBS:-$(nproc)}" -L 1 sh -c 'clang-tidy-14 --quiet -p "$0" "$1" 2>/dev/null' ||
    status=1

# cppcheck reads whole databases: keep only the entries of this project's own
# analysed code (not the CMake checks or modem_sim, which have their owner).
python3 - "$BUILD" <<'EOF'
import json, sys
build = sys.argv[1]
wanted = ("/src/", "/tools/common/", "/tools/cell_decode/", "/fuzz/", "/soak/")
for name in ("main", "fuzz"):
    entries = json.load(open(f"{build}/{name}/compile_commands.json"))
    keep = [e for e in entries if any(w in e["file"] for w in wanted)]
    json.dump(keep, open(f"{build}/{name}/cppcheck_commands.json", "w"))
EOF
for name in main fuzz; do
    echo "cppcheck: $name build"
    cppcheck --project="$BUILD/$name/cppcheck_commands.json" --std=c++20 --library=posix \
        --enable=warning,style,performance,portability --inconclusive --inline-suppr \
        --error-exitcode=1 --quiet -j "${JOBS:-$(nproc)}" || status=1
done

if ((status)); then
    echo "static analysis: findings above" >&2
else
    echo "static analysis: clean"
fi
exit "$status"
