#include "services/markdown_export.hpp"

#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/logging.hpp"
#include "core/paths.hpp"
#include "core/unicode.hpp"

namespace cairnote::services {

namespace {

struct FolderMaps {
    std::map<std::int64_t, std::string> names;
    std::map<std::int64_t, std::optional<std::int64_t>> parents;
};

Result<FolderMaps> read_folder_maps(core::Db& db) {
    struct FolderRow {
        std::int64_t id;
        std::string name;
        std::optional<std::int64_t> parent_id;
    };
    auto rows = TRY(db.query_all("SELECT id, name, parent_id FROM folders", [](const core::Row& row) -> Result<FolderRow> {
        // Read into locals first: a TRY leaving a braced initialiser would leak the name (GCC).
        auto id = TRY(row.i64(0));
        auto name = TRY(row.text(1));
        auto parent_id = TRY(row.opt_i64(2));
        return FolderRow{id, std::move(name), parent_id};
    }));
    FolderMaps maps;
    for (auto& row : rows) {
        maps.names.emplace(row.id, std::move(row.name));
        maps.parents.emplace(row.id, row.parent_id);
    }
    return maps;
}

// A name that is exactly "." or ".." would name the folder itself or climb out of it once it
// becomes a path component; its dots become "_" like the other characters a name cannot hold.
std::string safe_component(std::string name) {
    if (name == "." || name == "..") return std::string(name.size(), '_');
    return name;
}

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// "YYYY-MM-DD" naming a real calendar day.
bool is_date_text(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9') return false;
    auto number = [&](std::size_t at, std::size_t length) {
        int value = 0;
        for (std::size_t i = at; i < at + length; ++i) value = value * 10 + (text[i] - '0');
        return value;
    };
    int year = number(0, 4), month = number(5, 2), day = number(8, 2);
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) return false;
    return day <= kDays[month - 1] + (month == 2 && is_leap_year(year) ? 1 : 0);
}

// The folder path of a note from the root down, each name sanitised. The walk up the parents
// stops at a folder it has already passed, so parent links that loop cannot hold the export.
std::vector<std::string> folder_path(const FolderMaps& maps, std::int64_t folder_id) {
    std::vector<std::string> parts;
    std::set<std::int64_t> visited;
    std::optional<std::int64_t> current = folder_id;
    while (current && visited.insert(*current).second) {
        auto name = maps.names.find(*current);
        if (name != maps.names.end()) parts.push_back(safe_component(sanitize_file_name(name->second)));
        auto parent = maps.parents.find(*current);
        if (name == maps.names.end() || parent == maps.parents.end()) break;
        current = parent->second;
    }
    return {parts.rbegin(), parts.rend()};
}

struct Target {
    std::filesystem::path relative_dir;
    std::string file_name;
};

Target export_target(const FolderMaps& maps, const model::ExportNote& note) {
    if (note.is_daily) {
        std::string stem = !note.daily_date                ? std::string("unknown")
                           : is_date_text(*note.daily_date) ? *note.daily_date
                                                            : safe_component(sanitize_file_name(*note.daily_date));
        return {std::filesystem::path(kDailyExportFolder), fmt::format("{}.md", stem)};
    }
    std::filesystem::path dir;
    if (note.folder_id)
        for (const auto& part : folder_path(maps, *note.folder_id)) dir /= part;
    if (dir.empty()) dir = kUnfiledExportFolder;
    return {dir, fmt::format("{}.md", safe_component(sanitize_file_name(note.title)))};
}

// Every component below the output folder is a plain name: nothing climbs out or stays put.
bool stays_below(const std::filesystem::path& relative) {
    if (relative.empty() || relative.is_absolute()) return false;
    for (const auto& part : relative) {
        const auto& text = part.native();
        if (text.empty() || text == "." || text == "..") return false;
    }
    return true;
}

Unit create_folder(const std::filesystem::path& dir) {
    TRY(core::check_no_nul(dir));
    return core::create_dir_all(dir);
}

}  // namespace

