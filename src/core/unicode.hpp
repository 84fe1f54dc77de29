#pragma once
// Unicode helpers on ICU. Text is UTF-8 everywhere; lengths and positions that users see are
// counted in code points ("characters"), never bytes.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace cairnote::core {

// Byte offset of the first byte that does not start a valid UTF-8 sequence, if any.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);
inline bool is_valid_utf8(std::string_view text) { return !first_invalid_utf8(text); }
// Valid UTF-8 with each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Decodes a valid UTF-8 text; invalid sequences decode as U+FFFD.
std::u32string to_u32(std::string_view text);
std::string to_utf8(std::u32string_view text);
std::string to_utf8(char32_t c);

bool is_white_space(char32_t c);   // the White_Space property (U+3000, U+00A0, U+0085 included)
bool is_alphabetic(char32_t c);    // the Alphabetic property
bool is_numeric(char32_t c);       // general categories Nd, Nl and No
inline bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

// Removes White_Space characters from both ends.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);
inline bool is_blank(std::string_view text) { return trim(text).empty(); }

// Full Unicode lower-casing (one character can become several; a final sigma becomes ς).
std::string to_lower(std::string_view text);

std::size_t char_count(std::string_view text);
// Up to `count` characters starting at character `start`.
std::string_view char_slice(std::string_view text, std::size_t start, std::size_t count = std::string_view::npos);
// Byte offset of character number `index` (the text's size when it has fewer characters).
std::size_t byte_offset_of_char(std::string_view text, std::size_t index);

}  // namespace cairnote::core
