// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// What a neighbour may leave at one of the daemon's paths in a directory that
// others can write, and that cannot be removed or replaced: a directory.
#pragma once

#include <cstddef>
#include <string_view>

// Between the path and the six letters or digits of a moved entry's name.
inline constexpr std::string_view MOVED_SUFFIX = ".moved.";

// Letters or digits a unique name ends in, beside the report's temporary file
// and a moved entry alike.
inline constexpr std::size_t UNIQUE_CHARS = 6;

// Writes UNIQUE_CHARS letters or digits at `out`, different from call to
// call; they need not be secret: a name that is taken only costs another try.
void fill_unique_chars(char* out);

// Renames whatever is at `path` to a unique name beside it, `path`,
// MOVED_SUFFIX and six letters or digits, so that its owner keeps it and the
// path is free. Never replaces an entry at the new name: renameat2 with
// RENAME_NOREPLACE, or, where the kernel or the file system lacks it, an
// lstat that finds no entry there first (a directory renamed over an empty
// directory made in between replaces nothing that holds data). A few names
// are tried. False, with errno set, when nothing was moved: a sticky
// directory, for instance, lets only the entry's owner and root rename it.
bool move_aside(const char* path);
