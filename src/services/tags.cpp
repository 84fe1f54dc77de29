/*
 * Tag commands over the tags and note_tags tables. Each one takes the database from
 * state.lock_db() and runs its statements on that handle. Names are trimmed, and a blank name is
 * refused before the database is touched. Note counts join notes with is_deleted = 0, so trashed
 * notes are left out.
 */
#include "services/tags.hpp"

#include <fmt/format.h>

#include "core/unicode.hpp"
#include "services/notes.hpp"

namespace cairnote::services {

namespace {

// Shared by create_tag and rename_tag; only a name that is empty after trimming is refused.
AppError blank_name() { return AppError::invalid_input("标签名称不能为空"); }
AppError missing_tag(std::int64_t id) { return AppError::not_found(fmt::format("标签 {} 不存在", id)); }

}  // namespace

// The returned Tag is built here rather than read back, so its id comes from last_insert_rowid on
// the same handle right after the insert.
Result<model::Tag> create_tag(AppState& state, std::string_view name, std::optional<std::string> color) {
    const auto trimmed = core::trim(name);
    if (trimmed.empty()) return fail(blank_name());
    auto db = TRY(state.lock_db());
    TRY(db->execute("INSERT INTO tags (name, color) VALUES (?1, ?2)", trimmed, color));
    return model::Tag{
        .id = db->last_insert_rowid(), .name = std::string(trimmed), .color = std::move(color), .note_count = 0};
}

Result<std::vector<model::Tag>> list_tags(AppState& state) {
    auto db = TRY(state.lock_db());
    // LEFT JOINs keep tags with no notes at count 0. The is_deleted test sits in the ON clause, so
    // a trashed note drops out of COUNT(n.id) without dropping its tag.
    return db->query_all("SELECT t.id, t.name, t.color, COUNT(n.id) AS note_count FROM tags t "
                         "LEFT JOIN note_tags nt ON nt.tag_id = t.id "
                         "LEFT JOIN notes n ON n.id = nt.note_id AND n.is_deleted = 0 "
                         "GROUP BY t.id ORDER BY note_count DESC, t.name ASC",
                         model::tag_from_row);
}

Unit rename_tag(AppState& state, std::int64_t id, std::string_view name) {
    const auto trimmed = core::trim(name);
    if (trimmed.empty()) return fail(blank_name());
    auto db = TRY(state.lock_db());
    // An update that touches no row means the id does not exist.
    if (TRY(db->execute("UPDATE tags SET name = ?1 WHERE id = ?2", trimmed, id)) == 0) return fail(missing_tag(id));
    return {};
}

Unit delete_tag(AppState& state, std::int64_t id) {
    auto db = TRY(state.lock_db());
    // The links go first. For an unknown id both deletes touch nothing, and the second reports the
    // tag as not found.
    TRY(db->execute("DELETE FROM note_tags WHERE tag_id = ?1", id));
    if (TRY(db->execute("DELETE FROM tags WHERE id = ?1", id)) == 0) return fail(missing_tag(id));
    return {};
}

Unit add_tag_to_note(AppState& state, std::int64_t note_id, std::int64_t tag_id) {
    auto db = TRY(state.lock_db());
    TRY(db->execute("INSERT OR IGNORE INTO note_tags (note_id, tag_id) VALUES (?1, ?2)", note_id, tag_id));
    return {};
}

Unit remove_tag_from_note(AppState& state, std::int64_t note_id, std::int64_t tag_id) {
    auto db = TRY(state.lock_db());
    TRY(db->execute("DELETE FROM note_tags WHERE note_id = ?1 AND tag_id = ?2", note_id, tag_id));
    return {};
}

Result<std::vector<model::Tag>> get_note_tags(AppState& state, std::int64_t note_id) {
    auto db = TRY(state.lock_db());
    // The outer join keeps only this note's tags, so each count comes from a correlated subquery
    // over all live notes of that tag.
    return db->query_all("SELECT t.id, t.name, t.color, (SELECT COUNT(*) FROM note_tags live JOIN notes n ON n.id = "
                         "live.note_id AND n.is_deleted = 0 WHERE live.tag_id = t.id) AS note_count "
                         "FROM tags t JOIN note_tags nt ON nt.tag_id = t.id WHERE nt.note_id = ?1 ORDER BY t.name",
                         model::tag_from_row, note_id);
}

Result<model::PageResult> list_notes_by_tag(AppState& state, std::int64_t tag_id, std::optional<std::uint64_t> page,
                                            std::optional<std::uint64_t> page_size) {
    const auto paging = paging_of(page, page_size);
    auto db = TRY(state.lock_db());
    // Uses the same live-note filter as the page query, so the total agrees with the items across
    // pages.
    const auto total = TRY(db->query_row("SELECT COUNT(*) FROM note_tags nt INNER JOIN notes n ON nt.note_id = n.id "
                                         "AND n.is_deleted = 0 WHERE nt.tag_id = ?1",
                                         [](const core::Row& row) { return row.u64(0); }, tag_id));
    auto items = TRY(db->query_all(
        "SELECT n.id, n.title, n.content, n.folder_id, n.is_daily, n.daily_date, n.is_pinned, n.word_count, "
        "n.created_at, n.updated_at, n.source_file_path, n.source_file_type FROM notes n INNER JOIN note_tags nt ON "
        "n.id = nt.note_id WHERE nt.tag_id = ?1 AND n.is_deleted = 0 ORDER BY n.updated_at DESC LIMIT ?2 OFFSET ?3",
        model::note_from_row, tag_id, paging.limit(), paging.offset()));
    return page_result(std::move(items), total, paging);
}

}  // namespace cairnote::services
