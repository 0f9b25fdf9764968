// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
#include "scenario.h"

#include "escape.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>

namespace modem_sim {
namespace {

// Large enough for any oversized reply worth testing, small enough to stay a typo guard.
constexpr std::size_t MAX_BYTES = 64UL * 1024 * 1024;
// Upper limit for each number read by number(): delays, gaps, counts, offsets and phase lengths.
// It fits in 32 bits, so the later casts to std::size_t lose nothing and adding such a number of
// milliseconds to a clock time does not overflow.
constexpr std::int64_t MAX_NUMBER = 1'000'000'000;

// Six bytes, so a rule with the plain ok action accepts split offsets 1 to 5. The reply action
// also appends these bytes after its own line.
constexpr std::string_view OK_REPLY = "\r\nOK\r\n";
constexpr std::string_view ERROR_REPLY = "\r\nERROR\r\n";

// CR and LF do not count as blanks here, which is why run() strips the CR of a CR LF line itself.
bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && is_blank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// Cuts the first blank-separated word off `rest`.
std::string_view next_word(std::string_view& rest) {
    // Both ends are trimmed before and after the cut, so an empty `rest` afterwards means that
    // nothing but blanks followed the word. expect_end() relies on this. Blank input gives an
    // empty word, which callers must reject themselves.
    rest = trim(rest);
    std::size_t end = 0;
    while (end < rest.size() && !is_blank(rest[end])) {
        ++end;
    }
    std::string_view word = rest.substr(0, end);
    rest = trim(rest.substr(end));
    return word;
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        // std::toupper is undefined for negative values, which a plain char holds for bytes above
        // 0x7f on some platforms, hence the cast to unsigned char.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

// Reads a scenario line by line into sc_. Statements before the first "phase" line set
// scenario-wide values; later ones go to the newest phase. Problems are thrown as scenario_error,
// so a caller gets a fully checked scenario or none. An object serves for one run(), which moves
// the result out.
class parser {
  public:
    parser(std::istream& in, std::filesystem::path dir) : in_(in), dir_(std::move(dir)) {}

    scenario run() {
        std::string raw_line;
        while (std::getline(in_, raw_line)) {
            // Counted before blank and comment lines are skipped, so that error messages give the
            // line number in the file.
            ++line_;
            if (!raw_line.empty() && raw_line.back() == '\r') {
                raw_line.pop_back();
            }
            std::string_view rest = trim(raw_line);
            if (rest.empty() || rest.front() == '#') {
                continue;
            }
            statement(rest);
        }
        // getline() ends the loop at the end of the input and on an I/O failure alike; only bad()
        // tells a broken read from a normal end.
        if (in_.bad()) {
            fail("read error");
        }
        // The last phase has no "phase" line after it to trigger this check, so it is made here.
        finish_phase();
        check_schedule();
        // sc_ is a member, so a plain return would copy it.
        return std::move(sc_);
    }

  private:
    [[noreturn]] void fail(const std::string& what) const { throw scenario_error(line_, what); }

    // The pointer goes into a vector and is stale once start_phase() has appended another phase,
    // so fetch it again after that.
    phase* current_phase() { return sc_.phases.empty() ? nullptr : &sc_.phases.back(); }

    void expect_end(std::string_view rest, std::string_view keyword) const {
        if (!rest.empty()) {
            fail("unexpected text after '" + std::string(keyword) + "': '" + std::string(rest) +
                 "' (comments must be on lines of their own)");
        }
    }

    // The whole of `text` must be digits, with a minus sign the only other thing from_chars
    // accepts. "5x" fails because parsing stops before the end, "+5" because from_chars takes no
    // plus sign, and a value too big for 64 bits through `ec`. `min` is 0 where none is a sensible
    // amount and 1 where it is not.
    std::int64_t number(std::string_view text, std::string_view what, std::int64_t min) const {
        std::int64_t value = 0;
        const char* end = text.data() + text.size();
        auto [ptr, ec] = std::from_chars(text.data(), end, value);
        if (text.empty() || ec != std::errc() || ptr != end || value < min || value > MAX_NUMBER) {
            fail(std::string(what) + " must be a whole number from " + std::to_string(min) +
                 " to " + std::to_string(MAX_NUMBER) + ", not '" + std::string(text) + "'");
        }
        return value;
    }

    bool on_off(std::string_view& rest, std::string_view keyword, std::string_view yes,
                std::string_view no) const {
        // The word is cut off first so that expect_end() sees only what follows it. Trailing text
        // is therefore reported before a wrong value is.
        std::string_view word = next_word(rest);
        expect_end(rest, keyword);
        if (word == yes) {
            return true;
        }
        if (word == no) {
            return false;
        }
        // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on operator+ here.
        std::string what = "'";
        what.append(keyword)
            .append("' takes '")
            .append(yes)
            .append("' or '")
            .append(no)
            .append("'");
        fail(what);
    }

    void statement(std::string_view rest) {
        std::string_view keyword = next_word(rest);
        // Null until the first "phase" line. The branches below use it to choose between the
        // phase's settings and the scenario's, or to refuse a keyword in the wrong place.
        phase* ph = current_phase();
        if (keyword == "phase") {
            // The phase being left is checked only now, because its "absent" line may come
            // anywhere after its "phase" line. This must precede start_phase(), which makes
            // another phase the current one.
            finish_phase();
            start_phase(rest);
        } else if (keyword == "when") {
            rule r = parse_rule(rest);
            // The duplicate check covers just the list being added to, so a phase may answer a
            // command differently from the scenario.
            add_rule(ph ? ph->rules : sc_.rules, std::move(r));
        } else if (keyword == "step") {
            if (!ph) {
                fail("'step' belongs inside a phase");
            }
            // Steps skip the duplicate check in add_rule(): a script may expect the same command
            // several times and answer it differently each time.
            ph->steps.push_back(parse_rule(rest));
        } else if (keyword == "urc") {
            (ph ? ph->urcs : sc_.urcs).push_back(parse_urc(rest));
        } else if (keyword == "echo") {
            bool value = on_off(rest, keyword, "on", "off");
            if (ph) {
                ph->echo = value;
            } else {
                sc_.echo = value;
            }
        } else if (keyword == "delay") {
            std::string_view word = next_word(rest);
            expect_end(rest, keyword);
            std::int64_t value = number(word, "delay", 0);
            if (ph) {
                ph->delay_ms = value;
            } else {
                sc_.delay_ms = value;
            }
        } else if (keyword == "repeat" || keyword == "terminal") {
            if (ph) {
                fail("'" + std::string(keyword) +
                     "' applies to the whole scenario; put it before " + "the first phase");
            }
            if (keyword == "repeat") {
                sc_.repeat = on_off(rest, keyword, "on", "off");
            } else {
                sc_.cooked_terminal = on_off(rest, keyword, "cooked", "raw");
            }
        } else if (keyword == "absent") {
            if (!ph) {
                fail("'absent' belongs inside a phase");
            }
            expect_end(rest, keyword);
            ph->absent = true;
        } else {
            fail("unknown keyword '" + std::string(keyword) +
                 "' (expected when, step, urc, echo, delay, repeat, terminal, phase or absent)");
        }
    }

    // Reads a name and an optional length. "phase idle ms=5000" gives the name "idle",
    // phase_length::millis and count 5000; with no length word the phase keeps
    // phase_length::forever and count 0.
    void start_phase(std::string_view rest) {
        phase ph;
        ph.line = line_;
        ph.name = std::string(next_word(rest));
        if (ph.name.empty()) {
            fail("'phase' needs a name");
        }
        std::string_view len = next_word(rest);
        expect_end(rest, "phase " + ph.name);
        if (!len.empty()) {
            std::size_t eq = len.find('=');
            std::string_view key = len.substr(0, eq);
            if (eq == std::string_view::npos) {
                fail("phase length must be opens=N or ms=N");
            }
            if (key == "opens") {
                ph.length = phase_length::opens;
            } else if (key == "ms") {
                ph.length = phase_length::millis;
            } else {
                fail("phase length must be opens=N or ms=N, not '" + std::string(len) + "'");
            }
            // The minimum of 1 matters to schedule::advance(): with zero-length phases and "repeat
            // on" its loop would go round for ever.
            ph.count = number(len.substr(eq + 1), key, 1);
        }
        sc_.phases.push_back(std::move(ph));
    }

    void finish_phase() {
        phase* ph = current_phase();
        if (ph && ph->absent && ph->length == phase_length::opens) {
            // Thrown directly instead of through fail(), because line_ has already moved on and
            // the message should point at the line where the phase began.
            throw scenario_error(ph->line, "phase '" + ph->name +
                                               "' is absent, so no open can end it; "
                                               "give it ms=N or no length");
        }
    }

    void check_schedule() const {
        // Written as i + 1 < size() since size() - 1 would wrap round without phases. The last
        // phase is left out: it may run for ever unless the scenario repeats.
        for (std::size_t i = 0; i + 1 < sc_.phases.size(); ++i) {
            if (sc_.phases[i].length == phase_length::forever) {
                throw scenario_error(sc_.phases[i].line, "phase '" + sc_.phases[i].name +
                                                             "' has no length, so the phases "
                                                             "after it would never run");
            }
        }
        // The loop above has already shown that the earlier phases have lengths, so testing the
        // last one is enough.
        if (sc_.repeat &&
            (sc_.phases.empty() || sc_.phases.back().length == phase_length::forever)) {
            fail("'repeat on' needs phases that all have a length");
        }
    }

    void add_rule(std::vector<rule>& rules, rule r) const {
        for (const rule& other : rules) {
            // Patterns are compared after upper-casing, so "at+csq" and "AT+CSQ" count as the same
            // command. As find_rule() takes the first match, a second rule with the same pattern
            // could not be reached.
            if (other.pattern == r.pattern) {
                fail("a rule for this command already exists on line " +
                     std::to_string(other.line));
            }
        }
        rules.push_back(std::move(r));
    }

    // Parses what follows "when" or "step": a command, then any key=value options, then an action
    // with its arguments. The checks that tie options to the action or to the reply's length wait
    // until the end, because the options are read before the action is known.
    rule parse_rule(std::string_view rest) const {
        rule r;
        r.line = line_;
        rest = trim(rest);
        if (!rest.empty() && rest.front() == '"') {
            // A command with blanks or odd bytes, as a recording writes it.
            r.pattern = normalize_command(parse_chunk(rest));
            // A quoted "*" is refused because rule::matches() would take it for the wildcard. A
            // star inside a longer quoted command is allowed and matches literally.
            if (r.pattern.empty() || r.pattern == "*") {
                fail("a quoted command must hold more than blanks and must not be \"*\"");
            }
            rest = trim(rest);
        } else {
            std::string_view pattern = next_word(rest);
            if (pattern.empty()) {
                fail("'when' needs a command, e.g. 'when AT+CGREG? ok'");
            }
            // Matching is by whole command, not by prefix, so AT+C* would not do what it seems to
            // promise.
            if (pattern != "*" && pattern.find('*') != std::string_view::npos) {
                fail("'*' stands alone, for every command");
            }
            r.pattern = upper(pattern);
        }

        bool has_split_options = false;
        std::string_view action;
        for (;;) {
            action = next_word(rest);
            std::size_t eq = action.find('=');
            // The first word without '=' is the action and ends the options. Text after the action
            // is not looked at here, so "reply +CSQ=1" keeps its '='.
            if (eq == std::string_view::npos) {
                break;
            }
            std::string_view key = action.substr(0, eq);
            std::string_view value = action.substr(eq + 1);
            if (key == "delay") {
                r.delay_ms = number(value, "delay", 0);
            } else if (key == "gap") {
                parse_gaps(value, r);
                has_split_options = true;
            } else if (key == "hangup") {
                r.hangup_after_ms = number(value, "hangup", 0);
            } else if (key == "split") {
                parse_split(value, r);
                has_split_options = true;
            } else {
                fail("unknown rule option '" + std::string(key) +
                     "' (expected delay=, split=, gap= or hangup=)");
            }
        }

        if (action == "ok" || action == "error") {
            expect_end(rest, action);
            r.bytes = action == "ok" ? OK_REPLY : ERROR_REPLY;
        } else if (action == "reply") {
            if (rest.empty()) {
                fail("'reply' needs the text of the reply line");
            }
            // For "reply +CSQ: 20" this gives \r\n+CSQ: 20\r\n followed by \r\nOK\r\n. Blanks
            // inside the text are kept, those around it are already trimmed.
            r.bytes = "\r\n" + std::string(rest) + "\r\n" + std::string(OK_REPLY);
        } else if (action == "raw") {
            r.bytes = parse_chunks(rest);
        } else if (action == "file") {
            r.bytes = read_reply_file(rest);
        } else if (action == "silent") {
            expect_end(rest, action);
            r.action = action_kind::silent;
        } else if (action == "hangup") {
            std::string_view word = next_word(rest);
            expect_end(rest, action);
            r.action = action_kind::hangup;
            // "forever" leaves absent_ms unset. A missing word reaches number() as empty text and
            // is rejected, so the duration has to be spelled out.
            if (word != "forever") {
                r.absent_ms = number(word, "hangup time", 0);
            }
        } else {
            fail("unknown action '" + std::string(action) +
                 "' (expected ok, error, reply, raw, file, silent or hangup)");
        }

        // Tracked with a flag because gaps_ms has a default entry and so cannot show whether gap=
        // was given.
        if (has_split_options && r.action != action_kind::output) {
            fail("split= and gap= only apply to replies");
        }
        if (r.hangup_after_ms && r.action == action_kind::hangup) {
            fail("hangup= does not go with the hangup action");
        }
        // gap_before() uses a single pause for all pieces and otherwise indexes gaps_ms by piece,
        // so a longer list must match the split offsets one to one. With split=5,10 and
        // gap=100,200 the second piece waits 100 ms and the third 200 ms.
        if (r.gaps_ms.size() > 1 && r.gaps_ms.size() != r.split.size()) {
            fail("gap= takes one pause, or one per split offset (" +
                 std::to_string(r.split.size()) + ")");
        }
        for (std::size_t offset : r.split) {
            // An offset equal to the size would leave an empty last piece. Offsets are at least 1
            // and increase, so with this check each piece holds at least one byte.
            if (offset >= r.bytes.size()) {
                fail("split offset " + std::to_string(offset) + " is not inside the " +
                     std::to_string(r.bytes.size()) + "-byte reply");
            }
        }
        return r;
    }

    void parse_split(std::string_view value, rule& r) const {
        // Starts afresh, so a repeated split= replaces the earlier one.
        r.split.clear();
        while (true) {
            std::size_t comma = value.find(',');
            // At the last item `comma` is npos and substr() takes all that is left. An empty item,
            // as in "5,,9" or after a trailing comma, is rejected by number().
            std::int64_t offset = number(value.substr(0, comma), "split offset", 1);
            auto u = static_cast<std::size_t>(offset);
            if (!r.split.empty() && u <= r.split.back()) {
                fail("split offsets must increase");
            }
            r.split.push_back(u);
            if (comma == std::string_view::npos) {
                break;
            }
            value.remove_prefix(comma + 1);
        }
    }

    void parse_gaps(std::string_view value, rule& r) const {
        // Removes the default pause of 500 ms, which would otherwise count as the first entry.
        r.gaps_ms.clear();
        while (true) {
            std::size_t comma = value.find(',');
            r.gaps_ms.push_back(number(value.substr(0, comma), "gap", 0));
            if (comma == std::string_view::npos) {
                break;
            }
            value.remove_prefix(comma + 1);
        }
    }

    urc parse_urc(std::string_view rest) const {
        urc u;
        u.line = line_;
        std::string_view when = next_word(rest);
        if (when.substr(0, 6) == "every=") {
            // At least 1, because every_ms 0 is what marks output that comes once per open.
            u.every_ms = number(when.substr(6), "every", 1);
        } else if (when.substr(0, 3) == "at=") {
            u.at_ms = number(when.substr(3), "at", 0);
        } else {
            fail(
                "'urc' starts with every=MS or at=MS, e.g. urc every=1000 "
                "\"\\r\\n^RSSI: 20\\r\\n\"");
        }
        u.bytes = parse_chunks(rest);
        return u;
    }

    // One "quoted" chunk at the start of `rest`, cut off it.
    std::string parse_chunk(std::string_view& rest) const {
        if (rest.empty() || rest.front() != '"') {
            fail("expected a \"quoted\" chunk, found '" + std::string(rest) +
                 "' (comments must be on lines of their own)");
        }
        std::string error;
        // `error` is filled in for the message when the chunk cannot be decoded.
        std::optional<std::string> chunk = escape::unquote_chunk(rest, error);
        if (!chunk) {
            fail(error);
        }
        return *chunk;
    }

    // "text" chunks with C escapes, each optionally repeated: "ab\r\n"*3 "tail"
    std::string parse_chunks(std::string_view rest) const {
        std::string out;
        rest = trim(rest);
        if (rest.empty()) {
            fail("expected one or more \"quoted\" chunks");
        }
        while (!rest.empty()) {
            std::string chunk = parse_chunk(rest);
            std::int64_t times = 1;
            rest = trim(rest);
            if (!rest.empty() && rest.front() == '*') {
                rest = trim(rest.substr(1));
                std::size_t digits = 0;
                // A quote also ends the count, so "a"*3"b" works without a blank and gives aaab.
                while (digits < rest.size() && !is_blank(rest[digits]) && rest[digits] != '"') {
                    ++digits;
                }
                times = number(rest.substr(0, digits), "repeat count", 1);
                rest = trim(rest.substr(digits));
            }
            auto n = static_cast<std::size_t>(times);
            // Dividing instead of multiplying avoids overflow, and the test comes before the
            // append so that a mistyped count allocates nothing. `out` never exceeds MAX_BYTES, so
            // the subtraction cannot wrap. With `out` empty and a 4-byte chunk, up to 16777216
            // repeats pass. The empty() test guards the division by zero.
            if (!chunk.empty() && n > (MAX_BYTES - out.size()) / chunk.size()) {
                fail("more than " + std::to_string(MAX_BYTES) + " bytes");
            }
            for (std::size_t i = 0; i < n; ++i) {
                out += chunk;
            }
        }
        return out;
    }

    // A reply kept in a file of its own (the tests' fixtures): its bytes as they are. A relative
    // path is taken from the scenario's directory, so a scenario works from anywhere.
    std::string read_reply_file(std::string_view name) const {
        if (name.empty()) {
            fail("'file' needs the path of a reply file");
        }
        // An absolute name replaces dir_ altogether, and with an empty dir_ a relative one is
        // taken from the process's working directory. The name is the whole rest of the line, so
        // it may contain blanks.
        const std::filesystem::path path = dir_ / std::filesystem::path(name);
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            fail("cannot read reply file " + std::string(name));
        }
        std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (bytes.size() > MAX_BYTES) {
            fail("reply file " + std::string(name) + " is too large");
        }
        return bytes;
    }

    std::istream& in_;
    std::filesystem::path dir_;
    // The line being parsed, copied into each rule, urc and phase so that later messages can refer
    // to it.
    int line_ = 0;
    scenario sc_;
};

}  // namespace

// Compares exactly, so the caller must pass the command through normalize_command() first.
bool rule::matches(std::string_view command_upper) const {
    return pattern == "*" || command_upper == pattern;
}

scenario parse_scenario(std::istream& in, const std::filesystem::path& dir) {
    return parser(in, dir).run();
}

std::string normalize_command(std::string_view command) {
    // Uses isspace() rather than is_blank() because the CR that ends a command has to go too.
    while (!command.empty() && std::isspace(static_cast<unsigned char>(command.front()))) {
        command.remove_prefix(1);
    }
    while (!command.empty() && std::isspace(static_cast<unsigned char>(command.back()))) {
        command.remove_suffix(1);
    }
    return upper(command);
}

std::optional<std::string> next_command(std::string& input, bool cooked, std::string& ignored) {
    std::size_t cr = input.find('\r');
    // The CR stays part of the returned command. Without one, `input` is left whole for the next
    // call, when more bytes may have arrived.
    if (!cooked) {
        if (cr == std::string::npos) {
            return std::nullopt;
        }
        std::string command = input.substr(0, cr + 1);
        input.erase(0, cr + 1);
        return command;
    }
    // Each round looks for "AT" before the next CR. For "\r\nxAT\r" the first round drops the
    // leading CR, the second moves "\nx" to `ignored` and returns "AT\r".
    for (;;) {
        std::size_t at = 0;
        // Without a CR, `cr` is npos and the search covers all the input. Otherwise it stops at
        // the CR, so that an "AT" on a later line is not joined to this one.
        std::size_t end = std::min(cr, input.size());
        while (at + 1 < end && !(std::toupper(static_cast<unsigned char>(input[at])) == 'A' &&
                                 std::toupper(static_cast<unsigned char>(input[at + 1])) == 'T')) {
            ++at;
        }
        if (at + 1 >= end) {
            // A line without "AT" goes to `ignored` together with its CR. `cr` must then be
            // searched for again, since the erase has shifted the positions.
            if (cr != std::string::npos) {
                ignored.append(input, 0, cr + 1);
                input.erase(0, cr + 1);
                cr = input.find('\r');
                continue;
            }
            // Keep a last 'A' that the next byte may make into "AT".
            std::size_t keep =
                !input.empty() && (input.back() == 'A' || input.back() == 'a') ? 1 : 0;
            ignored.append(input, 0, input.size() - keep);
            input.erase(0, input.size() - keep);
            return std::nullopt;
        }
        ignored.append(input, 0, at);
        input.erase(0, at);
        // A command has begun but is not complete. `input` now starts at its "AT", and the next
        // call picks it up from there.
        if (cr == std::string::npos) {
            return std::nullopt;
        }
        // `cr` was measured before the `at` bytes were erased, hence the subtraction; the + 1
        // takes in the CR.
        std::string command = input.substr(0, cr - at + 1);
        input.erase(0, cr - at + 1);
        return command;
    }
}

}  // namespace modem_sim
