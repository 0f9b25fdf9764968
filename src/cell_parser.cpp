// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
#include "cell_parser.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

constexpr char CR = '\r';
constexpr std::string_view LINE_END = "\r\n";

// The daemon's notes: none. Every call of it compiles to nothing.
struct no_notes {
    static constexpr void note(std::size_t /*field*/, empty_reason /*why*/) {}
    static constexpr void note_gate(std::size_t /*first*/, std::size_t /*last*/,
                                    empty_reason /*why*/, std::size_t /*span*/) {}
};

// The probe's: the reason for each field.
struct noting {
    field_notes& notes;
    void note(std::size_t field, empty_reason why) { notes.reason[field] = why; }
    void note_gate(std::size_t first, std::size_t last, empty_reason why, std::size_t span) {
        for (std::size_t i = first; i <= last; ++i) {
            notes.reason[i] = why;
            notes.line_span[i] = span;
        }
    }
};

// Where the parser's tag starts, or npos when the reply has no tagged line
// that ends within MAX_LINE_SPAN. Only the first occurrence of the tag counts.
// A shut gate leaves fields `first` to `last` empty, and says why.
template <class Notes>
std::size_t gate(std::string_view reply, std::string_view tag, Notes& notes, std::size_t first,
                 std::size_t last) {
    const std::size_t at = reply.find(tag);
    if (at == std::string_view::npos) {
        notes.note_gate(first, last, empty_reason::no_tag, 0);
        return at;
    }
    const std::size_t line_end = reply.find(LINE_END, at);
    if (line_end == std::string_view::npos) {
        notes.note_gate(first, last, empty_reason::no_line_end, 0);
        return line_end;
    }
    if (line_end - at > MAX_LINE_SPAN) {
        notes.note_gate(first, last, empty_reason::line_too_long, line_end - at);
        return std::string_view::npos;
    }
    return at;
}

// Bounded, terminating copy; the field was cleared, so a value that is not
// copied stays the empty text.
void store(field_text& field, std::string_view value) {
    const std::size_t n = value.size() < FIELD_SIZE - 1 ? value.size() : FIELD_SIZE - 1;
    std::memcpy(field.data(), value.data(), n);
    field[n] = '\0';
}

// The value between the n-th `start` delimiter after the tag and the next
// `end` delimiter, into field number `index` of CELL_FIELDS.
template <class Notes>
void extract(std::string_view reply, std::size_t tag_at, char start, int n, char end,
             field_text& field, Notes& notes, std::size_t index) {
    const std::size_t from = skip_past_nth(reply, tag_at, start, n);
    if (from == std::string_view::npos) {
        notes.note(index, empty_reason::too_few_starts);
        return;
    }
    const std::size_t to = reply.find(end, from);
    if (to == std::string_view::npos) {
        notes.note(index, empty_reason::no_end);
        return;
    }
    // Not substr: its range check would pull libstdc++'s exception code into
    // builds that cannot prove from <= to <= size, as this function does.
    store(field, std::string_view(reply.data() + from, to - from));
    notes.note(index, to == from ? empty_reason::nothing_between : empty_reason::none);
}

bool is_atoi_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Leading decimal number of `text` in the manner of atoi, clamped at the
// 64-bit limits instead of overflowing.
std::int64_t read_leading_number(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_atoi_space(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    // Accumulated toward the sign so that the 64-bit minimum is reachable.
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const int digit = text[i] - '0';
        if (negative) {
            value = value < (min + digit) / 10 ? min : value * 10 - digit;
        } else {
            value = value > (max - digit) / 10 ? max : value * 10 + digit;
        }
    }
    return value;
}

}  // namespace

std::size_t skip_past_nth(std::string_view text, std::size_t from, char ch, int n) {
    std::size_t cursor = from;
    for (int i = 0; i < n; ++i) {
        const std::size_t at = text.find(ch, cursor);
        if (at == std::string_view::npos) {
            return at;
        }
        cursor = at + 1;
    }
    return cursor;
}

