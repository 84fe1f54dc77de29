#include "core/paths.hpp"

#include <cstdlib>

namespace cairnote::core {

Result<std::filesystem::path> app_data_dir() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) return std::filesystem::path(xdg) / kAppIdentifier;
    const char* home = std::getenv("HOME");
    if (!home || !*home) return fail(AppError::custom("unknown path: neither XDG_DATA_HOME nor HOME is set"));
    return std::filesystem::path(home) / ".local" / "share" / kAppIdentifier;
}

Result<std::filesystem::path> user_config_home() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/') return std::filesystem::path(xdg);
    const char* home = std::getenv("HOME");
    if (!home || *home != '/') return fail(AppError::custom("unknown path: neither XDG_CONFIG_HOME nor HOME is set"));
    return std::filesystem::path(home) / ".config";
}

Result<std::filesystem::path> app_config_dir() { return TRY(user_config_home()) / kAppIdentifier; }

Result<std::filesystem::path> resolve_data_dir(const std::filesystem::path& known) {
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

}  // namespace cairnote::core
