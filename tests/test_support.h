// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// Small helpers shared by the tests: temporary directories and whole files.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

inline std::string golden(const std::string& name) {
    return read_file(std::string(CELL_POLLER_GOLDEN_DIR) + "/" + name);
}

// Runs a tool of this machine (argv[0] a path; never under a cross emulator)
// with stdin from `in` and stdout and stderr into `out`, without a shell, and
// waits for it; its wait status, or -1 when it could not be started.
inline int run_host_tool(const std::vector<std::string>& argv, const std::string& in,
                         const std::string& out) {
    std::vector<std::string> words = argv;
    std::vector<char*> args;
    args.reserve(words.size() + 1);
    for (std::string& w : words) {
        args.push_back(w.data());
    }
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == -1) {
        return -1;
    }
    if (pid == 0) {
        const int input = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
        const int output = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (input == -1 || output == -1 || ::dup2(input, 0) == -1 || ::dup2(output, 1) == -1 ||
            ::dup2(output, 2) == -1) {
            ::_exit(126);
        }
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) == -1) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return status;
}

}  // namespace test_support