namespace {

// Field numbers in CELL_FIELDS and EXTRACTION_RULES.
enum : std::size_t {
    LAC,
    CELL_ID,
    BAND,
    EARFCN1,
    FREQ1,
    BANDWIDTH1,
    EARFCN2,
    FREQ2,
    BANDWIDTH2,
    RSSI
};
static_assert(CELL_FIELDS[LAC].member == &cell_info::lac);
static_assert(CELL_FIELDS[BAND].member == &cell_info::band);
static_assert(CELL_FIELDS[RSSI].member == &cell_info::rssi);
static_assert(EXTRACTION_RULES[LAC].tag == REGISTRATION_TAG &&
              EXTRACTION_RULES[CELL_ID].tag == REGISTRATION_TAG);
static_assert(EXTRACTION_RULES[RSSI].tag == SIGNAL_TAG);

// One field by its rule.
template <std::size_t index, class Notes>
void extract_field(std::string_view reply, std::size_t tag_at, cell_info& info, Notes& notes) {
    constexpr extraction_rule rule = EXTRACTION_RULES[index];
    extract(reply, tag_at, rule.start, rule.n, rule.end, info.*CELL_FIELDS[index].member, notes,
            index);
}

template <class Notes>
void registration(std::string_view reply, cell_info& info, Notes& notes) {
    const std::size_t at = gate(reply, REGISTRATION_TAG, notes, LAC, CELL_ID);
    if (at == std::string_view::npos) {
        return;
    }
    extract_field<LAC>(reply, at, info, notes);
    extract_field<CELL_ID>(reply, at, info, notes);
}

template <class Notes>
void frequency_info(std::string_view reply, cell_info& info, Notes& notes) {
    const std::size_t at = gate(reply, FREQUENCY_TAG, notes, BAND, BANDWIDTH2);
    if (at == std::string_view::npos) {
        return;
    }
    extract_field<BAND>(reply, at, info, notes);
    extract_field<EARFCN1>(reply, at, info, notes);
    extract_field<FREQ1>(reply, at, info, notes);
    extract_field<BANDWIDTH1>(reply, at, info, notes);
    extract_field<EARFCN2>(reply, at, info, notes);
    extract_field<FREQ2>(reply, at, info, notes);
    extract_field<BANDWIDTH2>(reply, at, info, notes);
}

empty_reason convert(field_text& rssi);

template <class Notes>
void signal_quality(std::string_view reply, cell_info& info, Notes& notes) {
    const std::size_t at = gate(reply, SIGNAL_TAG, notes, RSSI, RSSI);
    if (at == std::string_view::npos) {
        return;
    }
    constexpr extraction_rule rule = EXTRACTION_RULES[RSSI];
    const std::size_t from = skip_past_nth(reply, at, rule.start, rule.n);
    if (from == std::string_view::npos) {
        notes.note(RSSI, empty_reason::too_few_starts);
        return;
    }
    // A comma anywhere later wins over the CR that ends the tagged line.
    std::size_t to = reply.find(rule.end, from);
    if (to == std::string_view::npos) {
        to = reply.find(CR, from);
    }
    if (to == std::string_view::npos) {
        notes.note(RSSI, empty_reason::no_end);
        return;
    }
    store(info.rssi, std::string_view(reply.data() + from, to - from));
    // An empty value is left as it is; the conversion says so.
    notes.note(RSSI, convert(info.rssi));
}

template <class Notes>
void responses(const char* reg, const char* freq, const char* signal, cell_info& info,
               Notes& notes) {
    info = cell_info{};
    registration(reg, info, notes);
    frequency_info(freq, info, notes);
    signal_quality(signal, info, notes);
}

// convert_rssi, saying why it leaves the field empty: nothing to convert,
// or the unknown value.
empty_reason convert(field_text& rssi) {
    const std::string_view text(rssi.data());
    if (text.empty()) {
        return empty_reason::nothing_between;
    }
    const std::int64_t number = read_leading_number(text);
    if (number == RSSI_UNKNOWN) {
        rssi.fill('\0');
        return empty_reason::signal_unknown;
    }
    // Low 32 bits, then a wrapping subtraction: defined for every input.
    const auto low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(number));
    const auto dbm = static_cast<std::int32_t>(low - static_cast<std::uint32_t>(RSSI_OFFSET));
    rssi.fill('\0');
    std::to_chars(rssi.data(), rssi.data() + FIELD_SIZE - 1, dbm);
    return empty_reason::none;
}

}  // namespace

void parse_registration(std::string_view reply, cell_info& info) {
    no_notes notes;
    registration(reply, info, notes);
}

void parse_frequency_info(std::string_view reply, cell_info& info) {
    no_notes notes;
    frequency_info(reply, info, notes);
}

void parse_signal_quality(std::string_view reply, cell_info& info) {
    no_notes notes;
    signal_quality(reply, info, notes);
}

void convert_rssi(field_text& rssi) {
    convert(rssi);
}

void parse_responses(const char* reg, const char* freq, const char* signal, cell_info& info) {
    no_notes notes;
    responses(reg, freq, signal, info, notes);
}

void parse_responses(const char* reg, const char* freq, const char* signal, cell_info& info,
                     field_notes& notes) {
    notes = field_notes{};
    noting noter{notes};
    responses(reg, freq, signal, info, noter);
}
