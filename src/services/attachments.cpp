#include "services/attachments.hpp"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "services/notes.hpp"

namespace cairnote::services {

namespace fs = std::filesystem;

Result<fs::path> sources_dir(const fs::path& data_dir) {
    auto dir = core::sources_path(data_dir);
    TRY(core::create_dir_all(dir));
    return dir;
}

bool exists_at(const fs::path& path) {
    struct stat info {};
    return core::check_no_nul(path) && ::stat(path.c_str(), &info) == 0;
}

Result<std::optional<std::string>> attached_file_absolute_path(AppState& state, const fs::path& data_dir,
                                                               std::int64_t note_id) {
    auto note = TRY(get_note_by_id(state, note_id));
    if (!note) return fail(AppError::not_found(fmt::format("笔记 {} 不存在", note_id)));
    if (!note->source_file_path) return std::nullopt;
    // A note opened from a Markdown file stores that file's absolute path; joining keeps it as is.
    auto path = data_dir / *note->source_file_path;
    if (!exists_at(path)) return std::nullopt;
    return core::path_text(path);
}

Result<std::string> attach_source_file(AppState& state, const fs::path& data_dir, std::int64_t note_id,
                                       std::string_view source_path, std::string_view file_type) {
    auto folder = TRY(sources_dir(data_dir));
    if (std::ranges::find(kAttachmentTypes, file_type) == std::end(kAttachmentTypes))
        return fail(AppError::custom(fmt::format("不支持的文件类型: {}", file_type)));
    auto relative = fmt::format("sources/{}.{}", note_id, file_type);
    auto copied = core::copy_file_atomically(fs::path(source_path), folder / fmt::format("{}.{}", note_id, file_type));
    if (!copied) return fail(AppError::custom(fmt::format("拷贝源文件失败: {}", copied.error().message())));
    TRY(set_note_source_file(state, note_id, relative, file_type));
    return relative;
}

Result<std::string> read_file_as_base64(std::string_view path_text) {
    const fs::path path(path_text);
    // A pipe or a device would block the command thread or never end; folders still answer the
    // operating system's own text from the read.
    struct stat info {};
    if (core::check_no_nul(path) && ::stat(path.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
            return fail(AppError::custom(std::string(core::kNotRegularFileText)));
        // The reply holds the file several times over (bytes, base64, the reply text): a huge
        // file would take the program's memory with it.
        if (S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) > kBase64ReadLimitBytes)
            return fail(AppError::custom(fmt::format("文件过大，无法读取（上限 256 MiB）: {}", path_text)));
    }
    auto bytes = core::read_file_bytes(path);
    if (!bytes) return fail(AppError::custom(bytes.error().message()));
    return core::base64_encode(*bytes);
}

}  // namespace cairnote::services
