/*
 * Locates a note's image folder, named by its decimal id, below the data directory and removes it,
 * reporting any file-system failure as an IO error.
 */
#include "services/images.hpp"

#include <string>

#include "core/logging.hpp"
#include "core/paths.hpp"

namespace cairnote::services {

std::filesystem::path images_dir(const std::filesystem::path& data_dir) { return core::images_path(data_dir); }

Unit delete_note_image_dir(const std::filesystem::path& data_dir, std::int64_t note_id) {
    const auto folder = images_dir(data_dir) / std::to_string(note_id);
    std::error_code error;
    const auto status = std::filesystem::symlink_status(folder, error);
    // Checked before the error code, so an absent folder counts as success whatever error the
    // lookup left.
    if (status.type() == std::filesystem::file_type::not_found) return {};
    if (error) return fail(AppError::io(error));
    std::filesystem::remove_all(folder, error);
    if (error) return fail(AppError::io(error));
    core::logger(kImageLogTarget).info("已删除笔记 {} 的所有图片", note_id);
    return {};
}

}  // namespace cairnote::services
