// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// Fuzzes the two helpers the extraction is built on against plain models:
// skip_past_nth over an arbitrary text, and convert_rssi over an arbitrary
// field, modelled with strtoll (which reads and clamps the way the daemon's
// conversion is documented to).
//
// Input layout:
//   byte 0    the character skip_past_nth looks for
//   byte 1    n, as a signed 8-bit number (the daemon uses 1..8)
//   byte 2-3  from, little-endian (may lie past the end of the text)
//   rest      the text; its first FIELD_SIZE - 1 bytes, up to a NUL, are also
//             the field given to convert_rssi
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "cell_info.h"
#include "cell_parser.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view detail) {
    std::fprintf(stderr, "fuzz_fields: %s [%.*s]\n", what, static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

std::size_t model_skip(std::string_view text, std::size_t from, char ch, int n) {
    if (n <= 0) {
        return from;
    }
    int seen = 0;
    for (std::size_t i = from; i < text.size(); ++i) {
        if (text[i] == ch && ++seen == n) {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

// What the field should hold after convert_rssi.
std::string model_rssi(const char* text) {
    if (*text == '\0') {
        return "";
    }
    errno = 0;
    const long long number = std::strtoll(text, nullptr, 10);  // clamps at the 64-bit limits
    if (number == RSSI_UNKNOWN) {
        return "";
    }
    const auto low = static_cast<std::uint32_t>(static_cast<unsigned long long>(number));
    const auto dbm = static_cast<std::int32_t>(low - static_cast<std::uint32_t>(RSSI_OFFSET));
    return std::to_string(dbm);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) {
        return 0;
    }
    const char ch = static_cast<char>(data[0]);
    const int n = data[1] < 128 ? data[1] : data[1] - 256;  // two's complement byte
    const std::size_t from = data[2] | static_cast<std::size_t>(data[3]) << 8;
    const std::string text(reinterpret_cast<const char*>(data + 4), size - 4);

    const std::size_t got = skip_past_nth(text, from, ch, n);
    const std::size_t want = model_skip(text, from, ch, n);
    if (got != want) {
        fail("skip_past_nth differs from the model", text);
    }

    field_text field{};
    std::memcpy(field.data(), text.data(),
                text.size() < FIELD_SIZE - 1 ? text.size() : FIELD_SIZE - 1);
    const std::string input(field.data());  // up to the first NUL
    const std::string expected = model_rssi(input.c_str());
    // Bytes after the terminator must not matter, nor survive.
    std::memset(field.data() + input.size() + 1, 'x', FIELD_SIZE - input.size() - 1);
    convert_rssi(field);
    if (std::memchr(field.data(), '\0', FIELD_SIZE) == nullptr) {
        fail("rssi not NUL-terminated", input);
    }
    if (std::string_view(field.data()) != expected) {
        fail("convert_rssi differs from the model", input);
    }
    return 0;
}
