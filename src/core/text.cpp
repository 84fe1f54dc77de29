/*
 * Byte-level ASCII case folding, searching, trimming and splitting; each test looks at one byte,
 * so bytes of 0x80 and up, every byte of a multibyte UTF-8 character included, match no letter or
 * space and pass through unchanged.
 */
#include "core/text.hpp"

namespace cairnote::core {

namespace {

char lower_byte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = lower_byte(c);
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower_byte(a[i]) != lower_byte(b[i])) return false;
    return true;
}

// An empty needle matches at `from` while from is at most the text size; a `from` past the end
// finds nothing.
std::size_t ascii_ifind(std::string_view text, std::string_view needle, std::size_t from) {
    if (needle.size() > text.size()) return std::string_view::npos;
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i)
        if (ascii_iequals(text.substr(i, needle.size()), needle)) return i;
    return std::string_view::npos;
}

std::string_view trim_ascii(std::string_view text) {
    while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view without_trailing_slashes(std::string_view text) {
    while (text.ends_with('/')) text.remove_suffix(1);
    return text;
}

// Always at least one piece: "a,b," gives "a", "b", "" because the empty rest after the last
// separator is pushed before find answers npos.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

}  // namespace cairnote::core
