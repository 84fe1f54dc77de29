#include "services/search.hpp"

#include <algorithm>

#include "core/unicode.hpp"
#include "database/search.hpp"

namespace cairnote::services {

Result<std::vector<model::SearchResult>> search_notes(AppState& state, std::string_view query,
                                                      std::optional<std::uint64_t> limit) {
    const auto trimmed = core::trim(query);
    if (trimmed.empty()) return std::vector<model::SearchResult>{};
    const auto bound = static_cast<std::int64_t>(std::min(limit.value_or(kDefaultSearchLimit), kMaxSearchLimit));

    auto db = TRY(state.lock_db());
    const auto match = database::fts_match_query(trimmed);
    if (!match.empty()) {
        // The index refuses some inputs outright; any failure there only means "try the other road".
        auto hits = database::search_full_text(*db, match, bound);
        if (hits && !hits->empty()) return std::move(*hits);
    }
    const auto words = database::split_words(trimmed);
    // The index names the notes that can match; when it cannot answer now, or its road fails on
    // this connection, every note is read.
    if (state.search_index) {
        if (auto candidates = state.search_index->candidates(*db, words)) {
            auto hits = database::search_substrings_among(*db, words, bound, *candidates);
            if (hits) return hits;
        }
    }
    return database::search_substrings(*db, words, bound);
}

void search_library_replaced(AppState& state) {
    if (state.search_index) state.search_index->library_replaced();
}

}  // namespace cairnote::services
