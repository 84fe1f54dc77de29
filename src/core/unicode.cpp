/*
 * Validates, repairs, decodes and encodes UTF-8, and builds Unicode trimming, lowercasing and
 * character-indexed slicing on top. check_sequence is the one rule for a well-formed sequence;
 * validation, lossy repair and decoding step through text by the lengths it reports. Counting and
 * slicing step over each bad byte singly through char_length_at. Character classes and lowercasing
 * come from ICU, lowercasing through a round trip via UTF-16.
 */
#include "core/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace cairnote::core {

namespace {

struct SequenceCheck {
    std::size_t length;  // bytes the sequence spans (for an invalid one: its maximal valid prefix, at least 1)
    bool valid;
};

// Checks the UTF-8 sequence that starts at `i` by the Unicode definition: no overlong forms, no
// surrogates, nothing above U+10FFFF. A broken sequence spans its longest valid prefix, so each
// one becomes exactly one U+FFFD in a lossy decode.
SequenceCheck check_sequence(std::string_view s, std::size_t i) {
    // 0x80-0xC1 and 0xF5-0xFF never start a sequence: they are continuation bytes, overlong
    // two-byte leads, or leads beyond U+10FFFF.
    unsigned char b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return {1, true};
    std::size_t need;
    // lo and hi bound only the second byte: E0 forbids overlong three-byte forms, ED surrogates,
    // F0 overlong four-byte forms, F4 anything above U+10FFFF. E.g. ED A0 80 fails at the second
    // byte with length 1.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) need = 1;
    else if (b0 == 0xE0) { need = 2; lo = 0xA0; }
    else if (b0 >= 0xE1 && b0 <= 0xEC) need = 2;
    else if (b0 == 0xED) { need = 2; hi = 0x9F; }
    else if (b0 >= 0xEE && b0 <= 0xEF) need = 2;
    else if (b0 == 0xF0) { need = 3; lo = 0x90; }
    else if (b0 >= 0xF1 && b0 <= 0xF3) need = 3;
    else if (b0 == 0xF4) { need = 3; hi = 0x8F; }
    else return {1, false};
    for (std::size_t k = 1; k <= need; ++k) {
        // Running out of text counts as broken: a trailing E2 82 reports length 2, so both bytes
        // become one U+FFFD.
        if (i + k >= s.size()) return {k, false};
        unsigned char b = static_cast<unsigned char>(s[i + k]);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return {k, false};
    }
    return {need + 1, true};
}

std::size_t valid_sequence_length(std::string_view s, std::size_t i) {
    auto check = check_sequence(s, i);
    return check.valid ? check.length : 0;
}

std::size_t invalid_sequence_length(std::string_view s, std::size_t i) { return check_sequence(s, i).length; }

// len must come from a valid check; the masks drop the marker bits: C3 A9 gives (0x03 << 6) | 0x29
// = 0xE9.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t len) {
    auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
    switch (len) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
}

// Byte length of the character starting at `i` of a text assumed valid (robust on invalid input).
std::size_t char_length_at(std::string_view s, std::size_t i) {
    std::size_t len = valid_sequence_length(s, i);
    return len ? len : 1;
}

}  // namespace

// A word with no high bit in any of its bytes is eight ASCII bytes; memcpy reads it without
// alignment demands. The answer is the byte offset where the first bad sequence starts.
std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        // Runs of ASCII are passed eight bytes at a time.
        std::uint64_t word = 0;
        while (i + sizeof word <= text.size()) {
            std::memcpy(&word, text.data() + i, sizeof word);
            if (word & 0x8080808080808080ULL) break;
            i += sizeof word;
        }
        // The text may end on a whole ASCII word; fewer than eight remaining bytes are checked one
        // sequence at a time.
        if (i >= text.size()) break;
        std::size_t len = valid_sequence_length(text, i);
        if (!len) return i;
        i += len;
    }
    return std::nullopt;
}

