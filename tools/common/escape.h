// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// The one home of how the tools write bytes as text: C-style escapes for logs and transcripts,
// and the "quoted" chunks of modem_sim's scenarios (modem_sim(1) describes both). modem_sim,
// cell_decode and the tests link it, so that what one writes the others read alike.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace escape {

// Printable ASCII (a space too) as it is, \r \n \t \\, and \xhh for every other byte. Holds
// afterwards: the result is printable ASCII only, one line.
std::string c_escape(std::string_view bytes);

// Bytes as one "quoted" chunk of a scenario (\r \n \\ \" \xhh, the rest as it is), which
// unquote_chunk() reads back as the same bytes.
std::string quote_chunk(std::string_view bytes);

// Reads the "quoted" chunk at the start of `rest`, which must begin with a double quote, and
// cuts it off `rest`. Returns its bytes, or nothing with `error` saying why ("\\x needs two
// hex digits", "unknown escape \\C", "unterminated \"quoted\" chunk"; `rest` unspecified).
std::optional<std::string> unquote_chunk(std::string_view& rest, std::string& error);

}  // namespace escape
