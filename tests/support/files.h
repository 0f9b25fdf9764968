// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// Files for the tests: a temporary directory of their own, whole files read and
// written, a file's mode and owner, what the daemon moved aside, and the
// golden documents of tests/golden. Nothing here fails a test: a file that
// cannot be read reads as empty.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "test_config.h"

namespace test_support {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class temp_dir {
  public:
    temp_dir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "cell_poller.XXXXXX");
        path_ = mkdtemp(pattern.data());
    }
    ~temp_dir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

inline unsigned mode_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return 0;
    }
    return st.st_mode & 07777;
}

// A file's kind, mode and owner, not following a link; all zero when it is not there.
struct file_facts {
    bool regular = false;
    unsigned mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

inline file_facts facts_of(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return {};
    }
    return {S_ISREG(st.st_mode), st.st_mode & 07777U, st.st_uid, st.st_gid};
}

// A document of tests/golden, whole.
inline std::string golden(const std::string& name) {
    return read_file(std::string(CELL_POLLER_GOLDEN_DIR) + "/" + name);
}

// What a directory once at `path` became when the daemon moved it aside:
// the entries beside it named `path`.moved.XXXXXX.
inline std::vector<std::string> moved_beside(const std::string& path) {
    const std::filesystem::path at(path);
    const std::string prefix = at.filename().string() + ".moved.";
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(at.parent_path())) {
        const std::string name = entry.path().filename();
        if (name.starts_with(prefix) && name.size() == prefix.size() + 6) {
            out.push_back(entry.path());
        }
    }
    return out;
}

}  // namespace test_support
