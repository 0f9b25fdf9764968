// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// soak_facts: writes what the soak needs to know of one configured copy of
// the daemon, taken from the daemon's own headers and code, as a JSON object:
//
//   soak_facts OUTPUT.json
//
//   device, report, lock  the copy's configured paths
//   pause_seconds, suspend_seconds, watchdog_seconds
//                         its pause before each cycle, after a timeout, and its
//                         watchdog over one poll
//   report_temp_suffix    the name the report is written under first, after its own
//   fields                the record's fields in report order
//   commands              [name, bytes] of every command, in the order a poll sends them
//   report_template       the document with "%s" for each field and "%d" for the counter
//   trace                 one cycle's trace as print_trace writes it, each value
//                         shown as "{field}"
//   open_failed           the line a failed open prints, with "{device}" and "{errno}"
//
// The soak is written in Python and cannot include the headers; this is how
// it reads them instead of keeping copies. OUTPUT is replaced whole. Exit
// status 0, or 1 when it cannot be written.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "cell_info.h"
#include "config.h"  // the settings of the copy described, as it is built with them
#include "modem_channel.h"
#include "report.h"

namespace {

// The commands in the order poll_modem sends them; the first only at the
// start and after a timeout.
constexpr std::pair<const char*, std::string_view> COMMANDS[] = {
    {"init", CMD_INIT},
    {"registration", CMD_REGISTRATION},
    {"frequency", CMD_FREQUENCY},
    {"signal", CMD_SIGNAL},
};

// A field's value in the trace's sample: its name in braces.
static_assert(sizeof(cell_field::name) + 2 <= FIELD_SIZE);

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// What `emit` prints on stdout, caught in an unnamed temporary file.
template <typename Emit>
std::string stdout_of(Emit emit) {
    std::string text;
    std::FILE* sink = std::tmpfile();
    const int saved = dup(STDOUT_FILENO);
    if (sink == nullptr || saved == -1) {
        return text;
    }
    std::fflush(stdout);
    dup2(fileno(sink), STDOUT_FILENO);
    emit();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::rewind(sink);
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, sink)) > 0) {
        text.append(buf, n);
    }
    std::fclose(sink);
    return text;
}

void replace_last(std::string& text, std::string_view what, std::string_view with) {
    const std::size_t at = text.rfind(what);
    if (at != std::string::npos) {
        text.replace(at, what.size(), with);
    }
}

std::string trace_sample() {
    cell_info info{};
    for (const cell_field& field : CELL_FIELDS) {
        const std::string value = std::string("{") + field.name + "}";
        value.copy((info.*field.member).data(), FIELD_SIZE - 1);
    }
    return stdout_of([&info] { print_trace(info); });
}

std::string open_failed_sample() {
    // Below a device file nothing can exist: the open fails before anything
    // is written, with ENOTDIR.
    constexpr std::string_view missing = "/dev/null/modem";
    std::string line = stdout_of([&] { poll_modem(true, missing.data()); });
    replace_last(line, std::to_string(ENOTDIR), "{errno}");
    replace_last(line, missing, "{device}");
    return line;
}

// Writes a new file beside `path` and renames it over `path`, so that a
// reader finds the old facts or the new, and no link is followed.
bool write_whole(const std::string& path, const std::string& text) {
    std::string temp = path + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    if (fd == -1) {
        std::fprintf(stderr, "soak_facts: %s: %s\n", temp.c_str(), std::strerror(errno));
        return false;
    }
    // A build's output: readable by all, as the umask allows.
    const mode_t mask = umask(0);
    umask(mask);
    const bool written = fchmod(fd, 0644 & ~mask) == 0 &&
                         write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int saved = errno;
    if (close(fd) != 0 || !written || rename(temp.c_str(), path.c_str()) != 0) {
        std::fprintf(stderr, "soak_facts: %s: %s\n", path.c_str(),
                     std::strerror(written ? errno : saved));
        unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: soak_facts OUTPUT.json\n", stderr);
        return 1;
    }
    std::string json = "{\n";
    json += " \"device\": " + json_string(MODEM_DEVICE) + ",\n";
    json += " \"report\": " + json_string(REPORT_PATH) + ",\n";
    json += " \"report_temp_suffix\": " + json_string(REPORT_TEMP_SUFFIX) + ",\n";
    json += " \"lock\": " + json_string(LOCK_PATH) + ",\n";
    json += " \"pause_seconds\": " + std::to_string(CYCLE_PAUSE_SECONDS) + ",\n";
    json += " \"suspend_seconds\": " + std::to_string(SUSPEND_SECONDS) + ",\n";
    json += " \"watchdog_seconds\": " + std::to_string(WATCHDOG_SECONDS) + ",\n";
    json += " \"fields\": [";
    for (const cell_field& field : CELL_FIELDS) {
        json += (&field == CELL_FIELDS.data() ? "" : ", ") + json_string(field.name);
    }
    json += "],\n \"commands\": [";
    for (std::size_t i = 0; i < std::size(COMMANDS); ++i) {
        json += (i == 0 ? "[" : ", [") + json_string(COMMANDS[i].first) + ", " +
                json_string(COMMANDS[i].second) + "]";
    }
    json += "],\n";
    json += " \"report_template\": " +
            json_string(std::string_view(REPORT_TEMPLATE.data(), REPORT_TEMPLATE.size() - 1)) +
            ",\n";
    const std::string trace = trace_sample();
    const std::string open_failed = open_failed_sample();
    if (trace.empty() || open_failed.find("{errno}") == std::string::npos) {
        std::fputs("soak_facts: could not catch the trace's lines\n", stderr);
        return 1;
    }
    json += " \"trace\": " + json_string(trace) + ",\n";
    json += " \"open_failed\": " + json_string(open_failed) + "\n}\n";
    return write_whole(argv[1], json) ? 0 : 1;
}
