// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
#include "metrics.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "cell_parser.h"

namespace {

using namespace metrics_families;

// The text just past the tag at `at` up to the first CR or LF, or the end.
std::string_view tagged_line(std::string_view reply, std::size_t at, std::size_t tag_size) {
    // The caller found the tag at `at`, so `from` is at most reply.size() and the view built below
    // stays inside the reply.
    const std::size_t from = at + tag_size;
    std::size_t to = reply.find_first_of("\r\n", from);
    if (to == std::string_view::npos) {
        // A reply cut off before its line end still gives its last line.
        to = reply.size();
    }
    return std::string_view(reply.data() + from, to - from);
}

// Blanks go first and then one pair of quotes, so blanks inside the quotes stay. A lone quote is
// kept, and "" gives an empty item, which at() returns just as it does a missing one.
std::string_view trimmed(std::string_view item) {
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) {
        item.remove_prefix(1);
    }
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) {
        item.remove_suffix(1);
    }
    if (item.size() >= 2 && item.front() == '"' && item.back() == '"') {
        item = std::string_view(item.data() + 1, item.size() - 2);
    }
    return item;
}

// The first N items of a line; `count` says how many the line has, up to N.
template <std::size_t N>
struct items {
    // Views into the reply, not copies: they hold only while the reply buffer keeps its text.
    std::array<std::string_view, N> item{};
    std::size_t count = 0;

    // Even an empty line has one item, an empty one, and "a," has two. Whatever follows the Nth
    // item is ignored.
    explicit items(std::string_view line) {
        std::size_t from = 0;
        while (count < N) {
            const std::size_t comma = line.find(',', from);
            const std::size_t to = comma == std::string_view::npos ? line.size() : comma;
            item[count++] = trimmed(std::string_view(line.data() + from, to - from));
            if (comma == std::string_view::npos) {
                break;
            }
            from = comma + 1;
        }
    }

    // Item k, counted from 1; empty when the line has fewer.
    [[nodiscard]] std::string_view at(std::size_t k) const {
        return k >= 1 && k <= count ? item[k - 1] : std::string_view();
    }
    // Tells an item that is there but empty from one that is missing, which at() does not;
    // carriers() ends its loops on it.
    [[nodiscard]] bool has(std::size_t k) const { return k >= 1 && k <= count; }
};

// One to nine decimal digits and nothing else.
bool number(std::string_view item, std::int64_t& value) {
    // Nine digits keep the value below 10^9, so neither the sum here nor a caller's multiplication
    // by 100'000 can overflow 64 bits.
    if (item.empty() || item.size() > 9) {
        return false;
    }
    value = 0;
    for (const char c : item) {
        if (c < '0' || c > '9') {
            // `value` holds the digits read so far at this point ("12x" leaves 12), so a caller
            // may use it only after true.
            return false;
        }
        value = value * 10 + (c - '0');
    }
    return true;
}

// Control and non-ASCII bytes become '?', so a line break in a reply cannot split a sample's line.
// Quotes and backslashes pass; label() escapes them.
char label_byte(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u <= 0x7e ? c : '?';
}

// Whether two items give the same label value.
bool same_label(std::string_view a, std::string_view b) {
    // Compares what label() would write, after the same cut and the same replacement: modes that
    // differ only past LABEL_BYTES, or only in unprintable bytes, would otherwise give the same
    // series twice.
    a = a.substr(0, LABEL_BYTES);
    b = b.substr(0, LABEL_BYTES);
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (label_byte(a[i]) != label_byte(b[i])) {
            return false;
        }
    }
    return true;
}

// The document, written into a fixed buffer; a family's HELP and TYPE come
// with its first sample. Its busiest writers stay out of line: the document
// is formatted once a cycle, and inlined at every call they would add some
// 4 KiB to the daemon.
class document {
  public:
    // The calls go family(), sample(), any number of label(), then one of the value writers, which
    // closes the labels and ends the line. finish() comes last.
    explicit document(std::span<char> out) : out_(out) {}

    // Writes nothing yet, so a caller may name a family before it knows whether a sample follows.
    // Naming the same one again would repeat its header, so callers keep a family's samples
    // together.
    void family(id f) {
        family_ = &FAMILIES[f];
        header_due_ = true;
    }

    [[gnu::noinline]] void sample() {
        if (header_due_) {
            text("# HELP ");
            text(family_->name);
            text(" ");
            text(family_->help);
            text("\n# TYPE ");
            text(family_->name);
            text(" ");
            text(family_->type);
            text("\n");
            header_due_ = false;
        }
        text(family_->name);
        labels_ = 0;
    }

