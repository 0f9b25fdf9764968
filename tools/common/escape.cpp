// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
#include "escape.h"

namespace escape {
namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";

// Writes exactly two digits, zero-padded, so a hex digit that follows as ordinary text cannot be
// read as part of the escape. Byte 0x09 gives \x09. Taking the byte as unsigned keeps c >> 4
// within 0 to 15, a valid index.
void append_hex(std::string& out, unsigned char c) {
    out += "\\x";
    out += HEX_DIGITS[c >> 4];
    out += HEX_DIGITS[c & 0xf];
}

// Returns -1 for a non-digit. Upper case is accepted too, although append_hex writes only lower
// case.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

// Double quotes pass through unescaped and a tab becomes \t, which unquote_chunk rejects;
// quote_chunk is the counterpart for text that must be read back.
std::string c_escape(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (c >= 0x20 && c < 0x7f) {
                    out += ch;
                } else {
                    append_hex(out, c);
                }
        }
    }
    return out;
}

// Uses only escapes that unquote_chunk understands, so any byte sequence survives the round trip.
// A tab therefore goes out as \x09. Empty input gives just the two quotes.
std::string quote_chunk(std::string_view bytes) {
    std::string out = "\"";
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (ch == '\r') {
            out += "\\r";
        } else if (ch == '\n') {
            out += "\\n";
        } else if (ch == '\\' || ch == '"') {
            out += '\\';
            out += ch;
        } else if (c >= 0x20 && c < 0x7f) {
            out += ch;
        } else {
            append_hex(out, c);
        }
    }
    return out + "\"";
}

// The caller must pass a non-empty rest that starts at the opening quote, since the first
// character is dropped unchecked. On success rest begins just after the closing quote, ready for
// further parsing, and error is untouched. On failure rest stays partly consumed.
std::optional<std::string> unquote_chunk(std::string_view& rest, std::string& error) {
    rest.remove_prefix(1);  // the opening quote
    std::string chunk;
    while (!rest.empty()) {
        const char c = rest.front();
        rest.remove_prefix(1);
        if (c == '"') {
            return chunk;
        }
        // Unescaped bytes are taken as they are, even raw line breaks.
        if (c != '\\') {
            chunk += c;
            continue;
        }
        // A lone backslash at the end is reported as an unterminated chunk.
        if (rest.empty()) {
            break;
        }
        const char e = rest.front();
        rest.remove_prefix(1);
        switch (e) {
            case 'r':
                chunk += '\r';
                break;
            case 'n':
                chunk += '\n';
                break;
            case '\\':
            case '"':
                chunk += e;
                break;
            case 'x': {
                // The size check comes before indexing, so truncated input yields -1 and shares
                // the bad-digit error.
                const int hi = rest.size() >= 2 ? hex_value(rest[0]) : -1;
                const int lo = rest.size() >= 2 ? hex_value(rest[1]) : -1;
                if (hi < 0 || lo < 0) {
                    error = "\\x needs two hex digits";
                    return std::nullopt;
                }
                // For \xfe this is 15 * 16 + 14 = 254.
                chunk += static_cast<char>(hi * 16 + lo);
                rest.remove_prefix(2);
                break;
            }
            default:
                error = std::string("unknown escape \\") + e;
                return std::nullopt;
        }
    }
    error = "unterminated \"quoted\" chunk";
    return std::nullopt;
}

}  // namespace escape
