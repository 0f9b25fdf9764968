// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 the cell_poller authors
// Fuzzes one cycle's data path: three arbitrary modem replies go through
// parse_responses and format_report, and the document is read back by
// libxml2; the same replies through format_metrics, whose document keeps the
// text format's form.
//
// Input layout (docs/reliability.md has the whole harness):
//   4 bytes   the cycle counter, little-endian two's complement
//   REG "\n===\n" FREQ "\n===\n" SIGNAL
// Missing parts are empty. Each reply is cut to the daemon's read size for it
// and NUL-terminated in a heap block of exactly that length, so that reading
// one byte past the terminator is an ASan finding. A reply may hold NUL bytes;
// the daemon's text ends at the first one, and so does the model here.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "cell_info.h"
#include "cell_parser.h"
#include "metrics.h"
#include "report.h"

namespace {

constexpr std::string_view SEPARATOR = "\n===\n";

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "fuzz_report: invariant broken: %s [%.*s]\n", what,
                 static_cast<int>(detail.size()), detail.data());
    std::abort();
}

void check(bool ok, const char* what, std::string_view detail = {}) {
    if (!ok) {
        fail(what, detail);
    }
}

// One reply as the daemon holds it: at most `most` bytes, then a NUL.
class reply {
  public:
    reply(std::string_view raw, std::size_t most)
        : length_(raw.size() < most ? raw.size() : most),
          bytes_(std::make_unique<char[]>(length_ + 1)) {
        if (length_ > 0) {
            std::memcpy(bytes_.get(), raw.data(), length_);
        }
        bytes_[length_] = '\0';
    }
    const char* c_str() const { return bytes_.get(); }
    // Up to the first NUL, as the parser sees it.
    std::string_view text() const { return bytes_.get(); }

  private:
    std::size_t length_;
    std::unique_ptr<char[]> bytes_;
};

// Next part of the input up to SEPARATOR; the last part takes the rest.
std::string_view take_part(std::string_view& rest, bool last) {
    const std::size_t at = last ? std::string_view::npos : rest.find(SEPARATOR);
    if (at == std::string_view::npos) {
        const std::string_view part = rest;
        rest = {};
        return part;
    }
    const std::string_view part = rest.substr(0, at);
    rest.remove_prefix(at + SEPARATOR.size());
    return part;
}

int xml_errors = 0;

void count_xml_error(void* /*context*/, xmlErrorPtr /*error*/) {
    ++xml_errors;
}

std::string_view field_view(const field_text& field) {
    const void* nul = std::memchr(field.data(), '\0', FIELD_SIZE);
    check(nul != nullptr, "field not NUL-terminated within FIELD_SIZE");
    return {field.data(), static_cast<std::size_t>(static_cast<const char*>(nul) - field.data())};
}

// A copied value is a piece of its reply's text, with no delimiter of its own
// inside it.
void check_copied(std::string_view value, std::string_view reply_text, char delimiter,
                  const char* name) {
    check(value.size() <= FIELD_SIZE - 1, name);
    check(value.empty() || reply_text.find(value) != std::string_view::npos,
          "value is not a piece of its reply", name);
    check(value.find(delimiter) == std::string_view::npos, "value holds its delimiter", name);
}

