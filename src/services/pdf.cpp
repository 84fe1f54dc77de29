/*
 * Turns PDF files into notes. extract_pdf_text opens a regular file with poppler, reads each
 * page's text, converts it from UTF-16 to UTF-8 and joins the pages with a blank line.
 * pdf_text_to_content then unifies line endings, cleans each line, collapses blank runs, trims,
 * and wraps paragraphs as escaped HTML. import_pdf creates the note from that content, copies the
 * file under the note's id, records it as the note's source file and reads the note back.
 * import_pdf_service runs this for each path. Poppler's message hook is installed once per
 * process, before any document is opened.
 */
#include "services/pdf.hpp"

#include <memory>
#include <mutex>

#include <sys/stat.h>

#include <fmt/format.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "core/files.hpp"
#include "core/logging.hpp"
#include "core/paths.hpp"
#include "core/unicode.hpp"
#include "services/attachments.hpp"
#include "services/notes.hpp"

namespace cairnote::services {

namespace fs = std::filesystem;

namespace {

void drop_poppler_message(const std::string&, void*) {}

// Poppler prints every complaint about a damaged file to standard error; the user gets our own
// texts instead.
void silence_poppler() {
    static std::once_flag once;
    std::call_once(once, [] { poppler::set_debug_error_function(drop_poppler_message, nullptr); });
}

// Poppler hands out UTF-16; a lone surrogate becomes U+FFFD.
std::string utf8_of(const poppler::ustring& text) {
    std::u32string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t unit = text[i];
        bool high = unit >= 0xD800 && unit <= 0xDBFF;
        if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // A valid pair combines into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600. The low unit is then consumed by the extra increment.
            decoded.push_back(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            // Reached for a high surrogate with no low one after it, and for a low surrogate
            // standing alone.
            decoded.push_back(0xFFFD);
        } else {
            decoded.push_back(unit);
        }
    }
    return core::to_utf8(decoded);
}

bool is_zero_width(char32_t c) { return c == 0x200B || c == 0x200C || c == 0x200D || c == 0x2060 || c == 0xFEFF; }

// Symbol fonts map bullets and pictograms into the private use area; U+FFFD stands for glyphs the
// extractor could not map at all.
bool is_glyph(char32_t c) { return (c >= 0xE000 && c <= 0xF8FF) || c == 0xFFFD; }

std::u32string without_glyphs(std::u32string_view text) {
    std::u32string kept;
    for (char32_t c : text)
        if (!is_glyph(c)) kept.push_back(c);
    return kept;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that contains `from` is never
    // scanned again.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string html_escaped(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&#39;"; break;
        default: escaped.push_back(c);
        }
    }
    return escaped;
}

// Copies the text keeping the first two newlines of every run, so that at most one empty line
// stands between two lines.
std::string at_most_one_empty_line(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    int newlines = 0;
    for (char c : text) {
        if (c == '\n') {
            // Only newlines count and any other character resets the run, so "a\n\n\n\nb" becomes
            // "a\n\nb". A line holding only spaces still counts as a line.
            if (++newlines > 2) continue;
        } else {
            newlines = 0;
        }
        kept.push_back(c);
    }
    return kept;
}

std::string pdf_title(const fs::path& path) {
    auto stem = core::file_stem_bytes(path);
    // With no stem, or an empty one, the fixed untitled title is used. Otherwise stem bytes that
    // are not valid UTF-8 are converted lossily.
    if (!stem || stem->empty()) return std::string(kUntitledPdfTitle);
    return core::lossy_utf8(*stem);
}

Result<model::Note> import_pdf(AppState& state, const fs::path& data_dir, const std::string& path_text,
                               std::optional<std::int64_t> folder_id) {
    const fs::path path(path_text);
    // Checking first gives a missing file a not_found error rather than an extraction failure.
    if (!exists_at(path)) return fail(AppError::not_found(fmt::format("PDF 文件不存在: {}", path_text)));
    auto text = extract_pdf_text(path);
    if (!text) return fail(AppError::custom(fmt::format("PDF 文本抽取失败: {}", text.error().message())));

    // The note exists before the copy is attempted. A later copy failure therefore leaves a note
    // without a source file, not a failed import.
    auto note = TRY(create_note(state, model::NoteInput{
                                           .title = pdf_title(path),
                                           .content = pdf_text_to_content(*text),
                                           .folder_id = folder_id,
                                       }));

    auto folder = TRY(pdfs_dir(data_dir));
    // The path is stored relative to the data directory, with a forward slash. Note id 42 gives
    // "<pdfs folder>/42.pdf".
    auto relative = fmt::format("{}/{}.pdf", core::kPdfsFolderName, note.id);
    if (auto copied = core::copy_file_atomically(path, folder / fmt::format("{}.pdf", note.id)); !copied) {
        // The note stands on its own; the user loses only the side-by-side view of the PDF.
        core::logger(kPdfLogTarget).warn("PDF 原文件拷贝失败（笔记已建）: {}", copied.error().message());
    } else {
        TRY(set_note_source_file(state, note.id, relative, "pdf"));
    }

    // Read back so that the result includes the source-file fields set after creation.
    auto stored = TRY(get_note_by_id(state, note.id));
    if (!stored) return fail(AppError::not_found("刚创建的笔记查询失败"));
    return std::move(*stored);
}

}  // namespace

