#pragma once
// The SQLite work a command stands on, stepped bare: the same statements on the same connection,
// every column read touched, but no record built and no JSON written.

#include <cstddef>
#include <stdexcept>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

namespace cairnote::bench {

// Touches every column of the current row the way a reader would (text and integers).
inline std::size_t touch_row(sqlite3_stmt* statement) {
    std::size_t sum = 0;
    int columns = sqlite3_column_count(statement);
    for (int c = 0; c < columns; ++c) {
        switch (sqlite3_column_type(statement, c)) {
        case SQLITE_INTEGER: sum += static_cast<std::size_t>(sqlite3_column_int64(statement, c)); break;
        case SQLITE_TEXT:
            benchmark::DoNotOptimize(sqlite3_column_text(statement, c));
            sum += static_cast<std::size_t>(sqlite3_column_bytes(statement, c));
            break;
        default: break;
        }
    }
    return sum;
}

// The two statements of get_graph_data: its nodes, then its edges.
inline std::size_t bare_graph_queries(sqlite3* db) {
    static const char* const queries[] = {
        "SELECT n.id, n.title, n.is_daily, n.is_pinned, (SELECT COUNT(*) FROM note_tags nt WHERE nt.note_id = n.id) "
        "AS tag_count, (SELECT COUNT(*) FROM note_links nl WHERE nl.source_id = n.id OR nl.target_id = n.id) AS "
        "link_count FROM notes n WHERE n.is_deleted = 0 ORDER BY n.updated_at DESC",
        "SELECT nl.source_id, nl.target_id FROM note_links nl JOIN notes n1 ON n1.id = nl.source_id AND "
        "+n1.is_deleted = 0 JOIN notes n2 ON n2.id = nl.target_id AND +n2.is_deleted = 0",
    };
    std::size_t sum = 0;
    for (const char* sql : queries) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(fmt::format("prepare graph: {}", sqlite3_errmsg(db)));
        while (sqlite3_step(statement) == SQLITE_ROW) sum += touch_row(statement);
        sqlite3_finalize(statement);
    }
    return sum;
}

}  // namespace cairnote::bench
