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

namespace {

constexpr std::string_view kSameFileText = "源文件与目标文件是同一个文件";
constexpr std::string_view kNotRegularFileText = "不是普通文件";

Unit write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(AppError::io_errno(errno));
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return {};
}

}  // namespace

Result<fs::path> sources_dir(const fs::path& data_dir) {
    auto dir = core::sources_path(data_dir);
    TRY(core::create_dir_all(dir));
    return dir;
}

bool exists_at(const fs::path& path) {
    struct stat info {};
    return core::check_no_nul(path) && ::stat(path.c_str(), &info) == 0;
}

Unit copy_file_replacing(const fs::path& from, const fs::path& to) {
    TRY(core::check_no_nul(from));
    TRY(core::check_no_nul(to));
    // O_NONBLOCK so that opening a named pipe does not wait for a writer; it is refused below.
    core::UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!source.valid()) return fail(AppError::io_errno(errno));
    struct stat source_info {};
    if (::fstat(source.get(), &source_info) != 0) return fail(AppError::io_errno(errno));
    if (!S_ISREG(source_info.st_mode)) return fail(AppError::io(std::string(kNotRegularFileText)));

    // Opened without O_TRUNC: the target may be the source under another name, and is emptied
    // only once it is known to be a different file.
    core::UniqueFd target(::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (!target.valid()) return fail(AppError::io_errno(errno));
    struct stat target_info {};
    if (::fstat(target.get(), &target_info) != 0) return fail(AppError::io_errno(errno));
    if (target_info.st_dev == source_info.st_dev && target_info.st_ino == source_info.st_ino)
        return fail(AppError::io(std::string(kSameFileText)));
    if (::ftruncate(target.get(), 0) != 0) return fail(AppError::io_errno(errno));

    char buffer[64 * 1024];
    while (true) {
        ssize_t count = ::read(source.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            return fail(AppError::io_errno(errno));
        }
        if (count == 0) break;
        TRY(write_all(target.get(), buffer, static_cast<std::size_t>(count)));
    }
    if (target.close() != 0) return fail(AppError::io_errno(errno));
    return {};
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
    auto copied = copy_file_replacing(fs::path(source_path), folder / fmt::format("{}.{}", note_id, file_type));
    if (!copied) return fail(AppError::custom(fmt::format("拷贝源文件失败: {}", copied.error().message())));
    TRY(set_note_source_file(state, note_id, relative, file_type));
    return relative;
}

Result<std::string> read_file_as_base64(std::string_view path_text) {
    const fs::path path(path_text);
    // A pipe or a device would block the command thread or never end; folders still answer the
    // operating system's own text from the read.
    struct stat info {};
    if (core::check_no_nul(path) && ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
        return fail(AppError::custom(std::string(kNotRegularFileText)));
    auto bytes = core::read_file_bytes(path);
    if (!bytes) return fail(AppError::custom(bytes.error().message()));
    return core::base64_encode(*bytes);
}

}  // namespace cairnote::services
