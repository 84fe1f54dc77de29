#pragma once
// Which of many short texts occur in one long text, in one pass over it per distinct length
// instead of one search per short text.

#include <span>
#include <string_view>
#include <vector>

namespace cairnote::core {

// For each needle, whether it occurs in `text` as a plain byte substring (exactly what
// text.find(needle) != npos says; the empty needle always occurs). The text is read once per
// distinct needle length with a rolling hash, each hit confirmed byte for byte, so the cost is
// bounded by the text's length times the number of distinct lengths, not times the needles.
std::vector<bool> substrings_found(std::string_view text, std::span<const std::string_view> needles);

}  // namespace cairnote::core
