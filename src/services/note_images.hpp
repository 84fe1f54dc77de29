#pragma once
// The image commands: images pasted into a note or copied from a file are stored one folder per
// note below qv_assets/images; files that no live note mentions any more can be found and removed.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "model/records.hpp"
#include "services/images.hpp"

namespace cairnote::services {

// The orphan scan lists at most this many paths; the counts cover every orphan.
inline constexpr std::size_t kOrphanPathLimit = 500;

// The images folder, created with all missing parents.
Result<std::filesystem::path> ensure_images_dir(const std::filesystem::path& data_dir);

// The stored name of an image saved at `when` (local time): "%Y%m%d%H%M%S", "_", the nanoseconds
// as 9 digits, ".", the extension. `file_name` only lends its extension ("png" when it has none).
std::string stored_image_name(std::chrono::system_clock::time_point when, std::string_view file_name);

// Writes one image into the note's folder and answers its absolute path as text.
Result<std::string> save_note_image_file(const std::filesystem::path& data_dir, std::int64_t note_id,
                                         std::string_view file_name, std::string_view bytes);

// Bodies of the image commands. No command checks that the note exists.
Result<std::string> save_note_image(const std::filesystem::path& data_dir, std::int64_t note_id,
                                    std::string_view file_name, std::string_view base64_data);
Result<std::string> save_note_image_from_path(const std::filesystem::path& data_dir, std::int64_t note_id,
                                              std::string_view source_path);
Unit delete_note_images(const std::filesystem::path& data_dir, std::int64_t note_id);
Result<std::string> get_images_dir(const std::filesystem::path& data_dir);

// Image files whose names no live note's Markdown contains. Holds the database lock only for
// reading the contents; the folder walk runs after it is released.
Result<model::OrphanImageScan> scan_orphan_images(AppState& state);

// Removes the listed files. Only plain entries strictly below the images folder are removed
// (unlink, never a folder): a path outside it, one that climbs out through "..", or one that
// passes through a symbolic link is refused. Missing files are passed over silently; every
// other problem becomes one text in `failed`.
model::OrphanImageClean clean_orphan_images(AppState& state, std::span<const std::string> paths);

}  // namespace cairnote::services
