#include "services/links.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "core/unicode.hpp"
#include "database/search.hpp"

namespace cairnote::services {

std::string normalize_title(std::string_view title) {
    std::string joined;
    for (const auto& word : database::split_words(title)) {
        if (!joined.empty()) joined += ' ';
        joined += word;
    }
    return core::to_lower(joined);
}

Unit sync_note_links(AppState& state, std::int64_t source_id, std::span<const std::int64_t> target_ids) {
    auto db = TRY(state.lock_db());
    TRY(db->execute("DELETE FROM note_links WHERE source_id = ?1", source_id));
    auto insert = TRY(db->prepare("INSERT OR IGNORE INTO note_links (source_id, target_id) VALUES (?1, ?2)"));
    for (std::int64_t target : target_ids) {
        if (target == source_id) continue;
        TRY(insert.reset());
        TRY(insert.bind_all(source_id, target));
        while (TRY(insert.step())) {
        }
    }
    return {};
}

Result<std::vector<model::NoteLink>> get_backlinks(AppState& state, std::int64_t note_id) {
    auto db = TRY(state.lock_db());
    return db->query_all("SELECT nl.source_id, n.title, nl.context, n.updated_at FROM note_links nl JOIN notes n ON "
                         "n.id = nl.source_id WHERE nl.target_id = ?1 AND n.is_deleted = 0 ORDER BY n.updated_at DESC",
                         model::note_link_from_row, note_id);
}

Result<std::vector<model::NoteTitle>> search_link_targets(AppState& state, std::string_view keyword,
                                                          std::optional<std::uint64_t> limit) {
    // A count above the largest SQLite integer would wrap to a negative LIMIT; hold it at the top.
    const auto bound = static_cast<std::int64_t>(std::min<std::uint64_t>(
        limit.value_or(kDefaultLinkTargetLimit), std::numeric_limits<std::int64_t>::max()));
    const std::string pattern = fmt::format("%{}%", keyword);
    auto db = TRY(state.lock_db());
    return db->query_all(
        "SELECT id, title FROM notes WHERE title LIKE ?1 AND is_deleted = 0 ORDER BY updated_at DESC LIMIT ?2",
        model::note_title_from_row, pattern, bound);
}

Result<std::optional<std::int64_t>> find_note_id_by_title_loose(AppState& state, std::string_view title) {
    const auto key = normalize_title(title);
    if (key.empty()) return std::nullopt;
    auto db = TRY(state.lock_db());
    auto statement = TRY(db->prepare("SELECT id, title FROM notes WHERE is_deleted = 0 ORDER BY updated_at DESC"));
    while (TRY(statement.step())) {
        auto note = TRY(model::note_title_from_row(statement.row()));
        if (normalize_title(note.title) == key) return note.id;
    }
    return std::nullopt;
}

namespace {

constexpr std::string_view kGraphNodesSql =
    "SELECT n.id, n.title, n.is_daily, n.is_pinned, (SELECT COUNT(*) FROM note_tags nt WHERE nt.note_id = n.id) "
    "AS tag_count, (SELECT COUNT(*) FROM note_links nl WHERE nl.source_id = n.id OR nl.target_id = n.id) AS "
    "link_count FROM notes n WHERE n.is_deleted = 0 ORDER BY n.updated_at DESC";
// The "+" keeps SQLite from answering "is_deleted = 0" through idx_notes_deleted: with that
// index it pairs every live note with every other before looking at the links (seconds on a
// large library), where one pass over the links with two key lookups each takes milliseconds.
constexpr std::string_view kGraphEdgesSql =
    "SELECT nl.source_id, nl.target_id FROM note_links nl JOIN notes n1 ON n1.id = nl.source_id AND "
    "+n1.is_deleted = 0 JOIN notes n2 ON n2.id = nl.target_id AND +n2.is_deleted = 0";

// Every row of `sql`, read as a record and written as the next element of the array open in `out`.
template <typename Read>
Unit write_rows(core::Db& db, std::string_view sql, Read read, core::JsonWriter& out) {
    auto statement = TRY(db.prepare(sql));
    while (TRY(statement.step())) out.value(TRY(read(statement.row())));
    return {};
}

}  // namespace

Unit write_graph_data(AppState& state, core::JsonWriter& out) {
    auto db = TRY(state.lock_db());
    out.begin_object().key("nodes").begin_array();
    TRY(write_rows(*db, kGraphNodesSql, model::graph_node_from_row, out));
    out.end_array().key("edges").begin_array();
    TRY(write_rows(*db, kGraphEdgesSql, model::graph_edge_from_row, out));
    out.end_array().end_object();
    return {};
}

}  // namespace cairnote::services
