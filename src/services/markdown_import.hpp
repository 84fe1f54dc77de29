#pragma once
// Markdown files from the user's disk: the folder scan that offers them, the import that turns
// each chosen file into a new note, and the open command that keeps one note linked to its file.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "model/records.hpp"

namespace cairnote::services {

inline constexpr std::string_view kImportLogTarget = "cairnote_lib::services::import";

// The Markdown files below `root`, in walk order: regular files whose extension is exactly "md"
// or "markdown" (case counts). Links below the root are not followed, unreadable entries are
// passed over. Each path is `root` as given followed by the names below it.
std::vector<model::ScannedFile> scan_markdown_files(const std::filesystem::path& root);

// The title a Markdown text gives itself: a level-one heading ("# ") that comes before any body
// text. Blank lines, deeper headings, "#tags" and "---" fences may precede it; any other line
// ends the search with no title.
std::optional<std::string> markdown_title(std::string_view text);

// What a long import reports while it runs.
struct ImportEvents {
    std::function<void(const model::ImportProgress&)> progress;  // before each file is read
    std::function<void(const model::ImportResult&)> done;        // once, with the final counts
};

Result<std::vector<model::ScannedFile>> scan_markdown_folder(std::string_view path);

// Imports the files in order, one new note each. Never fails as a whole: a file that cannot be
// read or stored becomes one text in `errors` (in file order), a blank file counts as skipped.
// Notes are written in batches, each under one short hold of the database lock, so other work
// can interleave during a long import.
model::ImportResult import_selected_files(AppState& state, std::span<const std::string> file_paths,
                                          std::optional<std::int64_t> folder_id, const ImportEvents& events);

// What opening a linked file does when the note was edited in the program since it last took
// the file's text and the file changed too: ask (change nothing, answer `conflict`), replace the
// body with the file's text (the body replaced goes to the trash as a note of its own), or keep
// the body (the file's text as it is now counts as seen, so the same text does not ask again).
enum class OpenChoice { Ask, Replace, Keep };

// The choice of the open command's "choice" argument: absent, "replace" or "keep".
Result<OpenChoice> read_open_choice(const std::optional<std::string>& choice);

// The setting that holds the fingerprint of the text a linked note last took from its file (or
// was found to hold): a body that no longer has it was changed in the program since.
std::string synced_text_setting(std::int64_t note_id);

// Opens a Markdown file as the note linked to it (by its canonical path): creates the note the
// first time. Afterwards the file's text replaces the note's body when the two differ and the
// body was not changed in the program since it last took the file's text; a body changed in the
// program is never replaced unasked (see OpenChoice), and is kept as it is while the file holds
// nothing new.
Result<model::OpenMarkdownResult> open_markdown_file(AppState& state, std::string_view file_path,
                                                     OpenChoice choice = OpenChoice::Ask);

// The Markdown path given at launch, once; afterwards none.
Result<std::optional<std::string>> take_pending_open_md_path(AppState& state);

}  // namespace cairnote::services
