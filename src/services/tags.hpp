#pragma once
// Tags: free labels with an optional colour, attached to notes many to many. Every count of
// notes counts live notes only; trashed notes keep their tags and count again once restored.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "model/records.hpp"

namespace cairnote::services {

// The new tag as stored (trimmed name, colour as sent, no notes). A taken name is refused by the
// unique constraint.
Result<model::Tag> create_tag(AppState& state, std::string_view name, std::optional<std::string> color);
// Every tag, the most used first, then by name.
Result<std::vector<model::Tag>> list_tags(AppState& state);
Unit rename_tag(AppState& state, std::int64_t id, std::string_view name);
Unit delete_tag(AppState& state, std::int64_t id);
// Adding a pair twice keeps one; a missing note or tag is the foreign-key error.
Unit add_tag_to_note(AppState& state, std::int64_t note_id, std::int64_t tag_id);
Unit remove_tag_from_note(AppState& state, std::int64_t note_id, std::int64_t tag_id);
// The note's tags by name, each with its count over all live notes.
Result<std::vector<model::Tag>> get_note_tags(AppState& state, std::int64_t note_id);
Result<model::PageResult> list_notes_by_tag(AppState& state, std::int64_t tag_id, std::optional<std::uint64_t> page,
                                            std::optional<std::uint64_t> page_size);

}  // namespace cairnote::services
