// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// The device the simulator and the recorder present: a pseudo-terminal behind a symbolic link,
// its opens and closes by others watched on the event loop.
#pragma once

#include <termios.h>

#include <functional>
#include <string>

#include "event_loop.h"

namespace modem_sim {

class pty_device {
  public:
    // How a new pty's terminal is set up before anyone else can open it.
    using configure_terminal = std::function<void(termios&)>;

    // After it: present(), master() and slave() open (non-blocking, close-on-exec), the
    // terminal as `configure` made it (and as the kernel took it) in `applied`, path() the
    // slave's name, and watch() reporting opens and closes of it by others (our own open of
    // the slave comes before the watch). fatal_error (EXIT_RUNTIME) if any of it fails, and
    // then !present().
    void create(const event_loop& loop, const configure_terminal& configure, termios& applied);

    // Points `link` at path(), atomically replacing a symbolic link there: the path never
    // dangles or goes missing. fatal_error (EXIT_RUNTIME) if `link` is anything else; the
    // step that failed, with errno set, if the link cannot be made (`link` is as it was).
    enum class link_step { done, symlink, rename };
    link_step make_link(const std::string& link) const;

    // Removes `link` if it still points at path(), then closes the pty (hanging it up for
    // anyone still holding it). After it: !present(). Nothing if not present().
    void destroy(const event_loop& loop, const std::string& link);

    bool present() const { return master_ >= 0; }
    int master() const { return master_; }
    int slave() const { return slave_; }
    int watch() const { return watch_; }
    const std::string& path() const { return path_; }

  private:
    int master_ = -1;
    // Held open by us for the device's whole life. Bytes written to the master stay in the
    // slave's input queue across opens and closes (a tcflush on the master does not reach
    // them), so discarding stale output needs a slave descriptor to flush; holding it also
    // keeps the master from reporting hangup and EIO whenever the peer has it closed.
    int slave_ = -1;
    int watch_ = -1;
    std::string path_;
};

}  // namespace modem_sim