// Each broken run, measured by its longest valid prefix, yields one U+FFFD: F0 9F 41 becomes
// U+FFFD followed by "A".
std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        if (std::size_t len = valid_sequence_length(bytes, i)) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out.append("\xEF\xBF\xBD");
            i += invalid_sequence_length(bytes, i);
        }
    }
    return out;
}

std::u32string to_u32(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = valid_sequence_length(text, i);
        if (len) {
            out.push_back(decode_at(text, i, len));
            i += len;
        } else {
            out.push_back(U'\uFFFD');
            i += invalid_sequence_length(text, i);
        }
    }
    return out;
}

// The form is chosen by magnitude: 0xE9 gives C3 A9 and 0x20AC gives E2 82 AC.
std::string to_utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return out;
}

std::string to_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) out += to_utf8(c);
    return out;
}

// ICU's White_Space property, so no-break space and the line separator count, unlike in
// trim_ascii.
bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }
bool is_alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }
// Letter numbers such as Roman numerals and other numbers such as superscript digits count, not
// only 0-9.
bool is_numeric(char32_t c) {
    auto category = u_charType(static_cast<UChar32>(c));
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

std::string_view trim_start(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t len = char_length_at(text, i);
        if (!is_white_space(decode_at(text, i, len))) break;
        i += len;
    }
    return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        std::size_t start = end - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
        std::size_t len = valid_sequence_length(text, start);
        // A tail that does not decode to exactly the span up to `end` stops trimming instead of
        // cutting inside a character.
        if (len != end - start) break;  // not a whole character: stop trimming
        if (!is_white_space(decode_at(text, start, len))) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string to_lower(std::string_view text) {
    if (text.empty()) return {};
    UErrorCode status = U_ZERO_ERROR;
    // Broken input is repaired to U+FFFD first so ICU sees valid UTF-8; the first u_strFromUTF8
    // only measures the UTF-16 length, and its overflow status is cleared next.
    std::string valid = lossy_utf8(text);
    int32_t length16 = 0;
    u_strFromUTF8(nullptr, 0, &length16, valid.data(), static_cast<int32_t>(valid.size()), &status);
    status = U_ZERO_ERROR;
    std::vector<UChar> source(static_cast<std::size_t>(length16) + 1);
    u_strFromUTF8(source.data(), length16 + 1, nullptr, valid.data(), static_cast<int32_t>(valid.size()), &status);
    // On any ICU failure the repaired but not lowered text is returned.
    if (U_FAILURE(status)) return valid;
    // The root locale gives the language-independent full mappings (final sigma included).
    std::vector<UChar> lowered(static_cast<std::size_t>(length16) * 3 + 8);
    status = U_ZERO_ERROR;
    int32_t lowered_length = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()), source.data(),
                                          length16, "", &status);
    if (U_FAILURE(status)) return valid;
    // A UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair of two units needs four,
    // so three bytes per unit suffice.
    std::string out(static_cast<std::size_t>(lowered_length) * 3 + 4, '\0');
    int32_t out_length = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_length, lowered.data(), lowered_length, &status);
    if (U_FAILURE(status)) return valid;
    out.resize(static_cast<std::size_t>(out_length));
    return out;
}

std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    // Bytes that start no valid sequence count as one character each.
    for (std::size_t i = 0; i < text.size(); i += char_length_at(text, i)) ++count;
    return count;
}

std::size_t byte_offset_of_char(std::string_view text, std::size_t index) {
    std::size_t i = 0;
    // Stops at the text's end, so an index past the last character gives text.size().
    for (; i < text.size() && index > 0; --index) i += char_length_at(text, i);
    return i;
}

std::string_view char_slice(std::string_view text, std::size_t start, std::size_t count) {
    std::size_t from = byte_offset_of_char(text, start);
    std::string_view rest = text.substr(from);
    if (count == std::string_view::npos) return rest;
    // The second offset is measured inside `rest`: "héllo" with start 1 and count 2 gives "él".
    return rest.substr(0, byte_offset_of_char(rest, count));
}

}  // namespace cairnote::core
