#pragma once
// The global search over live notes: the full-text index first, the substring road when the index
// finds nothing or refuses the query.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "model/records.hpp"

namespace cairnote::services {

inline constexpr std::uint64_t kDefaultSearchLimit = 50;
inline constexpr std::uint64_t kMaxSearchLimit = 200;

// A blank query answers nothing without taking the lock. Both roads run under one hold of it.
Result<std::vector<model::SearchResult>> search_notes(AppState& state, std::string_view query,
                                                      std::optional<std::uint64_t> limit);

// Tells the substring index that the library was replaced as a whole (a sync import): it reads
// every note again before it answers again. The caller must not hold the database lock.
void search_library_replaced(AppState& state);

}  // namespace cairnote::services
