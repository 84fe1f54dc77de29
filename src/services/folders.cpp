#include "services/folders.hpp"

#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/unicode.hpp"

namespace cairnote::services {

namespace {

AppError blank_name() { return AppError::invalid_input("文件夹名称不能为空"); }
AppError missing_folder(std::int64_t id) { return AppError::not_found(fmt::format("文件夹 {} 不存在", id)); }
AppError not_empty() { return AppError::invalid_input("该文件夹下还有子文件夹或笔记，请先清空后再删除"); }
AppError into_itself() { return AppError::invalid_input("不能把文件夹移到自身"); }
AppError into_descendant() { return AppError::invalid_input("不能把文件夹移到自己的子孙中"); }

struct TreeBuilder {
    std::span<const model::Folder> flat;
    std::vector<std::size_t> top_level;
    std::unordered_map<std::int64_t, std::vector<std::size_t>> children_of;
    // Each row is placed at most once, so a loop reachable from the starting parent ends.
    std::vector<bool> placed;

    explicit TreeBuilder(std::span<const model::Folder> rows) : flat(rows), placed(rows.size(), false) {
        for (std::size_t i = 0; i < flat.size(); ++i) {
            if (flat[i].parent_id) children_of[*flat[i].parent_id].push_back(i);
            else top_level.push_back(i);
        }
    }

    std::vector<model::Folder> under(std::optional<std::int64_t> parent) {
        const std::vector<std::size_t>* indexes = &top_level;
        if (parent) {
            auto found = children_of.find(*parent);
            if (found == children_of.end()) return {};
            indexes = &found->second;
        }
        std::vector<model::Folder> out;
        for (std::size_t i : *indexes) {
            if (placed[i]) continue;
            placed[i] = true;
            model::Folder folder = flat[i];
            folder.children = under(folder.id);
            out.push_back(std::move(folder));
        }
        return out;
    }
};

}  // namespace

std::vector<model::Folder> build_folder_tree(std::span<const model::Folder> flat, std::optional<std::int64_t> parent) {
    return TreeBuilder(flat).under(parent);
}

Result<model::Folder> create_folder(AppState& state, std::string_view name, std::optional<std::int64_t> parent_id) {
    const auto trimmed = core::trim(name);
    if (trimmed.empty()) return fail(blank_name());
    auto db = TRY(state.lock_db());
    TRY(db->execute("INSERT INTO folders (name, parent_id) VALUES (?1, ?2)", trimmed, parent_id));
    return model::Folder{
        .id = db->last_insert_rowid(),
        .name = std::string(trimmed),
        .parent_id = parent_id,
        .sort_order = 0,
        .children = {},
        .note_count = 0,
    };
}

Unit rename_folder(AppState& state, std::int64_t id, std::string_view name) {
    const auto trimmed = core::trim(name);
    if (trimmed.empty()) return fail(blank_name());
    auto db = TRY(state.lock_db());
    if (TRY(db->execute("UPDATE folders SET name = ?1 WHERE id = ?2", trimmed, id)) == 0) return fail(missing_folder(id));
    return {};
}

Unit delete_folder(AppState& state, std::int64_t id) {
    {
        auto db = TRY(state.lock_db());
        if (TRY(db->query_row("SELECT COUNT(*) FROM folders WHERE parent_id = ?1", core::read_i64, id)) > 0)
            return fail(not_empty());
        if (TRY(db->query_row("SELECT COUNT(*) FROM notes WHERE folder_id = ?1 AND is_deleted = 0", core::read_i64,
                              id)) > 0)
            return fail(not_empty());
    }
    auto db = TRY(state.lock_db());
    // Trashed notes filed here keep existing; the schema sets their folder_id to NULL.
    if (TRY(db->execute("DELETE FROM folders WHERE id = ?1", id)) == 0) return fail(missing_folder(id));
    return {};
}

Result<std::vector<model::Folder>> list_folders(AppState& state) {
    std::vector<model::Folder> flat;
    {
        auto db = TRY(state.lock_db());
        flat = TRY(db->query_all("SELECT f.id, f.name, f.parent_id, f.sort_order, (SELECT COUNT(*) FROM notes WHERE "
                                 "folder_id = f.id) as note_count FROM folders f ORDER BY f.sort_order, f.name",
                                 model::folder_from_row));
    }
    return build_folder_tree(flat);
}

Unit move_folder(AppState& state, std::int64_t id, std::optional<std::int64_t> new_parent_id) {
    auto db = TRY(state.lock_db());
    if (new_parent_id) {
        if (*new_parent_id == id) return fail(into_itself());
        // Walk up from the new parent. A synced database can bring parent links that already loop;
        // remembering the folders seen bounds the walk by the number of folders, and a loop met on
        // the way is refused like a move into a descendant, since the tree cannot hold it either.
        std::unordered_set<std::int64_t> seen;
        std::int64_t current = *new_parent_id;
        while (true) {
            if (current == id || !seen.insert(current).second) return fail(into_descendant());
            auto parent = db->query_row("SELECT parent_id FROM folders WHERE id = ?1",
                                        [](const core::Row& row) { return row.opt_i64(0); }, current);
            // A folder that cannot be read ends the walk like the top level does.
            if (!parent || !*parent) break;
            current = **parent;
        }
    }
    if (TRY(db->execute("UPDATE folders SET parent_id = ?1 WHERE id = ?2", new_parent_id, id)) == 0)
        return fail(missing_folder(id));
    return {};
}

Unit reorder_folders(AppState& state, std::span<const std::int64_t> ordered_ids) {
    if (ordered_ids.empty()) return {};
    auto db = TRY(state.lock_db());
    auto transaction = TRY(core::Transaction::begin(*db));
    auto update = TRY(db->prepare("UPDATE folders SET sort_order = ?1 WHERE id = ?2"));
    std::int64_t position = 0;
    for (std::int64_t id : ordered_ids) {
        TRY(update.reset());
        TRY(update.bind_all(position++, id));
        while (TRY(update.step())) {
        }
    }
    // Dropping the transaction on any failure above rolls every update back.
    return transaction.commit();
}

}  // namespace cairnote::services
