#pragma once
// Note images live as plain files, one folder per note, under qv_assets/images.

#include <cstdint>
#include <filesystem>

#include "core/result.hpp"

namespace cairnote::services {

inline constexpr std::string_view kImageLogTarget = "cairnote_lib::services::image";

// Only joins the path; creates nothing.
std::filesystem::path images_dir(const std::filesystem::path& data_dir);
// Removes the note's image folder with everything in it; a missing folder is no error and a
// symbolic link in its place is removed as a link.
Unit delete_note_image_dir(const std::filesystem::path& data_dir, std::int64_t note_id);

}  // namespace cairnote::services
