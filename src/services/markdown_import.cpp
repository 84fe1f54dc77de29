#include "services/markdown_import.hpp"

#include <utility>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/logging.hpp"
#include "core/unicode.hpp"
#include "services/notes.hpp"

namespace cairnote::services {

namespace {

constexpr std::string_view kMarkdownType = "md";

std::string display_name(const std::filesystem::path& path) {
    return core::utf8_file_stem(path).value_or(std::string(core::kUntitledName));
}

bool is_markdown_name(std::string_view name) {
    auto extension = core::file_extension_bytes(std::filesystem::path(name));
    return extension && (*extension == "md" || *extension == "markdown");
}

struct LinkedNote {
    std::int64_t id = 0;
    std::string content;
};

// The live note linked to a file. Only a statement that cannot be prepared is an error; a lookup
// that fails after that reads as no linked note, and a new note is made.
Result<std::optional<LinkedNote>> find_linked_note(AppState& state, const std::string& key) {
    auto db = TRY(state.lock_db());
    auto statement =
        TRY(db->prepare("SELECT id, content FROM notes WHERE source_file_path = ?1 AND is_deleted = 0 LIMIT 1"));
    if (!statement.bind_all(key)) return std::nullopt;
    auto has_row = statement.step();
    if (!has_row || !*has_row) return std::nullopt;
    auto row = statement.row();
    auto id = row.i64(0);
    auto content = row.text(1);
    if (!id || !content) return std::nullopt;
    return LinkedNote{*id, std::move(*content)};
}

}  // namespace

std::vector<model::ScannedFile> scan_markdown_files(const std::filesystem::path& root) {
    std::vector<model::ScannedFile> files;
    core::walk_regular_files(root, [&](const core::WalkedFile& file) {
        if (!is_markdown_name(file.name)) return;
        files.push_back(model::ScannedFile{
            .path = core::path_text(file.path),
            .name = display_name(file.path),
            .size = core::file_size_of(file.path).value_or(0),
        });
    });
    return files;
}

std::optional<std::string> markdown_title(std::string_view text) {
    for (;;) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = core::trim(line);

        if (line.starts_with("# ")) {
            auto heading = core::trim(line.substr(line.find_first_not_of('#')));
            if (!heading.empty()) return std::string(heading);
        }
        if (!line.empty() && !line.starts_with('#') && !line.starts_with("---")) return std::nullopt;

        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return std::nullopt;
}

Result<std::vector<model::ScannedFile>> scan_markdown_folder(std::string_view path) {
    std::filesystem::path root(path);
    std::error_code error;
    if (!std::filesystem::is_directory(root, error))
        return fail(AppError::invalid_input(fmt::format("路径不是文件夹: {}", path)));
    return scan_markdown_files(root);
}

model::ImportResult import_selected_files(AppState& state, std::span<const std::string> file_paths,
                                          std::optional<std::int64_t> folder_id, const ImportEvents& events) {
    model::ImportResult result;
    const std::uint64_t total = file_paths.size();
    std::uint64_t current = 0;
    for (const auto& file_path : file_paths) {
        ++current;
        const std::filesystem::path path(file_path);
        std::string name = display_name(path);
        if (events.progress) events.progress(model::ImportProgress{current, total, name});

        auto text = core::read_utf8_file(path);
        if (!text) {
            result.errors.push_back(fmt::format("{}: 读取失败 - {}", name, text.error().message()));
            continue;
        }
        if (core::is_blank(*text)) {
            ++result.skipped;
            continue;
        }
        model::NoteInput input{
            .title = markdown_title(*text).value_or(std::move(name)),
            .content = std::move(*text),
            .folder_id = folder_id,
        };
        auto note = create_note(state, input);
        if (!note) {
            result.errors.push_back(fmt::format("{}: 导入失败 - {}", input.title, note.error().display()));
            continue;
        }
        // Imported notes keep no link to their file, only the type; a failure here loses nothing.
        (void)set_note_source_file(state, note->id, std::nullopt, kMarkdownType);
        ++result.imported;
    }
    if (events.done) events.done(result);
    return result;
}

Result<model::OpenMarkdownResult> open_markdown_file(AppState& state, std::string_view file_path) {
    const std::filesystem::path path(file_path);
    // The canonical path is the note's only link to the file, so every way of naming the same
    // file finds the same note.
    std::error_code error;
    auto canonical = std::filesystem::canonical(path, error);
    const std::string key = error ? std::string(file_path) : core::path_text(canonical);
    const std::string name = display_name(path);

    auto text = core::read_utf8_file(path);
    if (!text) return fail(AppError::custom(fmt::format("读取文件失败: {} ({})", file_path, text.error().message())));
    if (core::is_blank(*text)) return fail(AppError::invalid_input(fmt::format("文件内容为空: {}", file_path)));

    auto linked = TRY(find_linked_note(state, key));
    if (!linked) {
        auto note = TRY(create_note(state, model::NoteInput{
                                               .title = markdown_title(*text).value_or(name),
                                               .content = std::move(*text),
                                               .folder_id = std::nullopt,
                                           }));
        // The note exists either way; without the link the next open makes another one.
        (void)set_note_source_file(state, note.id, key, kMarkdownType);
        return model::OpenMarkdownResult{.noteId = note.id, .wasSynced = false};
    }
    if (linked->content == *text) return model::OpenMarkdownResult{.noteId = linked->id, .wasSynced = false};

    {
        auto db = TRY(state.lock_db());
        auto changed = TRY(db->execute(
            "UPDATE notes SET content = ?1, updated_at = datetime('now','localtime') WHERE id = ?2", *text, linked->id));
        if (changed == 0) return fail(AppError::not_found(fmt::format("笔记 {} 不存在", linked->id)));
    }
    core::logger(kImportLogTarget).info("[open-md] 检测到 {} 内容变化，已同步到笔记 #{}", key, linked->id);
    return model::OpenMarkdownResult{.noteId = linked->id, .wasSynced = true};
}

Result<std::optional<std::string>> take_pending_open_md_path(AppState& state) {
    auto slot = TRY(state.pending_open_md.lock());
    return std::exchange(*slot, std::nullopt);
}

}  // namespace cairnote::services