    [[gnu::noinline]] void label(std::string_view key, std::string_view value) {
        // The first label after sample() opens the brace, later ones add a comma; end_labels()
        // closes it.
        text(labels_++ == 0 ? "{" : ",");
        text(key);
        text("=\"");
        // The cut counts bytes before escaping, so it never parts a backslash from the character
        // it escapes; the text written may be up to twice as long.
        for (const char c : value.substr(0, LABEL_BYTES)) {
            const char shown = label_byte(c);
            if (shown == '\\' || shown == '"') {
                text("\\");
            }
            text(std::string_view(&shown, 1));
        }
        text("\"");
    }

    void value(std::int64_t v) {
        end_labels();
        integer(v);
        text("\n");
    }

    void unsigned_value(std::uint64_t v) {
        end_labels();
        digits(v);
        text("\n");
    }

    // At most one decimal: -17.8, -9.
    void tenths_value(std::int64_t tenths) {
        end_labels();
        // Negated as unsigned, which is defined for the lowest int64 too. The sign is written
        // apart because the division loses it for small values: -5 gives magnitude 5, then "-",
        // "0" and ".5".
        const std::uint64_t magnitude = tenths < 0 ? 0 - static_cast<std::uint64_t>(tenths)
                                                   : static_cast<std::uint64_t>(tenths);
        if (tenths < 0) {
            text("-");
        }
        digits(magnitude / 10);
        if (magnitude % 10 != 0) {
            const char decimal[2] = {'.', static_cast<char>('0' + magnitude % 10)};
            text(std::string_view(decimal, 2));
        }
        text("\n");
    }

