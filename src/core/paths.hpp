#pragma once
// Where the application keeps its files on this desktop, and the folders below its data folder.

#include <array>
#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace cairnote::core {

inline constexpr const char* kAppIdentifier = "com.velmora.qv";

// $XDG_DATA_HOME/com.velmora.qv, or ~/.local/share/com.velmora.qv.
Result<std::filesystem::path> app_data_dir();
// $XDG_CONFIG_HOME, or ~/.config: the user's configuration folder, where files that must stay on
// this machine live (the sync package carries the data folder, never this one).
Result<std::filesystem::path> user_config_home();
// The application's own folder in it, $XDG_CONFIG_HOME/com.velmora.qv.
Result<std::filesystem::path> app_config_dir();
// The data folder a command was given, or the desktop's own when it was given none.
Result<std::filesystem::path> resolve_data_dir(const std::filesystem::path& known);
// The log folder: "logs" inside the data folder.
Result<std::filesystem::path> app_log_dir();

// The library's pieces in the data folder, each name spelled here only: the database, the
// interface's preferences, and the asset folders (images below "qv_assets", PDF copies, attached
// source files), in the order a sync package carries them.
inline constexpr std::string_view kDatabaseFileName = "app.db";
inline constexpr std::string_view kSettingsFileName = "settings.json";
inline constexpr std::string_view kAssetsFolderName = "qv_assets";
inline constexpr std::string_view kPdfsFolderName = "pdfs";
inline constexpr std::string_view kSourcesFolderName = "sources";
inline constexpr std::array<std::string_view, 3> kAssetFolderNames = {kAssetsFolderName, kPdfsFolderName,
                                                                      kSourcesFolderName};

// The paths below the data folder. The `ensure_`/`_dir` forms that create live with their areas;
// these only name the paths.
inline std::filesystem::path database_path(const std::filesystem::path& data_dir) {
    return data_dir / kDatabaseFileName;
}
inline std::filesystem::path images_path(const std::filesystem::path& data_dir) {
    return data_dir / kAssetsFolderName / "images";
}
inline std::filesystem::path pdfs_path(const std::filesystem::path& data_dir) { return data_dir / kPdfsFolderName; }
inline std::filesystem::path sources_path(const std::filesystem::path& data_dir) {
    return data_dir / kSourcesFolderName;
}

// Creates a folder with all missing parents; an error is the operating system's I/O error.
Unit create_dir_all(const std::filesystem::path& path);

// The data folder holds the user's notes: only its owner may read or enter it. Creates the folder
// and its missing parents with mode 0700; an existing folder that its group or others may use is
// narrowed to 0700, and the answer is true then (the caller logs it). Folders above it that
// already exist are the user's and are left as they are.
Result<bool> create_private_dir(const std::filesystem::path& path);
// Narrows an existing file to read and write by its owner (0600); with `create`, a missing file
// is created empty with that mode, so that whatever opens it later never widens it. A missing
// file without `create` is left missing.
Unit make_file_private(const std::filesystem::path& path, bool create = false);

}  // namespace cairnote::core
