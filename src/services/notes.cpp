#include "services/notes.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "core/unicode.hpp"

namespace cairnote::services {

namespace {

constexpr std::uint64_t kMaxPageSize = 100;

AppError note_missing(std::int64_t id) { return AppError::not_found(fmt::format("笔记 {} 不存在", id)); }

const std::string& select_note_by_id() {
    static const std::string sql = fmt::format("SELECT {} FROM notes WHERE id = ?1", kNoteColumns);
    return sql;
}

}  // namespace

// --- paging ----------------------------------------------------------------------------------------

std::int64_t Paging::offset() const {
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::uint64_t skipped = page - 1;
    if (skipped != 0 && page_size > max / skipped) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(skipped * page_size);
}

Paging paging_of(std::optional<std::uint64_t> page, std::optional<std::uint64_t> page_size) {
    Paging paging;
    paging.page = page.value_or(1);
    if (paging.page == 0) paging.page = 1;
    paging.page_size = std::min(page_size.value_or(20), kMaxPageSize);
    if (paging.page_size == 0) paging.page_size = 1;
    return paging;
}

model::PageResult page_result(std::vector<model::Note> items, std::uint64_t total, const Paging& paging) {
    return model::PageResult{
        .items = std::move(items), .total = total, .page = paging.page, .page_size = paging.page_size};
}

// --- services used by other areas ------------------------------------------------------------------

Unit check_note_title(std::string_view title) {
    if (core::is_blank(title)) return fail(AppError::invalid_input("笔记标题不能为空"));
    return {};
}

Result<model::Note> create_note(AppState& state, const model::NoteInput& input) {
    auto db = TRY(state.lock_db());
    TRY(db->execute("INSERT INTO notes (title, content, folder_id) VALUES (?1, ?2, ?3)", input.title,
                    input.content, input.folder_id));
    // Still under the lock, so the row id is this insert's own.
    return load_note_by_id(*db, db->last_insert_rowid());
}

Result<model::Note> load_note_by_id(core::Db& db, std::int64_t id) {
    return db.query_row(select_note_by_id(), model::note_from_row, id);
}

Result<std::optional<model::Note>> get_note_by_id(AppState& state, std::int64_t id) {
    auto db = TRY(state.lock_db());
    return db->query_optional(select_note_by_id(), model::note_from_row, id);
}

Unit set_note_source_file(AppState& state, std::int64_t note_id, std::optional<std::string_view> path,
                          std::optional<std::string_view> file_type) {
    auto db = TRY(state.lock_db());
    auto changed = TRY(db->execute("UPDATE notes SET source_file_path = ?1, source_file_type = ?2 WHERE id = ?3",
                                   path, file_type, note_id));
    if (changed == 0) return fail(note_missing(note_id));
    return {};
}

Unit move_note_to_trash(AppState& state, std::int64_t id) {
    auto db = TRY(state.lock_db());
    auto changed = TRY(db->execute(
        "UPDATE notes SET is_deleted = 1, deleted_at = datetime('now', 'localtime') WHERE id = ?1 AND is_deleted = 0",
        id));
    if (changed == 0) return fail(AppError::not_found(fmt::format("笔记 {} 不存在或已在回收站", id)));
    return {};
}

// --- command bodies --------------------------------------------------------------------------------

Result<model::Note> create_note_checked(AppState& state, const model::NoteInput& input) {
    TRY(check_note_title(input.title));
    return create_note(state, input);
}

Result<model::Note> update_note(AppState& state, std::int64_t id, const model::NoteInput& input) {
    TRY(check_note_title(input.title));
    auto db = TRY(state.lock_db());
    // Without a folder the note leaves its folder; a trashed note can be edited and stays trashed.
    auto changed = TRY(db->execute("UPDATE notes SET title = ?1, content = ?2, folder_id = ?3, "
                                   "updated_at = datetime('now', 'localtime') WHERE id = ?4",
                                   input.title, input.content, input.folder_id, id));
    if (changed == 0) return fail(note_missing(id));
    return load_note_by_id(*db, id);
}

Result<model::Note> get_note(AppState& state, std::int64_t id) {
    auto note = TRY(get_note_by_id(state, id));
    if (!note) return fail(note_missing(id));
    return std::move(*note);
}

Result<model::PageResult> list_notes(AppState& state, const model::NoteQuery& query) {
    auto paging = paging_of(query.page, query.page_size);

    // The clause is built from fixed fragments only; the folder id and the pattern are bound.
    // The keyword keeps its own % and _ as wildcards, like the search box always had.
    std::string filter;
    int parameters = 0;
    std::optional<std::string> pattern;
    if (query.folder_id) filter += fmt::format(" AND folder_id = ?{}", ++parameters);
    if (query.keyword && !query.keyword->empty()) {
        filter += fmt::format(" AND title LIKE ?{}", ++parameters);
        pattern = fmt::format("%{}%", *query.keyword);
    }
    auto bind_filter = [&](core::Statement& statement) -> Unit {
        int position = 0;
        if (query.folder_id) TRY(statement.bind(++position, *query.folder_id));
        if (pattern) TRY(statement.bind(++position, *pattern));
        return {};
    };

    auto db = TRY(state.lock_db());
    // Count and page under the same hold, so `total` describes the rows sent.
    auto count = TRY(db->prepare(fmt::format("SELECT COUNT(*) FROM notes WHERE is_deleted = 0{}", filter)));
    TRY(bind_filter(count));
    if (!TRY(count.step())) return fail(AppError::database(std::string(core::kNoRowsText)));
    auto total = TRY(count.row().u64(0));

    // The page walks the index on updated_at and stops after its rows: the "+" keeps the planner
    // from taking the index on is_deleted, with which it sorted every live note for each page.
    auto page = TRY(db->prepare(fmt::format("SELECT {} FROM notes WHERE +is_deleted = 0{} ORDER BY updated_at DESC "
                                            "LIMIT ?{} OFFSET ?{}",
                                            kNoteColumns, filter, parameters + 1, parameters + 2)));
    TRY(bind_filter(page));
    TRY(page.bind(parameters + 1, paging.limit()));
    TRY(page.bind(parameters + 2, paging.offset()));
    auto items = TRY(page.collect(model::note_from_row));
    return page_result(std::move(items), total, paging);
}

Result<bool> toggle_pin(AppState& state, std::int64_t id) {
    auto db = TRY(state.lock_db());
    // Pinning counts as an edit: the note moves to the top of the list either way.
    auto changed = TRY(db->execute("UPDATE notes SET is_pinned = CASE WHEN is_pinned = 0 THEN 1 ELSE 0 END, "
                                   "updated_at = datetime('now', 'localtime') WHERE id = ?1 AND is_deleted = 0",
                                   id));
    if (changed == 0) return fail(note_missing(id));
    return db->query_row("SELECT is_pinned FROM notes WHERE id = ?1",
                         [](const core::Row& row) { return row.flag(0); }, id);
}

Unit move_note_to_folder(AppState& state, std::int64_t note_id, std::optional<std::int64_t> folder_id) {
    auto db = TRY(state.lock_db());
    // The folder is not looked up: the foreign key refuses one that does not exist.
    auto changed = TRY(db->execute("UPDATE notes SET folder_id = ?1, updated_at = datetime('now', 'localtime') "
                                   "WHERE id = ?2 AND is_deleted = 0",
                                   folder_id, note_id));
    if (changed == 0) return fail(note_missing(note_id));
    return {};
}

}  // namespace cairnote::services
