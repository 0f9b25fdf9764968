# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: 2026 the cell_poller authors
# Sourced by the Debian packages' checks.
#   skip_without PROGRAM... -- PACKAGE   exits 77 naming PACKAGE if one is missing
#   lint_ok DEB                          lintian: errors and warnings fail, but
#                                        initial-upload-closes-no-bugs, which every
#                                        package made outside Debian's archive gets
#                                        (docs/installing.md); the pedantic and
#                                        informational tags are shown
fail() { echo "FAIL: $*"; exit 1; }
skip_without() {
    while [[ $1 != -- ]]; do
        command -v "$1" >/dev/null || { echo "SKIP: no $1 (Debian package ${*: -1})"; exit "${CELL_POLLER_SKIP:-77}"; }
        shift
    done
}
lint_ok() {
    local lint
    lint=$(lintian --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs --pedantic \
        "$1" 2>&1) || { echo "$lint"; fail "lintian reports errors or warnings on $1"; }
    grep -v 'running with root privileges' <<<"$lint" || true
}
JOBS=${JOBS:-$(nproc)}
