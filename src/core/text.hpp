#pragma once
// Small byte-level text helpers for protocol text (header names, URL schemes and hosts, XML tag
// names): only ASCII letters change case and only ASCII white space is trimmed. Text that users
// wrote goes through the Unicode forms in core/unicode.hpp instead.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace cairnote::core {

// A-Z become a-z; every other byte stays, so UTF-8 passes through unchanged.
std::string ascii_lower(std::string_view text);
// Equal when only the case of ASCII letters differs.
bool ascii_iequals(std::string_view a, std::string_view b);
// The first position at or after `from` where `needle` occurs, ASCII case ignored; npos if none.
std::size_t ascii_ifind(std::string_view text, std::string_view needle, std::size_t from = 0);

// Without blanks, tabs, line breaks, vertical tabs and form feeds at either end.
std::string_view trim_ascii(std::string_view text);

// An address or path without any "/" at its end ("https://h/dav//" -> "https://h/dav").
std::string_view without_trailing_slashes(std::string_view text);

// The pieces between the separators, empty ones included: "a//b" -> "a", "", "b"; "" -> "".
std::vector<std::string_view> split(std::string_view text, char separator);

}  // namespace cairnote::core
