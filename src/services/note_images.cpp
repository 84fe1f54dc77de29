#include "services/note_images.hpp"

#include <cerrno>
#include <ctime>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/app_error.hpp"
#include "core/base64.hpp"
#include "core/files.hpp"
#include "core/logging.hpp"
#include "core/paths.hpp"
#include "core/text_search.hpp"
#include "core/unicode.hpp"

namespace cairnote::services {

namespace {

spdlog::logger& log() { return core::logger(kImageLogTarget); }

// The components of a path, with "." and the empty name of a trailing slash left out.
std::vector<std::string> components_of(const std::filesystem::path& path) {
    std::vector<std::string> parts;
    for (const auto& part : path) {
        const auto& text = part.native();
        if (!text.empty() && text != ".") parts.push_back(text);
    }
    return parts;
}

// The names below the images folder when `path` lies inside it taken component by component,
// or none: it must begin with the folder's own components and never climb with "..".
std::optional<std::vector<std::string>> names_below(const std::vector<std::string>& folder,
                                                    const std::filesystem::path& path) {
    if (path.native().find('\0') != std::string::npos) return std::nullopt;
    auto parts = components_of(path);
    if (parts.size() < folder.size() || !std::equal(folder.begin(), folder.end(), parts.begin())) return std::nullopt;
    for (const auto& part : parts)
        if (part == "..") return std::nullopt;
    return std::vector<std::string>(parts.begin() + static_cast<std::ptrdiff_t>(folder.size()), parts.end());
}

enum class Removal { Removed, Missing, Refused, Failed };

struct RemovalOutcome {
    Removal removal;
    std::uint64_t size = 0;
    int error = 0;
};

// Removes one entry below the images folder. Each folder on the way is opened without following
// links, so a link that points elsewhere (or is swapped in meanwhile) cannot lead the removal
// out of the folder; the last name is unlinked, which never removes a folder or a link's target.
RemovalOutcome remove_below(const std::filesystem::path& images, const std::vector<std::string>& names) {
    core::UniqueFd dir(::open(images.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return {Removal::Missing};
    if (names.empty()) return {Removal::Failed, 0, EISDIR};  // the images folder itself
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        core::UniqueFd next(::openat(dir.get(), names[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            struct stat info {};
            bool is_link = ::fstatat(dir.get(), names[i].c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
            return {is_link ? Removal::Refused : Removal::Missing};
        }
        dir = std::move(next);
    }
    const char* name = names.back().c_str();
    struct stat info {};
    if (::fstatat(dir.get(), name, &info, 0) != 0) return {Removal::Missing};
    const auto size = static_cast<std::uint64_t>(info.st_size);
    if (::unlinkat(dir.get(), name, 0) != 0) return {Removal::Failed, 0, errno};
    return {Removal::Removed, size};
}

}  // namespace

Result<std::filesystem::path> ensure_images_dir(const std::filesystem::path& data_dir) {
    auto dir = images_dir(data_dir);
    TRY(core::create_dir_all(dir));
    return dir;
}

std::string stored_image_name(std::chrono::system_clock::time_point when, std::string_view file_name) {
    auto extension = core::utf8_file_extension(std::filesystem::path(file_name)).value_or("png");
    const auto since_epoch = when.time_since_epoch();
    const auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - seconds).count();
    const std::time_t time = seconds.count();
    std::tm local{};
    localtime_r(&time, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    return fmt::format("{}_{:09}.{}", stamp, nanos, extension);
}

Result<std::string> save_note_image_file(const std::filesystem::path& data_dir, std::int64_t note_id,
                                         std::string_view file_name, std::string_view bytes) {
    const auto folder = images_dir(data_dir) / std::to_string(note_id);
    TRY(core::create_dir_all(folder));
    const auto path = folder / stored_image_name(std::chrono::system_clock::now(), file_name);
    TRY(core::write_file_atomically(path, bytes));
    auto text = core::path_text(path);
    log().info("图片已保存: {}", text);
    return text;
}

Result<std::string> save_note_image(const std::filesystem::path& data_dir, std::int64_t note_id,
                                    std::string_view file_name, std::string_view base64_data) {
    auto bytes = core::base64_decode(base64_data);
    if (!bytes) return fail(AppError::custom(fmt::format("base64 解码失败: {}", bytes.error())));
    return save_note_image_file(data_dir, note_id, file_name, *bytes);
}

Result<std::string> save_note_image_from_path(const std::filesystem::path& data_dir, std::int64_t note_id,
                                              std::string_view source_path) {
    const std::filesystem::path source(source_path);
    struct stat info {};
    if (!core::check_no_nul(source) || ::stat(source.c_str(), &info) != 0)
        return fail(AppError::not_found(fmt::format("文件不存在: {}", source_path)));
    auto name = core::utf8_file_name(source).value_or("image.png");
    auto bytes = TRY(core::read_file_bytes(source));
    return save_note_image_file(data_dir, note_id, name, bytes);
}

Unit delete_note_images(const std::filesystem::path& data_dir, std::int64_t note_id) {
    return delete_note_image_dir(data_dir, note_id);
}

Result<std::string> get_images_dir(const std::filesystem::path& data_dir) {
    return core::path_text(TRY(ensure_images_dir(data_dir)));
}

Result<model::OrphanImageScan> scan_orphan_images(AppState& state) {
    std::string mentioned;
    {
        auto db = TRY(state.lock_db());
        auto contents = TRY(db->query_all("SELECT content FROM notes WHERE is_deleted = 0 AND content IS NOT NULL",
                                          model::text_from_row));
        for (std::size_t i = 0; i < contents.size(); ++i) {
            if (i > 0) mentioned.push_back('\n');
            mentioned += contents[i];
        }
    }

    // The walk comes first, then one pass over the text for all the names at once: a search of
    // the whole text per image made a large library's scan quadratic.
    struct Candidate {
        std::filesystem::path path;
        std::string name;
    };
    std::vector<Candidate> candidates;
    // A missing folder walks as an empty one.
    core::walk_regular_files(images_dir(state.data_dir), [&](const core::WalkedFile& file) {
        // A name that is not UTF-8 is never counted as an orphan.
        if (core::is_valid_utf8(file.name)) candidates.push_back({file.path, std::string(file.name)});
    });
    std::vector<std::string_view> names;
    names.reserve(candidates.size());
    for (const auto& candidate : candidates) names.push_back(candidate.name);
    // A note mentions an image by its file name anywhere in its Markdown, in any folder.
    const auto referenced = core::substrings_found(mentioned, names);

    model::OrphanImageScan scan;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (referenced[i]) continue;
        ++scan.count;
        scan.totalBytes += core::file_size_of(candidates[i].path).value_or(0);
        if (scan.paths.size() < kOrphanPathLimit) scan.paths.push_back(core::path_text(candidates[i].path));
        else scan.truncated = true;
    }
    return scan;
}

model::OrphanImageClean clean_orphan_images(AppState& state, std::span<const std::string> paths) {
    const auto images = images_dir(state.data_dir);
    const auto folder = components_of(images);
    model::OrphanImageClean clean;
    for (const auto& path_text : paths) {
        auto names = names_below(folder, std::filesystem::path(path_text));
        auto outcome = names ? remove_below(images, *names) : RemovalOutcome{Removal::Refused};
        switch (outcome.removal) {
        case Removal::Removed:
            ++clean.deleted;
            clean.freedBytes += outcome.size;
            break;
        case Removal::Missing: break;
        case Removal::Refused: clean.failed.push_back(fmt::format("{}: 非法路径（不在 images 目录下）", path_text)); break;
        case Removal::Failed: clean.failed.push_back(fmt::format("{}: {}", path_text, os_error_text(outcome.error))); break;
        }
    }
    return clean;
}

}  // namespace cairnote::services
