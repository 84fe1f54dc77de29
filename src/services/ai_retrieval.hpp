#pragma once
// Finding the user's notes that look related to a chat question: keywords cut from the question
// (words whole, CJK text as overlapping pairs), notes scored by how many keywords they contain,
// and the full-text index topping up the result when the question holds ASCII words.

#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "core/sqlite.hpp"
#include "model/records.hpp"

namespace cairnote::services {

inline constexpr std::size_t kMaxContextNotes = 5;

// Keywords in order of first appearance, without duplicates or stop words. Case is kept.
std::vector<std::string> extract_chat_keywords(std::string_view question);
// Appends the terms of a CJK run (one character alone, else every overlapping pair) and empties it.
void push_cjk_terms(std::u32string& run, std::vector<std::string>& terms);
// The patterns used when no keyword is left: the question split at every character that is not
// alphanumeric, pieces of at least two bytes, each as "%piece%".
std::vector<std::string> like_keyword_patterns(std::string_view question);

// At most five notes, never one in the trash, read through `db`.
Result<std::vector<model::AiContextNote>> find_related_notes(core::Db& db, std::string_view question);

// The same through a read-only connection of its own to the library's file: the scoring query
// reads every note, seconds for a large library, and the shared connection's lock held that long
// would keep every note save waiting. Write-ahead logging lets the reader run beside the writes.
// A library without a file (held in memory), or whose file will not open for reading, is read
// under the shared lock as before.
Result<std::vector<model::AiContextNote>> find_related_notes(AppState& state, std::string_view question);

struct NoteContext {
    std::string text;  // empty when no note was found
    std::vector<std::int64_t> note_ids;
};
NoteContext build_note_context(const std::vector<model::AiContextNote>& notes);

}  // namespace cairnote::services
