/*
 * Builds the inputs of both search roads and shapes the substring road's output. fts_match_query
 * feeds search_full_text, where SQLite's snippet() cuts and marks the text. The substring road
 * runs on split_words: substring_search_sql builds the LIKE statement, and run_substring_search
 * binds each word as a %word% pattern, then the limit, then (for search_substrings_among) the
 * candidate pointer. Each hit's content then goes through strip_tags, make_snippet and
 * highlight_words in that order. Stripping first means the window counts only visible characters,
 * and marking last means the window never cuts through a <mark>.
 */
#include "database/search.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/unicode.hpp"

namespace cairnote::database {

namespace {

constexpr std::size_t kSnippetLead = 30;     // characters kept before the first hit
constexpr std::size_t kSnippetLength = 150;  // characters of content in one window
constexpr std::string_view kEllipsis = "...";
constexpr std::string_view kFtsOperators = "\"()*:^{}";

}  // namespace

// Works on code points, so a multi-byte white-space character splits words as well as a blank
// does. A text of only white space gives an empty vector.
std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    std::u32string current;
    for (char32_t c : core::to_u32(text)) {
        if (core::is_white_space(c)) {
            if (!current.empty()) words.push_back(core::to_utf8(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    // The last word has no white space after it to push it, so it is flushed here.
    if (!current.empty()) words.push_back(core::to_utf8(current));
    return words;
}

std::string fts_match_query(std::string_view query) {
    std::string match;
    for (auto word : split_words(query)) {
        // Erasing bytes cannot break UTF-8, because these ASCII bytes never occur inside a
        // multi-byte sequence. Removing '"' also keeps the quoting below balanced. Example: foo*
        // (bar becomes "foo" "bar", and a word that is only ")" is skipped.
        std::erase_if(word, [](char c) { return kFtsOperators.find(c) != std::string_view::npos; });
        if (word.empty()) continue;
        if (!match.empty()) match += ' ';
        match += '"';
        match += word;
        match += '"';
    }
    return match;
}

std::string strip_tags(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool in_markup = false;
    // Byte by byte is safe: "<" and ">" never occur inside a multi-byte UTF-8 sequence.
    for (char c : text) {
        // Example: a<b>c gives ac, and a>b gives ab.
        if (c == '<') in_markup = true;
        else if (c == '>') in_markup = false;
        else if (!in_markup) out.push_back(c);
    }
    return out;
}

std::string make_snippet(std::string_view text, const std::vector<std::string>& words) {
    const std::u32string chars = core::to_u32(text);
    const std::size_t length = chars.size();
    // An empty text gives an empty snippet with no ellipsis.
    if (length == 0) return {};

    // Positions are found in the lower-cased text and applied to the original; the two can differ
    // in length for a few letters, so every index below is held inside `chars`.
    const std::u32string lowered = core::to_u32(core::to_lower(text));
    std::size_t start = 0;
    for (const auto& word : words) {
        auto at = lowered.find(core::to_u32(core::to_lower(word)));
        if (at == std::u32string::npos) continue;
        // A hit at character 100 starts the window at 70, and a hit at 10 starts it at 0. When no
        // word occurs, start stays 0 and the window is the first 150 characters.
        start = at > kSnippetLead ? at - kSnippetLead : 0;
        break;
    }
    // With a length of 400 and a start of 70, end is 220. The min also covers a start that lies
    // past `chars`, which the check on the next lines then skips.
    const std::size_t end = std::min(start + kSnippetLength, length);

    std::string snippet;
    if (start > 0) snippet += kEllipsis;
    if (start < end) snippet += core::to_utf8(std::u32string_view(chars).substr(start, end - start));
    // 70 + 150 = 220 < 400, so this window gets a trailing "...". A text of at most 150 characters
    // never does.
    if (start + kSnippetLength < length) snippet += kEllipsis;
    return snippet;
}

std::string highlight_words(std::string_view text, const std::vector<std::string>& words) {
    std::string current(text);
    for (const auto& word : words) {
        const std::u32string needle = core::to_u32(core::to_lower(word));
        const std::size_t k = needle.size();
        if (k == 0) continue;
        // The text is converted again for each word, because the previous word's marks changed it.
        const std::u32string original = core::to_u32(current);
        const std::u32string lowered = core::to_u32(core::to_lower(current));
        const std::u32string_view t(original);
        const std::u32string_view u(lowered);

        std::u32string out;
        out.reserve(original.size() + 16);
        std::size_t i = 0;
        while (i < t.size()) {
            // The bounds are checked against both strings, because lowering can change the length
            // and `u` may be shorter than `t`.
            if (i + k <= t.size() && i + k <= u.size() && u.substr(i, k) == needle) {
                out += U"<mark>";
                out += t.substr(i, k);
                out += U"</mark>";
                // Skipping the whole match prevents overlap: in "aaa" the word "aa" marks only the
                // first two letters.
                i += k;
            } else {
                out.push_back(t[i]);
                ++i;
            }
        }
        current = core::to_utf8(out);
    }
    return current;
}

// ?1 is the MATCH expression and ?2 the limit. snippet() cuts from the index's second column, with
// at most 32 tokens, and rank orders the hits by the index's relevance.
Result<std::vector<model::SearchResult>> search_full_text(core::Db& db, std::string_view match, std::int64_t limit) {
    return db.query_all(
        "SELECT n.id, n.title, snippet(notes_fts, 1, '<mark>', '</mark>', '...', 32) as snippet, n.updated_at, "
        "n.folder_id FROM notes_fts fts JOIN notes n ON fts.rowid = n.id WHERE notes_fts MATCH ?1 AND "
        "n.is_deleted = 0 ORDER BY rank LIMIT ?2",
        model::search_result_from_row, match, limit);
}

// Example for 2 words with candidates: the patterns take ?1 and ?2, the limit ?3 and the candidate
// pointer ?4. That is why the pointer is always at words + 2.
std::string substring_search_sql(std::size_t words, bool among_candidates) {
    // Placeholder numbers are ours; the words only ever travel as bound values.
    std::string conditions;
    for (std::size_t i = 1; i <= words; ++i) {
        if (i > 1) conditions += " AND ";
        conditions += fmt::format("(n.title LIKE ?{0} OR n.content LIKE ?{0})", i);
    }
    const std::string among =
        among_candidates ? fmt::format("likelihood({}(?{}, n.id), 1.0) AND ", kCandidateFunction, words + 2) : "";
    return fmt::format(
        "SELECT n.id, n.title, n.content, n.updated_at, n.folder_id FROM notes n WHERE n.is_deleted = 0 AND {}({}) "
        "ORDER BY n.updated_at DESC LIMIT ?{}",
        among, conditions, words + 1);
}

namespace {

// The substring road's statement; with `candidates`, only notes among them are read.
Result<std::vector<model::SearchResult>> run_substring_search(core::Db& db, const std::vector<std::string>& words,
                                                              std::int64_t limit, const CandidateNotes* candidates) {
    // With no words the conditions would be "()", which is not valid SQL, so nothing is asked.
    if (words.empty()) return std::vector<model::SearchResult>{};
    auto statement = TRY(db.prepare(substring_search_sql(words.size(), candidates != nullptr)));
    const std::size_t candidates_at = words.size() + 2;
    int position = 0;
    // A % or _ inside a word is not escaped, so it still acts as a LIKE wildcard within the
    // pattern.
    for (const auto& word : words) TRY(statement.bind(++position, fmt::format("%{}%", word)));
    TRY(statement.bind(++position, limit));
    // The pointer is bound with a type tag that the candidate function checks when it reads it
    // back. Because the destructor is null, the caller keeps ownership and `candidates` must
    // outlive the statement, which it does within this call.
    if (candidates &&
        sqlite3_bind_pointer(statement.handle(), static_cast<int>(candidates_at),
                             const_cast<CandidateNotes*>(candidates), kCandidatePointerType, nullptr) != SQLITE_OK)
        return fail(db.last_error());
    auto hits = TRY(statement.collect(model::like_search_hit_from_row));

    std::vector<model::SearchResult> results;
    results.reserve(hits.size());
    for (auto& hit : hits) {
        results.push_back(model::SearchResult{
            .id = hit.id,
            .title = std::move(hit.title),
            .snippet = highlight_words(make_snippet(strip_tags(hit.content), words), words),
            .updated_at = std::move(hit.updated_at),
            .folder_id = hit.folder_id,
        });
    }
    return results;
}

}  // namespace

Result<std::vector<model::SearchResult>> search_substrings(core::Db& db, const std::vector<std::string>& words,
                                                           std::int64_t limit) {
    return run_substring_search(db, words, limit, nullptr);
}

Result<std::vector<model::SearchResult>> search_substrings_among(core::Db& db, const std::vector<std::string>& words,
                                                                 std::int64_t limit, const CandidateNotes& candidates) {
    // With no candidates no note can match, so the statement is not run. With no words,
    // run_substring_search already answers empty.
    if (candidates.empty() && !words.empty()) return std::vector<model::SearchResult>{};
    return run_substring_search(db, words, limit, &candidates);
}

}  // namespace cairnote::database
