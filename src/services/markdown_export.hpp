#pragma once
// Notes written out as plain Markdown files: the whole library (or one folder) as a tree that
// mirrors the folders, or one note to a file the user chose.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "model/records.hpp"

namespace cairnote::services {

inline constexpr std::string_view kExportLogTarget = "cairnote_lib::services::export";
inline constexpr std::string_view kDailyExportFolder = "每日笔记";
inline constexpr std::string_view kUnfiledExportFolder = "未分类";

// A folder name or note title as a file name: each of " * / : < > ? \ | becomes "_", white space
// is trimmed from both ends, and nothing left gives "未命名". Never empty.
std::string sanitize_file_name(std::string_view name);

// What a long export reports while it runs.
struct ExportEvents {
    std::function<void(const model::ExportProgress&)> progress;  // before each file is written
    std::function<void(const model::ExportResult&)> done;        // once, with the final counts
};

// Writes every live note (or the live notes directly in `folder_id`) below `output_dir`: daily
// notes in "每日笔记", notes without a known folder in "未分类", the others in their folder path.
// Every file stays below `output_dir`, whatever the stored names hold. A note that cannot be
// written becomes one text in `errors`; only a failure to create `output_dir` or to read the
// database fails the export. The database lock is held for the whole export.
Result<model::ExportResult> export_notes(AppState& state, std::string_view output_dir,
                                         std::optional<std::int64_t> folder_id, const ExportEvents& events);

// Writes one live note's content to `file_path` exactly as named, creating missing folders.
Unit export_single_note(AppState& state, std::int64_t id, std::string_view file_path);

}  // namespace cairnote::services