std::string sanitize_file_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        switch (c) {
        case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|':
            out.push_back('_');
            break;
        default: out.push_back(c);
        }
    }
    auto trimmed = core::trim(out);
    if (trimmed.empty()) return std::string(core::kUntitledName);
    return std::string(trimmed);
}

Result<model::ExportResult> export_notes(AppState& state, std::string_view output_dir,
                                         std::optional<std::int64_t> folder_id, const ExportEvents& events) {
    const std::filesystem::path root(output_dir);
    TRY(create_folder(root));

    auto db = TRY(state.lock_db());
    const FolderMaps maps = TRY(read_folder_maps(*db));
    // Every row is read before the first file is written: a row that cannot be read fails the
    // export with nothing on disk. Only what places a file is read in that pass (sorting the bodies
    // along would hold the whole library in the sorter); each body is read just before its file
    // is written, so a large library is never held whole.
    auto notes = folder_id
                     ? TRY(db->query_all("SELECT id, title, folder_id, is_daily, daily_date FROM notes "
                                         "WHERE is_deleted = 0 AND folder_id = ?1 ORDER BY updated_at DESC",
                                         model::export_note_from_row, *folder_id))
                     : TRY(db->query_all("SELECT id, title, folder_id, is_daily, daily_date FROM notes "
                                         "WHERE is_deleted = 0 ORDER BY updated_at DESC",
                                         model::export_note_from_row));
    auto read_content = TRY(db->prepare("SELECT content FROM notes WHERE id = ?1"));
    auto content_of = [&](std::int64_t id) -> Result<std::string> {
        TRY(read_content.reset());
        TRY(read_content.bind_all(id));
        if (!TRY(read_content.step())) return fail(AppError::not_found(fmt::format("笔记 {} 不存在", id)));
        return read_content.row().text(0);
    };

    model::ExportResult result;
    const std::uint64_t total = notes.size();
    std::uint64_t current = 0;
    for (const auto& note : notes) {
        ++current;
        Target target = export_target(maps, note);
        if (!stays_below(target.relative_dir / target.file_name)) {
            result.errors.push_back(fmt::format("{}: 写入失败 - 路径不在导出目录内", note.title));
            continue;
        }
        const auto dir = root / target.relative_dir;
        if (auto created = create_folder(dir); !created) {
            result.errors.push_back(fmt::format("{}: 创建目录失败 - {}", note.title, created.error().message()));
            continue;
        }
        const auto file = dir / target.file_name;
        if (events.progress) events.progress(model::ExportProgress{current, total, target.file_name});
        auto content = content_of(note.id);
        if (!content) {
            result.errors.push_back(fmt::format("{}: 写入失败 - {}", note.title, content.error().message()));
            continue;
        }
        if (auto written = core::write_file_atomically(file, *content); written) {
            ++result.exported;
        } else {
            result.errors.push_back(fmt::format("{}: 写入失败 - {}", note.title, written.error().message()));
        }
        core::logger(kExportLogTarget).debug("导出笔记 #{}: {} -> {}", note.id, note.title, core::path_text(file));
    }
    result.output_dir = std::string(output_dir);
    if (events.done) events.done(result);
    return result;
}

Unit export_single_note(AppState& state, std::int64_t id, std::string_view file_path) {
    auto db = TRY(state.lock_db());
    auto statement = TRY(db->prepare("SELECT content FROM notes WHERE id = ?1 AND is_deleted = 0"));
    auto missing = [id] { return AppError::not_found(fmt::format("笔记 {} 不存在", id)); };
    if (!statement.bind_all(id)) return fail(missing());
    auto has_row = statement.step();
    if (!has_row || !*has_row) return fail(missing());
    auto content = statement.row().text(0);
    if (!content) return fail(missing());

    const std::filesystem::path path(file_path);
    if (auto parent = path.parent_path(); !parent.empty()) TRY(create_folder(parent));
    return core::write_file_atomically(path, *content);
}

}  // namespace cairnote::services
