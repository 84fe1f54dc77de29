#pragma once
// A note's attached source file: the application's own copy of a PDF or Word document, kept under
// "pdfs" (PDF import) or "sources" (attachments) and named by the note id; finding that file on
// disk, and reading any file as base64 for the interface to show.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "core/result.hpp"

namespace cairnote::services {

// The file types a note may carry as an attachment, exactly as written (lower case, no dot).
inline constexpr std::string_view kAttachmentTypes[] = {"pdf", "docx", "doc"};

// The "sources" folder, created with all missing parents.
Result<std::filesystem::path> sources_dir(const std::filesystem::path& data_dir);

// True when something is at the path (links followed, so a dangling link is nothing). A path
// holding a NUL byte names nothing.
bool exists_at(const std::filesystem::path& path);

// The absolute path of the note's attached file, when the note has one and it is on disk. The
// file type is not looked at, and notes in the trash are answered like any other. A missing note
// is NotFound "笔记 {} 不存在".
Result<std::optional<std::string>> attached_file_absolute_path(AppState& state, const std::filesystem::path& data_dir,
                                                               std::int64_t note_id);

// Copies the file into "sources" as "<note id>.<type>" and records it as the note's attachment;
// answers the recorded relative path. Neither the note's existence nor its trash state is checked
// before the copy, and the note's earlier attachment file is left where it is.
Result<std::string> attach_source_file(AppState& state, const std::filesystem::path& data_dir, std::int64_t note_id,
                                       std::string_view source_path, std::string_view file_type);

// The largest file read_file_as_base64 reads.
inline constexpr std::uint64_t kBase64ReadLimitBytes = 256ull * 1024 * 1024;

// The whole file as base64; a file above kBase64ReadLimitBytes is refused. A read that fails answers the operating system's text alone, with no
// error prefix (a Custom error carries its text bare).
Result<std::string> read_file_as_base64(std::string_view path);

}  // namespace cairnote::services
