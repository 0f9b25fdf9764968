// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// The daemon's only link to the modem: one call of poll_modem opens the AT
// command channel, sends the fixed command sequence, reads one reply per
// command into its response buffer and closes the channel again.
//
// The device is used in blocking mode. A one-shot SIGALRM watchdog, armed
// right after the open, closes the descriptor if the modem stops answering;
// the read that waits then fails with EBADF and the poll ends as POLL_TIMEOUT.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "cell_info.h"

// Over one whole poll, unless the build sets another (CELL_POLLER_WATCHDOG_SECONDS).
inline constexpr unsigned DEFAULT_WATCHDOG_SECONDS = 5;
inline constexpr long COMMAND_SETTLE_USEC = 100'000;  // between a command and its read

// Most bytes taken by the one read of the start-up command's reply: it may
// fill reg_buf, as it is never parsed. The queries' read sizes, which leave
// room for the terminator, are in cell_info.h beside the buffer sizes.
inline constexpr std::size_t INIT_READ_SIZE = REG_BUF_SIZE;

inline constexpr std::string_view CMD_INIT = "AT^CURC=1\r";
inline constexpr std::string_view CMD_REGISTRATION = "AT+CGREG?\r";
inline constexpr std::string_view CMD_FREQUENCY = "AT^HFREQINFO?\r";
inline constexpr std::string_view CMD_SIGNAL = "AT^HCSQ?\r";

// Reply texts of the last poll, each NUL-terminated; the empty text means no
// reply. All three are empty after a poll that did not end POLL_OK. They live
// for the whole process; the report writer reuses reg_buf once the replies
// have been parsed, and the next poll refills or clears it.
extern std::array<char, REG_BUF_SIZE> reg_buf;
extern std::array<char, FREQ_BUF_SIZE> freq_buf;
extern std::array<char, SIGNAL_BUF_SIZE> signal_buf;

// Cancels any alarm inherited across exec, installs the SIGALRM handler that
// ends a stuck poll (SA_RESTART, empty mask), gives SIGTERM, SIGINT, SIGHUP
// and SIGQUIT their default action back, then unblocks every signal, so that
// the watchdog and the signals that stop the daemon reach it whatever mask
// and dispositions it inherited; other dispositions (SIGPIPE, which debug
// mode ignores first) stay as they are. Call once, after start_console and
// before the first poll; the outcome is not checked.
void install_watchdog();

// The SIGALRM handler: closes the running poll's descriptor, nothing else.
// Between polls there is none, and it closes nothing.
void on_watchdog_alarm(int signal_number);

// One poll of the modem at `device`, under a watchdog of `watchdog_seconds`.
// With `make_terminal_raw`, a device that
// is a terminal is switched to raw mode right after the watchdog is armed,
// when its settings are not raw already. In debug mode a failed open prints
// one line on stdout. On return the device is closed, no watchdog alarm is
// pending (unless a SIGALRM from outside ended the poll before the
// watchdog's own), and the three buffers hold NUL-terminated texts:
//   POLL_OK          each buffer holds its reply or the empty text
//   POLL_TIMEOUT     all empty; the next poll starts with the init command
//   POLL_OPEN_FAILED all empty; nothing was written; likewise
poll_status poll_modem(bool debug_mode, const char* device, bool make_terminal_raw = false,
                       unsigned watchdog_seconds = DEFAULT_WATCHDOG_SECONDS);

// What one poll does, step by step, for a program that shows it (the probe).
// The daemon's poll has no observer, and its code is the same as if none
// could be given: the observed poll is the same code made a second time.
class poll_observer {
  public:
    // The device is open as `fd`; the watchdog is not armed yet. false:
    // leave it alone (it is closed again; POLL_OPEN_FAILED).
    virtual bool opened(int fd) = 0;
    // `command` has just been written.
    virtual void written(std::string_view command) = 0;
    // The read of its reply returned `n` bytes into `buf`, or -1 with errno
    // set. Leaves errno as it found it.
    virtual void read_returned(const char* buf, ssize_t n) = 0;
    // Commands sent after the three queries, in the same open and under the
    // same watchdog; each reply is read into extra_reply(), as a query's.
    virtual std::size_t extra_count() = 0;
    virtual std::string_view extra_command(std::size_t index) = 0;
    virtual std::span<char> extra_reply() = 0;

  protected:
    poll_observer() = default;
    poll_observer(const poll_observer&) = default;
    poll_observer& operator=(const poll_observer&) = default;
    ~poll_observer() = default;
};

// poll_modem, telling `observer` each step.
poll_status poll_modem(poll_observer& observer, bool debug_mode, const char* device,
                       bool make_terminal_raw, unsigned watchdog_seconds);

// Whether the next poll starts with CMD_INIT. Exposed for tests only.
bool modem_init_pending();