    // Takes no negative time: the cast would turn it into a huge one. format_metrics checks first.
    void seconds_value(std::int64_t nanoseconds) {
        end_labels();
        const auto ns = static_cast<std::uint64_t>(nanoseconds);
        digits(ns / 1'000'000'000U);
        text(".");
        // Cut to whole microseconds, not rounded. The loop writes all six digits, leading zeros
        // included: 5'000'000 ns gives micro 5000 and "0.005000".
        const std::uint64_t micro = ns % 1'000'000'000U / 1'000U;
        for (std::uint64_t scale = 100'000; scale > 0; scale /= 10) {
            const char d = static_cast<char>('0' + micro / scale % 10);
            text(std::string_view(&d, 1));
        }
        text("\n");
    }

    // The length written, NUL-terminated, or 0 when it did not fit.
    std::size_t finish() {
        // All or nothing: a document that lost any piece is given up whole, and main then leaves
        // the metrics file alone for that cycle.
        if (overflow_ || at_ >= out_.size()) {
            if (!out_.empty()) {
                out_[0] = '\0';
            }
            return 0;
        }
        out_[at_] = '\0';
        return at_;
    }

  private:
    [[gnu::noinline]] void text(std::string_view piece) {
        // One byte is kept for the terminator.
        if (overflow_ || piece.size() >= out_.size() - at_) {
            // Stays set, so a shorter piece after one that did not fit is refused as well and the
            // text never has a gap. While it is unset, at_ is below out_.size() and the
            // subtraction above cannot wrap.
            overflow_ = true;
            return;
        }
        std::memcpy(out_.data() + at_, piece.data(), piece.size());
        at_ += piece.size();
    }

    [[gnu::noinline]] void digits(std::uint64_t v) {
        // The largest 64-bit value has 20 digits. They are filled in from the end, and the
        // do-while gives 0 its one digit.
        std::array<char, 20> buf{};
        std::size_t n = buf.size();
        do {
            buf[--n] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        text(std::string_view(buf.data() + n, buf.size() - n));
    }

    void integer(std::int64_t v) {
        if (v < 0) {
            text("-");
            digits(0 - static_cast<std::uint64_t>(v));
        } else {
            digits(static_cast<std::uint64_t>(v));
        }
    }

    void end_labels() { text(labels_ != 0 ? "} " : " "); }

    std::span<char> out_;
    std::size_t at_ = 0;
    // Reads out_, so it must be declared after it: members are initialised in the order of their
    // declaration. An empty buffer counts as overflowed from the start.
    bool overflow_ = out_.empty();
    const metrics_families::family* family_ = &FAMILIES[0];
    bool header_due_ = false;
    int labels_ = 0;
};

// A signal quantity: its family, the range of its steps and the value of
// step n in tenths, per_step * n + offset (the step's lower edge).
struct quantity {
    id family;
    // A larger step gives no sample.
    std::int64_t max_step;
    std::int64_t per_step;
    std::int64_t offset;
};

// For example, RSRP step 44 gives 10 * 44 - 1410 = -970 tenths, written as -97, and SINR step 120
// gives 2 * 120 - 202 = 38, written as 3.8.
constexpr std::array<quantity, 6> QUANTITIES = {{
    {RSSI, 96, 10, -1210},
    {RSRP, 97, 10, -1410},
    {SINR, 251, 2, -202},
    {RSRQ, 34, 5, -200},
    {RSCP, 96, 10, -1210},
    {ECIO, 65, 5, -325},
}};

// Which item of a mode's line holds each quantity, in QUANTITIES order; 0: none.
struct mode_layout {
    std::string_view mode;
    std::array<std::size_t, QUANTITIES.size()> item;
};

// Item 1 is the mode itself. In "LTE",50,44,120,20 the LTE row takes RSSI from 50, RSRP from 44,
// SINR from 120 and RSRQ from 20. A new quantity needs its column here at the same position as in
// QUANTITIES.
constexpr std::array<mode_layout, 4> MODES = {{
    {"GSM", {2, 0, 0, 0, 0, 0}},
    {"WCDMA", {2, 0, 0, 0, 3, 4}},
    {"LTE", {2, 3, 4, 5, 0, 0}},
    {"NR", {0, 2, 3, 4, 0, 0}},
}};

// The items a signal-quality line can carry: its mode and four steps.
using signal_items = items<5>;
// Two items before the carriers, seven per carrier.
constexpr std::size_t CARRIER_ITEMS = 7;
using frequency_items = items<2 + CARRIER_ITEMS * MAX_CARRIERS>;

struct signal_line {
    std::string_view mode;
    std::string_view line;
};

// The first line of each mode, in the order of the reply.
std::size_t signal_lines(std::string_view reply, std::array<signal_line, MAX_SIGNAL_MODES>& out) {
    std::size_t count = 0;
    for (std::size_t at = reply.find(SIGNAL_TAG); at != std::string_view::npos;
         at = reply.find(SIGNAL_TAG, at + SIGNAL_TAG.size())) {
        const std::string_view line = tagged_line(reply, at, SIGNAL_TAG.size());
        // The view points into the reply, so it outlives the temporary item list.
        const std::string_view mode = signal_items(line).at(1);
        if (mode.empty()) {
            continue;
        }
        bool seen = false;
        for (std::size_t i = 0; i < count && !seen; ++i) {
            seen = same_label(out[i].mode, mode);
        }
        if (!seen) {
            out[count++] = {mode, line};
            // Stops before a further mode would be stored past the array's end.
            if (count == out.size()) {
                break;
            }
        }
    }
    return count;
}

const mode_layout* layout_of(std::string_view mode) {
    const auto* const found = std::ranges::find_if(
        MODES, [mode](const mode_layout& layout) { return layout.mode == mode; });
    // An unknown mode still gets its SIGNAL_MODE sample but none of the quantities.
    return found == MODES.end() ? nullptr : found;
}

std::string_view line_of(std::string_view reply, std::string_view tag) {
    // Only the first line with the tag counts. Without one the empty line gives no usable items,
    // and the callers write no samples.
    const std::size_t at = reply.find(tag);
    return at == std::string_view::npos ? std::string_view() : tagged_line(reply, at, tag.size());
}

void registration(document& doc, std::string_view reply) {
    // <n>, <stat>, <lac>, <ci>, <act>
    const items<5> reg(line_of(reply, REGISTRATION_TAG));
    std::int64_t stat = 0;
    if (number(reg.at(2), stat)) {
        doc.family(REGISTRATION_STATUS);
        doc.sample();
        doc.value(stat);
    }
    // One of the two is enough; the other label is then empty. The sample's value is a constant 1,
    // since the labels carry the information.
    if (!reg.at(3).empty() || !reg.at(4).empty()) {
        doc.family(CELL_INFO);
        doc.sample();
        doc.label("lac", reg.at(3));
        doc.label("cell_id", reg.at(4));
        doc.label("act", reg.at(5));
        doc.value(1);
    }
}

void signal_quality(document& doc, std::string_view reply) {
    std::array<signal_line, MAX_SIGNAL_MODES> lines{};
    const std::size_t count = signal_lines(reply, lines);
    doc.family(SIGNAL_MODE);
    for (std::size_t i = 0; i < count; ++i) {
        doc.sample();
        doc.label("mode", lines[i].mode);
        doc.value(1);
    }
    // Quantities outside, modes inside: each family's samples then follow its one header.
    for (std::size_t q = 0; q < QUANTITIES.size(); ++q) {
        const quantity& what = QUANTITIES[q];
        doc.family(what.family);
        for (std::size_t i = 0; i < count; ++i) {
            const mode_layout* layout = layout_of(lines[i].mode);
            std::int64_t step = 0;
            // The order matters: the layout must exist before it is read, and number() must set
            // `step` before it is compared.
            if (layout == nullptr || layout->item[q] == 0 ||
                !number(signal_items(lines[i].line).at(layout->item[q]), step) ||
                step > what.max_step) {
                continue;
            }
            doc.sample();
            doc.label("rat", layout->mode);
            doc.tenths_value(what.per_step * step + what.offset);
        }
    }
}

// A number above 0, or 0.
std::int64_t positive(std::string_view item) {
    std::int64_t value = 0;
    // Not simply `value`, which may hold the leading digits of a refused item.
    return number(item, value) ? value : 0;
}

void carriers(document& doc, std::string_view reply) {
    const frequency_items freq(line_of(reply, FREQUENCY_TAG));
    std::int64_t sysmode = 0;
    if (!number(freq.at(2), sysmode) || (sysmode != 6 && sysmode != 7)) {
        return;
    }
    // LTE gives frequencies in units of 100 kHz, NR in kHz.
    const std::string_view rat = sysmode == 6 ? "LTE" : "NR";
    // An LTE frequency of 18150 becomes 1'815'000'000 Hz.
    const std::int64_t hertz_per_unit = sysmode == 6 ? 100'000 : 1'000;
    constexpr std::string_view carrier_numbers = "1234";
    static_assert(carrier_numbers.size() == MAX_CARRIERS);
    constexpr std::array<std::string_view, 2> direction_names = {"downlink", "uplink"};

    // Items of carrier k (0-based) from its band on, and of its direction d
    // from its channel on: channel, frequency, bandwidth.
    const auto base = [](std::size_t k) { return 3 + CARRIER_ITEMS * k; };
    // Carrier 0 starts at item 3 and carrier 1 at item 10, so the second carrier's uplink (k = 1,
    // d = 1) has its channel in item 14, its frequency in 15 and its bandwidth in 16.
    const auto direction = [&](std::size_t k, std::size_t d) { return base(k) + 1 + 3 * d; };
    const auto carrier_labels = [&](std::size_t k) {
        doc.label("carrier", carrier_numbers.substr(k, 1));
        doc.label("rat", rat);
    };

    doc.family(CARRIER_BAND);
    // Ends at the first carrier the line has no item for; a band that is empty or 0 only skips
    // that carrier's sample.
    for (std::size_t k = 0; k < MAX_CARRIERS && freq.has(base(k)); ++k) {
        const std::int64_t band = positive(freq.at(base(k)));
        if (band > 0) {
            doc.sample();
            carrier_labels(k);
            doc.value(band);
        }
    }
    // The three families of a direction, each over every carrier.
    for (const id family : {CARRIER_CHANNEL, CARRIER_FREQUENCY, CARRIER_BANDWIDTH}) {
        doc.family(family);
        for (std::size_t k = 0; k < MAX_CARRIERS && freq.has(base(k)); ++k) {
            for (std::size_t d = 0; d < direction_names.size(); ++d) {
                const std::size_t first = direction(k, d);
                const std::int64_t frequency = positive(freq.at(first + 1));
                // A direction without a frequency is left out of all three families, its channel
                // and bandwidth included.
                if (frequency == 0) {
                    continue;
                }
                std::int64_t value = 0;
                // number() rather than positive(): channel 0 is a value to report.
                if (family == CARRIER_CHANNEL && !number(freq.at(first), value)) {
                    continue;
                }
                if (family == CARRIER_FREQUENCY) {
                    value = frequency * hertz_per_unit;
                }
                if (family == CARRIER_BANDWIDTH) {
                    value = positive(freq.at(first + 2)) * 1'000;
                    if (value == 0) {
                        continue;
                    }
                }
                // Only after every check: sample() writes the name at once, and nothing can take
                // it back.
                doc.sample();
                carrier_labels(k);
                doc.label("direction", direction_names[d]);
                doc.value(value);
            }
        }
    }
}

}  // namespace

std::size_t format_metrics(const char* reg, const char* freq, const char* signal,
                           const metrics_cycle& cycle, std::span<char> out) {
    document doc(out);
    doc.family(CYCLE);
    doc.sample();
    doc.value(cycle.cycle);
    doc.family(POLLS);
    const std::array<std::pair<std::string_view, std::uint64_t>, 3> polls = {{
        {"ok", cycle.polls.ok},
        {"timeout", cycle.polls.timeout},
        {"open_failed", cycle.polls.open_failed},
    }};
    // All three results are written every time, those still at 0 too.
    for (const auto& [result, n] : polls) {
        doc.sample();
        doc.label("result", result);
        doc.unsigned_value(n);
    }
    if (cycle.poll_nanoseconds >= 0) {
        doc.family(POLL_SECONDS);
        doc.sample();
        doc.seconds_value(cycle.poll_nanoseconds);
    }
    registration(doc, reg);
    signal_quality(doc, signal);
    carriers(doc, freq);
    return doc.finish();
}
