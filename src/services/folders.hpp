#pragma once
// The folder tree: bodies of the folder commands and the builder that nests the flat rows.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "model/records.hpp"

namespace cairnote::services {

// The folders whose parent is `parent` (none: the top level), each with its sub-tree, in the
// order of `flat`. Rows whose parent is missing or whose parent chain loops never reach the top
// and are left out.
std::vector<model::Folder> build_folder_tree(std::span<const model::Folder> flat,
                                             std::optional<std::int64_t> parent = std::nullopt);

// The new folder as stored: trimmed name, sort order 0, no notes, no children.
Result<model::Folder> create_folder(AppState& state, std::string_view name, std::optional<std::int64_t> parent_id);
Unit rename_folder(AppState& state, std::int64_t id, std::string_view name);
// Refused while the folder has a sub-folder or a live note; trashed notes lose their folder.
Unit delete_folder(AppState& state, std::int64_t id);
// Top-level folders, siblings by sort order then name.
Result<std::vector<model::Folder>> list_folders(AppState& state);
// Refuses a move into the folder itself or into any of its descendants.
Unit move_folder(AppState& state, std::int64_t id, std::optional<std::int64_t> new_parent_id);
// Numbers the listed folders 0, 1, 2, ... in one transaction; unknown ids are passed over.
Unit reorder_folders(AppState& state, std::span<const std::int64_t> ordered_ids);

}  // namespace cairnote::services
