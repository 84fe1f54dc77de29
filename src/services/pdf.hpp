#pragma once
// PDF import: each PDF becomes a note holding its text as HTML paragraphs, with a copy of the file
// kept as "pdfs/<note id>.pdf", the note's attached source file.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "model/records.hpp"

namespace cairnote::services {

inline constexpr std::string_view kPdfLogTarget = "cairnote_lib::services::pdf";

// The title of a PDF whose file name gives none.
inline constexpr std::string_view kUntitledPdfTitle = "未命名 PDF";

// The "pdfs" folder, created with all missing parents.
Result<std::filesystem::path> pdfs_dir(const std::filesystem::path& data_dir);

// The document's plain text, page after page, each page ending a paragraph. The extractor's own
// messages never reach standard error; the error texts are ours.
Result<std::string> extract_pdf_text(const std::filesystem::path& path);

// One line of extracted text: zero-width characters dropped, private-use glyphs (and U+FFFD)
// removed, and a line that starts with such glyphs after its indentation turned into a "• " item.
std::string clean_pdf_lines(std::string_view line);
// Cleaned text split at empty lines into <p> paragraphs, HTML-escaped, inner line breaks as <br/>.
std::string text_to_html(std::string_view text);
// The whole road from extracted text to note content: line endings, line clean-up, at most one
// empty line in a row, trimming, paragraphs. Text with nothing left gives the empty content.
std::string pdf_text_to_content(std::string_view text);

// Imports the files one after the other; each gets one result, in input order, and a failure
// ends only its own file. The database lock is taken and released per step, never across a file.
std::vector<model::PdfImportResult> import_pdf_service(AppState& state, const std::filesystem::path& data_dir,
                                                       std::span<const std::string> paths,
                                                       std::optional<std::int64_t> folder_id);

}  // namespace cairnote::services
