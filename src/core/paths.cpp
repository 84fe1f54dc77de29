/*
 * Finds the application's data, config and log folders from the XDG variables or HOME, and creates
 * folders and files so that only their owner can use them. Permission changes use fstat and fchmod
 * on an opened descriptor, or stat and chmod on the path.
 */
#include "core/paths.hpp"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/files.hpp"

namespace cairnote::core {

Result<std::filesystem::path> app_data_dir() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // XDG_DATA_HOME counts only when non-empty and absolute; otherwise HOME is used.
    if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) return std::filesystem::path(xdg) / kAppIdentifier;
    const char* home = std::getenv("HOME");
    if (!home || !*home) return fail(AppError::custom("unknown path: neither XDG_DATA_HOME nor HOME is set"));
    return std::filesystem::path(home) / ".local" / "share" / kAppIdentifier;
}

Result<std::filesystem::path> user_config_home() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // Here a value counts only when it starts with '/'; the same test applies to HOME below.
    if (xdg && *xdg == '/') return std::filesystem::path(xdg);
    const char* home = std::getenv("HOME");
    if (!home || *home != '/') return fail(AppError::custom("unknown path: neither XDG_CONFIG_HOME nor HOME is set"));
    return std::filesystem::path(home) / ".config";
}

Result<std::filesystem::path> app_config_dir() { return TRY(user_config_home()) / kAppIdentifier; }

Result<std::filesystem::path> resolve_data_dir(const std::filesystem::path& known) {
    // An empty path means no data folder was given.
    if (!known.empty()) return known;
    return app_data_dir();
}

Result<std::filesystem::path> app_log_dir() { return TRY(app_data_dir()) / "logs"; }

Unit create_dir_all(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) return fail(AppError::io(error));
    return {};
}

Result<bool> create_private_dir(const std::filesystem::path& path) {
    TRY(check_no_nul(path));
    std::filesystem::path partial;
    // An absolute path starts with "/", whose mkdir fails with EEXIST; EEXIST is accepted at every
    // level, so existing parents keep their modes.
    for (const auto& component : path) {
        partial /= component;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return fail(AppError::io_errno(errno));
    }
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return fail(AppError::io_errno(errno));
    if (!S_ISDIR(info.st_mode)) return fail(AppError::io_errno(ENOTDIR));
    // A mode with no group or other bits needs no change and answers false.
    if ((info.st_mode & 077) == 0) return false;
    // For 040755, masking with 07700 drops the type bits and the group and other bits, leaving
    // 0700.
    if (::chmod(path.c_str(), info.st_mode & 07700) != 0) return fail(AppError::io_errno(errno));
    return true;
}

Unit make_file_private(const std::filesystem::path& path, bool create) {
    TRY(check_no_nul(path));
    // O_NOFOLLOW makes a symlink in the last component fail the open instead of changing its
    // target, and O_NONBLOCK keeps a FIFO from blocking the open.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | (create ? O_CREAT : 0), 0600));
    if (!fd.valid()) {
        if (errno == ENOENT && !create) return {};
        return fail(AppError::io_errno(errno));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail(AppError::io_errno(errno));
    if ((info.st_mode & 077) != 0 && ::fchmod(fd.get(), info.st_mode & 07700) != 0) return fail(AppError::io_errno(errno));
    return {};
}

}  // namespace cairnote::core