Result<fs::path> pdfs_dir(const fs::path& data_dir) {
    auto dir = core::pdfs_path(data_dir);
    TRY(core::create_dir_all(dir));
    return dir;
}

Result<std::string> extract_pdf_text(const fs::path& path) {
    silence_poppler();
    struct stat info {};
    // A path with an embedded NUL would be cut short by c_str, so it is rejected before stat.
    if (!core::check_no_nul(path) || ::stat(path.c_str(), &info) != 0)
        return fail(AppError::custom("无法打开 PDF 文件"));
    // A pipe or a device could block or never end.
    if (!S_ISREG(info.st_mode)) return fail(AppError::custom("不是普通文件"));

    std::unique_ptr<poppler::document> document(poppler::document::load_from_file(path.native()));
    if (!document) return fail(AppError::custom("无法解析 PDF 文件（文件已损坏或不是 PDF）"));
    // A locked document must not be asked for its pages: poppler has not read them.
    if (document->is_locked()) return fail(AppError::custom("PDF 文件已加密，无法读取文本"));

    std::string text;
    for (int index = 0; index < document->pages(); ++index) {
        std::unique_ptr<poppler::page> page(document->create_page(index));
        // Pages are counted from 0, but the message shows the 1-based number.
        if (!page) return fail(AppError::custom(fmt::format("无法读取第 {} 页", index + 1)));
        auto page_text = utf8_of(page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout));
        // Each page ends with a form feed; the page break becomes a paragraph break instead.
        while (!page_text.empty() && page_text.back() == '\f') page_text.pop_back();
        // Pages "A" and "B" become "A\n\nB", which text_to_html later splits into two paragraphs.
        if (index > 0) text += "\n\n";
        text += page_text;
    }
    return text;
}

std::string clean_pdf_lines(std::string_view line) {
    std::u32string chars;
    for (char32_t c : core::to_u32(line))
        if (!is_zero_width(c)) chars.push_back(c);

    std::size_t indent_end = 0;
    while (indent_end < chars.size() && core::is_white_space(chars[indent_end])) ++indent_end;
    std::u32string_view indentation(chars.data(), indent_end);
    std::u32string_view rest(chars.data() + indent_end, chars.size() - indent_end);

    // Without a leading glyph, the indentation is kept and glyphs elsewhere in the line are simply
    // dropped.
    if (rest.empty() || !is_glyph(rest.front())) return core::to_utf8(indentation) + core::to_utf8(without_glyphs(rest));

    // A leading glyph is a bullet from a symbol font: keep it as a real bullet.
    std::size_t glyphs_end = 0;
    while (glyphs_end < rest.size() && is_glyph(rest[glyphs_end])) ++glyphs_end;
    auto remainder = core::to_utf8(without_glyphs(rest.substr(glyphs_end)));
    return fmt::format("{}• {}", core::to_utf8(indentation), core::trim_start(remainder));
}

std::string text_to_html(std::string_view text) {
    std::string html;
    std::size_t start = 0;
    // The `<=` lets the last paragraph be handled after the final separator, or the whole text
    // when there is none. When end reaches the size, start moves past it and the loop ends.
    while (start <= text.size()) {
        std::size_t end = text.find("\n\n", start);
        if (end == std::string_view::npos) end = text.size();
        auto paragraph = core::trim(text.substr(start, end - start));
        if (!paragraph.empty()) {
            // Paragraphs are separated by a newline between tags, with none before the first.
            if (!html.empty()) html.push_back('\n');
            html += fmt::format("<p>{}</p>", replace_all(html_escaped(paragraph), "\n", "<br/>"));
        }
        start = end + 2;
    }
    return html;
}

std::string pdf_text_to_content(std::string_view text) {
    // CRLF is replaced first, so it becomes one newline rather than two.
    auto unified = replace_all(replace_all(std::string(text), "\r\n", "\n"), "\r", "\n");

    std::string cleaned;
    std::size_t start = 0;
    while (true) {
        std::size_t end = unified.find('\n', start);
        // A substr of npos takes the rest of the text, so a last line with no newline is still
        // cleaned.
        cleaned += clean_pdf_lines(std::string_view(unified).substr(start, end == std::string::npos ? end : end - start));
        if (end == std::string::npos) break;
        cleaned.push_back('\n');
        start = end + 1;
    }

    auto limited = at_most_one_empty_line(cleaned);
    auto trimmed = core::trim(limited);
    // Text with nothing left gives an empty string, not an empty paragraph.
    if (trimmed.empty()) return {};
    return text_to_html(trimmed);
}

std::vector<model::PdfImportResult> import_pdf_service(AppState& state, const fs::path& data_dir,
                                                       std::span<const std::string> paths,
                                                       std::optional<std::int64_t> folder_id) {
    std::vector<model::PdfImportResult> results;
    results.reserve(paths.size());
    for (const auto& path : paths) {
        // Each path is imported on its own. A failure is stored as display text and the loop moves
        // on to the next path.
        auto note = import_pdf(state, data_dir, path, folder_id);
        if (note) results.push_back({.sourcePath = path, .noteId = note->id, .title = note->title, .error = std::nullopt});
        else results.push_back({.sourcePath = path, .noteId = std::nullopt, .title = std::nullopt, .error = note.error().display()});
    }
    return results;
}

}  // namespace cairnote::services