bool is_decimal_integer(std::string_view text) {
    if (!text.empty() && text.front() == '-') {
        text.remove_prefix(1);
    }
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The character data a reader of the document gets for a value: bytes the
// document cannot carry become '?', and XML's line-end handling turns CR LF
// and a lone CR into LF.
std::string as_read_back(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c == '\r') {
            out += '\n';
            if (i + 1 < value.size() && value[i + 1] == '\n') {
                ++i;
            }
        } else if ((c < 0x20 && c != '\t' && c != '\n') || c >= 0x7f) {
            out += '?';
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// The fields' elements, then the counter's.
constexpr std::size_t ELEMENTS = FIELD_COUNT + 1;
constexpr std::array<const char*, ELEMENTS> ELEMENT_NAMES = [] {
    std::array<const char*, ELEMENTS> names{};
    for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
        names[i] = CELL_FIELDS[i].name;
    }
    names[FIELD_COUNT] = "cnt";
    return names;
}();

// The template's fixed text, cut at its conversions: ELEMENTS + 1 pieces.
std::array<std::string_view, ELEMENTS + 1> template_pieces() {
    std::array<std::string_view, ELEMENTS + 1> pieces{};
    std::string_view rest(REPORT_TEMPLATE.data());
    for (std::size_t i = 0; i < ELEMENTS; ++i) {
        const std::size_t at = rest.find('%');
        pieces[i] = rest.substr(0, at);
        rest.remove_prefix(at + 2);  // "%s" or "%d"
    }
    pieces.back() = rest;
    return pieces;
}

// Removes the values from the document and checks that what is left is the
// template's fixed text, piece by piece. Values cannot hold '<' (escaped), and
// every piece after a value starts with "</", so each value ends at the next
// '<'. Returns the values in document order.
void split_document(std::string_view doc, std::string_view (&values)[ELEMENTS]) {
    static const auto pieces = template_pieces();
    check(doc.substr(0, pieces[0].size()) == pieces[0], "document head", doc);
    std::size_t pos = pieces[0].size();
    for (std::size_t i = 0; i < ELEMENTS; ++i) {
        const std::size_t end = doc.find('<', pos);
        check(end != std::string_view::npos, "value runs to the end", doc);
        values[i] = doc.substr(pos, end - pos);
        const std::string_view piece = pieces[i + 1];
        check(doc.substr(end, piece.size()) == piece, "fixed text changed", doc);
        pos = end + piece.size();
    }
    check(pos == doc.size(), "text after the document", doc);
}

std::string node_text(const xmlNode* node) {
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content != nullptr ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
}

// Parses the document and compares every element's character data with the
// value the record holds.
void check_document(std::string_view doc, const std::string (&expected)[ELEMENTS]) {
    xml_errors = 0;
    xmlDocPtr xml = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), "report.xml", nullptr,
                                  XML_PARSE_NONET);
    check(xml != nullptr && xml_errors == 0, "document is not well-formed XML", doc);
    const xmlNode* root = xmlDocGetRootElement(xml);
    check(root != nullptr && xmlStrcmp(root->name, BAD_CAST "config") == 0, "root element", doc);
    std::size_t i = 0;
    for (xmlNodePtr child = root->children; child != nullptr; child = child->next) {
        if (child->type != XML_ELEMENT_NODE) {
            continue;
        }
        check(i < ELEMENTS, "too many elements", doc);
        check(xmlStrcmp(child->name, BAD_CAST ELEMENT_NAMES[i]) == 0, "element order", doc);
        check(node_text(child) == expected[i], "value read back differs", ELEMENT_NAMES[i]);
        ++i;
    }
    check(i == ELEMENTS, "too few elements", doc);
    xmlFreeDoc(xml);
}

