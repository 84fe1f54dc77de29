#pragma once
// Notes: the bodies of the note commands, and the note services that the trash, daily notes,
// tags, imports and attachments reuse.
//
// Locking: the services that take an AppState take the database lock themselves, so a caller must
// not hold it; load_note_by_id is the one reader that runs under the caller's lock.

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/app_state.hpp"
#include "model/inputs.hpp"
#include "model/records.hpp"

namespace cairnote::services {

// The twelve columns of a Note, in the order note_from_row reads them.
inline constexpr std::string_view kNoteColumns =
    "id, title, content, folder_id, is_daily, daily_date, is_pinned, word_count, created_at, updated_at, "
    "source_file_path, source_file_type";

// The page of a note list: page 1 and size 20 unless sent, a page of 0 is 1, a size of 0 is 1 and
// sizes above 100 are 100.
struct Paging {
    std::uint64_t page = 1;
    std::uint64_t page_size = 20;

    std::int64_t limit() const { return static_cast<std::int64_t>(page_size); }
    // (page - 1) x page_size, held at the largest SQLite integer instead of wrapping, so a huge
    // page number reads past the last row (an empty page) rather than some earlier one.
    std::int64_t offset() const;
};
Paging paging_of(std::optional<std::uint64_t> page, std::optional<std::uint64_t> page_size);

// The reply of every note list: the rows of one page, the count of all matches, and the page
// and size actually used.
model::PageResult page_result(std::vector<model::Note> items, std::uint64_t total, const Paging& paging);

// A note title must hold more than white space (U+3000 included); the stored title stays as sent.
Unit check_note_title(std::string_view title);

// Inserts the note and reads it back under one hold of the lock. The title is not checked here:
// callers that need the check make it first.
Result<model::Note> create_note(AppState& state, const model::NoteInput& input);
// Takes the lock. No note with that id is no note; a read that fails (or a row that cannot be
// read) is the Database error, not a missing note.
Result<std::optional<model::Note>> get_note_by_id(AppState& state, std::int64_t id);
// Under the caller's lock. A missing row is the Database error "Query returned no rows".
Result<model::Note> load_note_by_id(core::Db& db, std::int64_t id);
// Records a note's attached file (path relative to the data folder, or the opened Markdown file's
// absolute path) and its type; absent values clear them. Leaves updated_at and the trash alone.
Unit set_note_source_file(AppState& state, std::int64_t note_id, std::optional<std::string_view> path,
                          std::optional<std::string_view> file_type);
// Moves a live note to the trash; a missing or already trashed note is NotFound.
Unit move_note_to_trash(AppState& state, std::int64_t id);

// Bodies of the note commands.
Result<model::Note> create_note_checked(AppState& state, const model::NoteInput& input);
Result<model::Note> update_note(AppState& state, std::int64_t id, const model::NoteInput& input);
Result<model::Note> get_note(AppState& state, std::int64_t id);
Result<model::PageResult> list_notes(AppState& state, const model::NoteQuery& query);
// The new pinned state.
Result<bool> toggle_pin(AppState& state, std::int64_t id);
Unit move_note_to_folder(AppState& state, std::int64_t note_id, std::optional<std::int64_t> folder_id);

}  // namespace cairnote::services
