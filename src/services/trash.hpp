#pragma once
// The trash: trashed notes keep their row, tags, links and files until a purge deletes the row
// and then removes the note's files.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "model/records.hpp"

namespace cairnote::services {

inline constexpr std::string_view kTrashLogTarget = "cairnote_lib::services::trash";

// Removes a purged note's image folder and the application's own copy of its source file. Never
// fails: each failure is logged and the rest goes on. Only a relative path without ".." whose
// folder lies inside the data folder's "pdfs" or "sources" is ever removed; anything else (the
// user's Markdown file behind an opened note, or a value from a synced database pointing
// elsewhere) is logged and left alone. Runs without the database lock.
void purge_note_assets(const std::filesystem::path& data_dir, std::int64_t note_id,
                       const std::optional<std::string>& source_file_path);

Unit soft_delete_note(AppState& state, std::int64_t id);
Unit restore_note(AppState& state, std::int64_t id);
// Only a trashed note can be purged.
Unit permanent_delete_note(AppState& state, std::int64_t id);
// Most recently trashed first.
Result<model::PageResult> list_trash(AppState& state, std::optional<std::uint64_t> page,
                                     std::optional<std::uint64_t> page_size);
// The number of notes deleted.
Result<std::uint64_t> empty_trash(AppState& state);
// The number of live notes moved to the trash.
Result<std::uint64_t> trash_all_notes(AppState& state);

}  // namespace cairnote::services
