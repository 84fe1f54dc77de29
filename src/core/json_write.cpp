/*
 * Appends JSON text to a string. append_json_string copies runs of plain bytes unchanged and
 * escapes quotes, backslashes and control bytes itself; on any byte sequence that is not
 * well-formed UTF-8 it hands the whole string to nlohmann's dump instead. JsonWriter's numbers and
 * trees first call separate() for the comma.
 */
#include "core/json_write.hpp"

#include <charconv>

namespace cairnote::core {

namespace {

constexpr auto kReplace = nlohmann::json::error_handler_t::replace;

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence starting at `p` (lead byte 0x80 or above), or 0
// when it is not one: no overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t utf8_sequence_length(const unsigned char* p, const unsigned char* end) {
    const unsigned char c = *p;
    const std::size_t left = static_cast<std::size_t>(end - p);
    // Two-byte leads start at 0xC2 because 0xC0 and 0xC1 could only encode ASCII in an overlong
    // form.
    if (c >= 0xC2 && c <= 0xDF) return left >= 2 && is_continuation(p[1]) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (left < 3 || !is_continuation(p[2])) return 0;
        // The low..high check on p[1] also proves it a continuation byte, since both bounds lie in
        // 0x80..0xBF; 0xE0 needs 0xA0 and up to reject overlong forms, and 0xED stops at 0x9F to
        // reject surrogates.
        const unsigned char low = c == 0xE0 ? 0xA0 : 0x80, high = c == 0xED ? 0x9F : 0xBF;
        return p[1] >= low && p[1] <= high ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (left < 4 || !is_continuation(p[2]) || !is_continuation(p[3])) return 0;
        // 0xF0 needs 0x90 and up to reject overlong forms, and 0xF4 stops at 0x8F so nothing above
        // U+10FFFF passes; leads 0x80..0xC1 and 0xF5 and up reach the final 0.
        const unsigned char low = c == 0xF0 ? 0x90 : 0x80, high = c == 0xF4 ? 0x8F : 0xBF;
        return p[1] >= low && p[1] <= high ? 4 : 0;
    }
    return 0;
}

void append_escape(std::string& out, unsigned char c) {
    switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: {
        static constexpr char kHex[] = "0123456789abcdef";
        const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
        out.append(escaped, sizeof escaped);
    }
    }
}

template <typename Integer>
void append_number(std::string& out, Integer value) {
    // 24 bytes hold any 64-bit integer: at most 20 digits, plus a sign.
    char digits[24];
    auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, end);
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
    // Marks where this string began, so the fallback can take back the opening quote and every
    // byte written since.
    const std::size_t start = out.size();
    out += '"';
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    const auto* run = p;  // bytes that are copied as they stand, not yet appended
    while (p < end) {
        const unsigned char c = *p;
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            ++p;
        } else if (c >= 0x80) {
            const std::size_t length = utf8_sequence_length(p, end);
            if (length == 0) {
                // Rare enough to leave to the library, whose replacement rules the channel keeps.
                out.resize(start);
                // The library writes the whole string again, quotes included, replacing each bad
                // sequence with U+FFFD.
                out += nlohmann::json(std::string(text)).dump(-1, ' ', false, kReplace);
                return;
            }
            p += length;
        } else {
            // The pending run is appended before the escape so the input's order is kept; the run
            // then restarts after the escaped byte.
            out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
            append_escape(out, c);
            run = ++p;
        }
    }
    out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
    out += '"';
}

JsonWriter& JsonWriter::number(std::int64_t value) {
    separate();
    append_number(text_, value);
    return *this;
}

JsonWriter& JsonWriter::number(std::uint64_t value) {
    separate();
    append_number(text_, value);
    return *this;
}

JsonWriter& JsonWriter::tree(const nlohmann::ordered_json& value) {
    separate();
    // Indent -1 gives the compact form, and ensure_ascii false keeps non-ASCII text as UTF-8.
    text_ += value.dump(-1, ' ', false, kReplace);
    return *this;
}

JsonWriter& JsonWriter::tree(const nlohmann::json& value) {
    separate();
    text_ += value.dump(-1, ' ', false, kReplace);
    return *this;
}

}  // namespace cairnote::core
