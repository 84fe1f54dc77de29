/*
 * Moves notes in and out of the trash and purges them. A trashed note stays a row with is_deleted
 * set; restore clears the flag, and purges delete rows. For each purge, the source paths are read
 * and the rows deleted under one lock hold, and purge_note_assets removes the files only after the
 * lock is released. own_source_file decides which stored source path may be removed: only a
 * relative one whose folder really lies inside the data folder's pdfs or sources.
 */
#include "services/trash.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "core/paths.hpp"
#include "services/images.hpp"
#include "services/notes.hpp"

namespace cairnote::services {

namespace fs = std::filesystem;

namespace {

// Used both when the id is unknown and when the note is not in the trash.
AppError not_in_trash(std::int64_t id) { return AppError::not_found(fmt::format("笔记 {} 不存在或不在回收站", id)); }

// Compares whole path components. Root /d/pdfs holds /d/pdfs and /d/pdfs/a, but not /d/pdfsx.
bool lies_within(const fs::path& folder, const fs::path& root) {
    return std::mismatch(root.begin(), root.end(), folder.begin(), folder.end()).first == root.end();
}

// The full path of a stored source path when it names one of the application's own copies: a
// relative path with no ".." whose folder, all links resolved, lies inside "pdfs" or "sources".
// The last component itself is not resolved, so a link stored there is removed as a link.
std::optional<fs::path> own_source_file(const fs::path& data_dir, const std::string& stored) {
    const fs::path relative(stored);
    // An empty or absolute stored path is never one of the application's copies.
    if (stored.empty() || relative.has_root_path()) return std::nullopt;
    // Any ".." component is refused before anything is resolved.
    for (const auto& part : relative)
        if (part == "..") return std::nullopt;
    fs::path joined = data_dir / relative;
    const auto name = joined.filename();
    // A trailing slash or "." would name the folder itself, never a single file.
    if (name.empty() || name == ".") return std::nullopt;

    std::error_code error;
    // Resolves links in the parts of the parent that exist. If it cannot be resolved, the file is
    // left alone.
    const auto folder = fs::weakly_canonical(joined.parent_path(), error);
    if (error) return std::nullopt;
    // The roots are resolved the same way, so a data folder reached through a link still compares
    // equal.
    for (const fs::path& root : {core::pdfs_path(data_dir), core::sources_path(data_dir)}) {
        const auto canonical_root = fs::weakly_canonical(root, error);
        // Returns the unresolved joined path, so the removal acts on the entry itself and not on
        // where it may point.
        if (!error && lies_within(folder, canonical_root)) return joined;
    }
    return std::nullopt;
}

}  // namespace

void purge_note_assets(const fs::path& data_dir, std::int64_t note_id, const std::optional<std::string>& source_file_path) {
    auto& log = core::logger(kTrashLogTarget);
    // The image folder goes first; its failure is only logged.
    if (auto removed = delete_note_image_dir(data_dir, note_id); !removed)
        log.warn("删除笔记 {} 图片目录失败: {}", note_id, removed.error().display());

    if (!source_file_path) return;
    const auto path = own_source_file(data_dir, *source_file_path);
    if (!path) {
        log.info("笔记 {} 的源文件不在应用数据目录的 pdfs 或 sources 中，未删除: {}", note_id, *source_file_path);
        return;
    }
    std::error_code error;
    // symlink_status also sees a dangling link. Nothing at the path means nothing to do, and
    // nothing is logged.
    if (fs::symlink_status(*path, error).type() == fs::file_type::not_found) return;
    // remove answers false with no error when nothing was there, so only a set error is a failure.
    if (!fs::remove(*path, error) && error) {
        log.warn("删除源文件 {} 失败: {}", path->string(), os_error_text(error.value()));
        return;
    }
    log.info("已删除笔记 {} 源文件: {}", note_id, *source_file_path);
}

Unit soft_delete_note(AppState& state, std::int64_t id) { return move_note_to_trash(state, id); }

Unit restore_note(AppState& state, std::int64_t id) {
    auto db = TRY(state.lock_db());
    // The is_deleted = 1 condition makes restoring a live or unknown note change no row, so it
    // fails.
    if (TRY(db->execute("UPDATE notes SET is_deleted = 0, deleted_at = NULL WHERE id = ?1 AND is_deleted = 1", id)) == 0)
        return fail(not_in_trash(id));
    return {};
}

Unit permanent_delete_note(AppState& state, std::int64_t id) {
    std::optional<std::string> source;
    {
        // The source path is read and the row deleted under one hold, so the files removed below
        // are those of the row that was deleted.
        auto db = TRY(state.lock_db());
        auto read = TRY(db->prepare("SELECT source_file_path FROM notes WHERE id = ?1"));
        // A failed bind or step only leaves source empty. The DELETE below still runs, and then
        // only the images are purged.
        if (read.bind_all(id)) {
            auto has_row = read.step();
            if (has_row && *has_row) {
                if (auto path = read.row().opt_text(0)) source = std::move(*path);
            }
        }
        // Finishes the SELECT before the same connection runs the DELETE.
        TRY(read.reset());
        // The DELETE, not the SELECT, decides whether the note was in the trash. For a live note
        // the path read is dropped.
        if (TRY(db->execute("DELETE FROM notes WHERE id = ?1 AND is_deleted = 1", id)) == 0)
            return fail(not_in_trash(id));
    }
    // Runs after the guard's scope has ended, so file work does not hold the database lock.
    purge_note_assets(state.data_dir, id, source);
    return {};
}

Result<model::PageResult> list_trash(AppState& state, std::optional<std::uint64_t> page,
                                     std::optional<std::uint64_t> page_size) {
    const auto paging = paging_of(page, page_size);
    auto db = TRY(state.lock_db());
    // Counts every trashed note, while items holds only the requested page.
    const auto total = TRY(db->query_row("SELECT COUNT(*) FROM notes WHERE is_deleted = 1",
                                         [](const core::Row& row) { return row.u64(0); }));
    auto items = TRY(db->query_all(
        "SELECT id, title, content, folder_id, is_daily, daily_date, is_pinned, word_count, created_at, updated_at, "
        "source_file_path, source_file_type FROM notes WHERE is_deleted = 1 ORDER BY deleted_at DESC LIMIT ?1 OFFSET ?2",
        model::note_from_row, paging.limit(), paging.offset()));
    return page_result(std::move(items), total, paging);
}

Result<std::uint64_t> empty_trash(AppState& state) {
    std::vector<model::TrashedNoteSource> trashed;
    std::int64_t deleted = 0;
    {
        // One hold for the list and the delete: a note trashed in between would otherwise lose
        // its row without its files being cleaned.
        auto db = TRY(state.lock_db());
        trashed = TRY(db->query_all("SELECT id, source_file_path FROM notes WHERE is_deleted = 1",
                                    model::trashed_note_source_from_row));
        // Both run under one hold, so the files cleaned match exactly the rows deleted.
        deleted = TRY(db->execute("DELETE FROM notes WHERE is_deleted = 1"));
    }
    // Each note is purged outside the lock, and its failures are only logged.
    for (const auto& note : trashed) purge_note_assets(state.data_dir, note.id, note.source_file_path);
    core::logger(kTrashLogTarget).info("清空回收站: DB 删除 {} 条，清理 {} 个笔记的资产", deleted, trashed.size());
    return static_cast<std::uint64_t>(deleted);
}

Result<std::uint64_t> trash_all_notes(AppState& state) {
    auto db = TRY(state.lock_db());
    // Every live note gets the same deleted_at moment. No files are touched.
    auto moved = TRY(db->execute(
        "UPDATE notes SET is_deleted = 1, deleted_at = datetime('now', 'localtime') WHERE is_deleted = 0"));
    return static_cast<std::uint64_t>(moved);
}

}  // namespace cairnote::services
