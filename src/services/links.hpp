#pragma once
// Links between notes: the outgoing links of a note, its backlinks, link suggestions while the
// user types, the loose lookup of a written title, and the graph of notes and links.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "core/json_write.hpp"
#include "model/records.hpp"

namespace cairnote::services {

inline constexpr std::uint64_t kDefaultLinkTargetLimit = 10;

// The loose key of a title: its words joined by one blank, fully lower-cased.
std::string normalize_title(std::string_view title);

// Replaces the outgoing links of `source_id`. Self-links and repeats are skipped. The statements
// are not atomic: a target that names no note fails with the foreign-key error after the old links
// are gone and the earlier targets are linked.
Unit sync_note_links(AppState& state, std::int64_t source_id, std::span<const std::int64_t> target_ids);
// Live notes that link to `note_id`, most recently updated first.
Result<std::vector<model::NoteLink>> get_backlinks(AppState& state, std::int64_t note_id);
// Live notes whose title is LIKE %keyword%, most recently updated first.
Result<std::vector<model::NoteTitle>> search_link_targets(AppState& state, std::string_view keyword,
                                                          std::optional<std::uint64_t> limit);
// The most recently updated live note whose title has the same loose key.
Result<std::optional<std::int64_t>> find_note_id_by_title_loose(AppState& state, std::string_view title);
// The graph of live notes and their links in its JSON form (`GraphData`), written into `out` as
// the rows are read: no list of records is built first (for a large library those lists cost as
// much as the statements). A row that cannot be read fails the whole graph; what was written is
// then of no use.
Unit write_graph_data(AppState& state, core::JsonWriter& out);

}  // namespace cairnote::services