// The metrics document fits its bound and keeps its form whatever the
// replies: printable ASCII lines, each ended by LF, each a family's HELP or
// TYPE line or one of its samples; no family's HELP twice.
void check_metrics(const reply& reg, const reply& freq, const reply& signal, std::int32_t count) {
    metrics_cycle cycle;
    cycle.cycle = count;
    cycle.polls.ok = 1;
    auto out = std::make_unique<char[]>(METRICS_MAX_SIZE + 1);
    const std::size_t length = format_metrics(reg.c_str(), freq.c_str(), signal.c_str(), cycle,
                                              {out.get(), METRICS_MAX_SIZE + 1});
    check(length > 0 && length <= METRICS_MAX_SIZE, "format_metrics failed");
    const std::string_view doc(out.get(), length);
    check(doc.back() == '\n', "metrics do not end with LF", doc);
    std::string helps;
    for (std::size_t at = 0; at < doc.size();) {
        const std::size_t end = doc.find('\n', at);
        const std::string_view line = doc.substr(at, end - at);
        check(std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c <= 0x7e; }),
              "metrics line outside printable ASCII", line);
        check(line.starts_with("cell_poller_") || line.starts_with("# TYPE cell_poller_") ||
                  line.starts_with("# HELP cell_poller_"),
              "metrics line of no family", line);
        if (line.starts_with("# HELP ")) {
            const std::string name(line.substr(7, line.find(' ', 7) - 7));
            check(helps.find(" " + name + " ") == std::string::npos, "family twice", name);
            helps += " " + name + " ";
        }
        at = end + 1;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    xmlInitParser();
    xmlSetStructuredErrorFunc(nullptr, count_xml_error);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint32_t raw_count = 0;
    for (std::size_t i = 0; i < 4 && i < size; ++i) {
        raw_count |= static_cast<std::uint32_t>(data[i]) << (8 * i);
    }
    const auto count = static_cast<std::int32_t>(raw_count);
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    rest.remove_prefix(size < 4 ? size : 4);

    const reply reg(take_part(rest, false), REG_READ_SIZE);
    const reply freq(take_part(rest, false), FREQ_READ_SIZE);
    const reply signal(take_part(rest, true), SIGNAL_READ_SIZE);

    // Garbage left over from an earlier run must not survive the call.
    cell_info info;
    std::memset(&info, 'x', sizeof info);
    parse_responses(reg.c_str(), freq.c_str(), signal.c_str(), info);

    std::string expected[ELEMENTS];
    for (std::size_t i = 0; i < FIELD_COUNT; ++i) {
        expected[i] = as_read_back(field_view(info.*CELL_FIELDS.at(i).member));
    }
    expected[ELEMENTS - 1] = std::to_string(count);

    check_copied(field_view(info.lac), reg.text(), '"', "lac");
    check_copied(field_view(info.cell_id), reg.text(), '"', "cell_id");
    check_copied(field_view(info.band), freq.text(), ',', "band");
    check_copied(field_view(info.earfcn1), freq.text(), ',', "earfcn1");
    check_copied(field_view(info.freq1), freq.text(), ',', "freq1");
    check_copied(field_view(info.bandwidth1), freq.text(), ',', "bandwidth1");
    check_copied(field_view(info.earfcn2), freq.text(), ',', "earfcn2");
    check_copied(field_view(info.freq2), freq.text(), ',', "freq2");
    check_copied(field_view(info.bandwidth2), freq.text(), '\r', "bandwidth2");

    const std::string_view rssi = field_view(info.rssi);
    check(rssi.empty() || is_decimal_integer(rssi), "rssi is not a decimal integer", rssi);
    check(rssi != std::to_string(RSSI_UNKNOWN - RSSI_OFFSET), "rssi from the unknown value", rssi);

    // Exactly the size the document needs: one byte too few must give 0.
    auto out = std::make_unique<char[]>(REPORT_MAX_SIZE + 1);
    const std::size_t length = format_report(info, count, {out.get(), REPORT_MAX_SIZE + 1});
    check(length > 0 && length <= REPORT_MAX_SIZE, "format_report failed");
    check(std::strlen(out.get()) == length, "returned length differs from the text");
    const std::string_view doc(out.get(), length);

    auto tight = std::make_unique<char[]>(length);
    check(format_report(info, count, {tight.get(), length}) == 0, "no room for NUL yet not 0");

    std::string_view values[ELEMENTS];
    split_document(doc, values);
    check(values[ELEMENTS - 1] == expected[ELEMENTS - 1], "counter text", values[ELEMENTS - 1]);
    check_document(doc, expected);
    check_metrics(reg, freq, signal, count);
    return 0;
}
