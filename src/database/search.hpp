#pragma once
// The two roads of the global search: the full-text index with ranked hits and snippets that the
// index cuts, and the substring road over title and content whose snippets are cut here. The
// second road finds what the index cannot, such as a few characters out of a longer run of
// Chinese text that the tokenizer keeps as one token.
//
// Snippet positions and lengths are counted in characters, never bytes.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/sqlite.hpp"
#include "database/search_index.hpp"
#include "model/records.hpp"

namespace cairnote::database {

// The pieces of a text between runs of Unicode white space; empty pieces do not count.
std::vector<std::string> split_words(std::string_view text);

// The MATCH expression for a trimmed query: every word stripped of the index's operator
// characters " ( ) * : ^ { } and wrapped in double quotes, the words joined by one blank (so all
// are required). Empty when no word survives.
std::string fts_match_query(std::string_view query);

// Drops every span from "<" to ">" along with both characters; a stray ">" is dropped too and an
// unclosed "<" drops the rest.
std::string strip_tags(std::string_view text);

// A window of at most 150 characters of `text` starting 30 characters before the first occurrence
// of the first word (in `words` order) that occurs at all, case-insensitively; "..." marks each
// side that was cut.
std::string make_snippet(std::string_view text, const std::vector<std::string>& words);

// Wraps each case-insensitive occurrence of each word in <mark></mark>, left to right without
// overlap, keeping the text's own letters. Words are applied one after another, each over the
// output of the previous one.
std::string highlight_words(std::string_view text, const std::vector<std::string>& words);

// Live notes matching the MATCH expression, best rank first.
Result<std::vector<model::SearchResult>> search_full_text(core::Db& db, std::string_view match, std::int64_t limit);

// The substring road's statement for `words` words (?1 to ?words the patterns, then the limit),
// and with `among_candidates` its form that reads only the index's candidates (then their pointer).
std::string substring_search_sql(std::size_t words, bool among_candidates);

// Live notes whose title or content holds every word as a LIKE substring, most recently updated
// first, each with its snippet cut and marked.
Result<std::vector<model::SearchResult>> search_substrings(core::Db& db, const std::vector<std::string>& words,
                                                           std::int64_t limit);

// The same answer, reading only the candidates the substring index found (a superset of the
// matches). The statement is the scan's own with one more condition, whose likelihood of 1 leaves
// the query planner's choice, and so the order of notes updated in the same second, as it was.
// Needs the candidate function that the index installs on the connection.
Result<std::vector<model::SearchResult>> search_substrings_among(core::Db& db, const std::vector<std::string>& words,
                                                                 std::int64_t limit, const CandidateNotes& candidates);

}  // namespace cairnote::database
