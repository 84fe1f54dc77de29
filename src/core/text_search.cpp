#include "core/text_search.hpp"

#include <cstdint>
#include <cstring>
#include <map>
#include <unordered_map>

namespace cairnote::core {

namespace {

constexpr std::uint64_t kBase = 1099511628211ULL;  // odd, so powers never vanish modulo 2^64

std::uint64_t hash_of(std::string_view bytes) {
    std::uint64_t hash = 0;
    for (unsigned char c : bytes) hash = hash * kBase + c;
    return hash;
}

}  // namespace

std::vector<bool> substrings_found(std::string_view text, std::span<const std::string_view> needles) {
    std::vector<bool> found(needles.size(), false);
    // Needles by length, then by hash; a hash is only a hint, every hit is compared in full.
    std::map<std::size_t, std::unordered_multimap<std::uint64_t, std::size_t>> by_length;
    for (std::size_t i = 0; i < needles.size(); ++i) {
        if (needles[i].empty()) found[i] = true;
        else if (needles[i].size() <= text.size()) by_length[needles[i].size()].emplace(hash_of(needles[i]), i);
    }
    for (auto& [length, wanted] : by_length) {
        std::size_t missing = wanted.size();
        std::uint64_t top = 1;  // kBase^(length-1): the weight of the byte that leaves the window
        for (std::size_t k = 1; k < length; ++k) top *= kBase;
        std::uint64_t hash = hash_of(text.substr(0, length));
        for (std::size_t start = 0;; ++start) {
            auto [first, last] = wanted.equal_range(hash);
            for (auto it = first; it != last; ++it) {
                if (found[it->second]) continue;
                if (std::memcmp(text.data() + start, needles[it->second].data(), length) == 0) {
                    found[it->second] = true;
                    --missing;
                }
            }
            if (missing == 0 || start + length >= text.size()) break;
            hash = (hash - static_cast<unsigned char>(text[start]) * top) * kBase +
                   static_cast<unsigned char>(text[start + length]);
        }
    }
    return found;
}

}  // namespace cairnote::core
