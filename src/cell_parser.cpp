// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
#include "cell_parser.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

constexpr char QUOTE = '"';
constexpr char COMMA = ',';
constexpr char CR = '\r';
constexpr std::string_view LINE_END = "\r\n";

// Where the parser's tag starts, or npos when the reply has no tagged line
// that ends within MAX_LINE_SPAN. Only the first occurrence of the tag counts.
std::size_t gate(std::string_view reply, std::string_view tag) {
    const std::size_t at = reply.find(tag);
    if (at == std::string_view::npos) {
        return at;
    }
    const std::size_t line_end = reply.find(LINE_END, at);
    if (line_end == std::string_view::npos || line_end - at > MAX_LINE_SPAN) {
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
// `end` delimiter.
void extract(std::string_view reply, std::size_t tag_at, char start, int n, char end,
             field_text& field) {
    const std::size_t from = skip_past_nth(reply, tag_at, start, n);
    if (from == std::string_view::npos) {
        return;
    }
    const std::size_t to = reply.find(end, from);
    if (to == std::string_view::npos) {
        return;
    }
    // Not substr: its range check would pull libstdc++'s exception code into
    // builds that cannot prove from <= to <= size, as this function does.
    store(field, std::string_view(reply.data() + from, to - from));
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

void parse_registration(std::string_view reply, cell_info& info) {
    const std::size_t at = gate(reply, REGISTRATION_TAG);
    if (at == std::string_view::npos) {
        return;
    }
    extract(reply, at, QUOTE, 1, QUOTE, info.lac);
    extract(reply, at, QUOTE, 3, QUOTE, info.cell_id);
}

void parse_frequency_info(std::string_view reply, cell_info& info) {
    const std::size_t at = gate(reply, FREQUENCY_TAG);
    if (at == std::string_view::npos) {
        return;
    }
    extract(reply, at, COMMA, 2, COMMA, info.band);
    extract(reply, at, COMMA, 3, COMMA, info.earfcn1);
    extract(reply, at, COMMA, 4, COMMA, info.freq1);
    extract(reply, at, COMMA, 5, COMMA, info.bandwidth1);
    extract(reply, at, COMMA, 6, COMMA, info.earfcn2);
    extract(reply, at, COMMA, 7, COMMA, info.freq2);
    extract(reply, at, COMMA, 8, CR, info.bandwidth2);
}

void parse_signal_quality(std::string_view reply, cell_info& info) {
    const std::size_t at = gate(reply, SIGNAL_TAG);
    if (at == std::string_view::npos) {
        return;
    }
    const std::size_t from = skip_past_nth(reply, at, COMMA, 1);
    if (from == std::string_view::npos) {
        return;
    }
    // A comma anywhere later wins over the CR that ends the tagged line.
    std::size_t to = reply.find(COMMA, from);
    if (to == std::string_view::npos) {
        to = reply.find(CR, from);
    }
    if (to == std::string_view::npos) {
        return;
    }
    store(info.rssi, std::string_view(reply.data() + from, to - from));
    convert_rssi(info.rssi);
}

void convert_rssi(field_text& rssi) {
    const std::string_view text(rssi.data());
    if (text.empty()) {
        return;
    }
    const std::int64_t number = read_leading_number(text);
    if (number == RSSI_UNKNOWN) {
        rssi.fill('\0');
        return;
    }
    // Low 32 bits, then a wrapping subtraction: defined for every input.
    const auto low = static_cast<std::uint32_t>(static_cast<std::uint64_t>(number));
    const auto dbm = static_cast<std::int32_t>(low - static_cast<std::uint32_t>(RSSI_OFFSET));
    rssi.fill('\0');
    std::to_chars(rssi.data(), rssi.data() + FIELD_SIZE - 1, dbm);
}

void parse_responses(const char* reg, const char* freq, const char* signal, cell_info& info) {
    info = cell_info{};
    parse_registration(reg, info);
    parse_frequency_info(freq, info);
    parse_signal_quality(signal, info);
}
