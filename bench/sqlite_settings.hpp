#pragma once
// Connection settings the benchmarks read back, so that they measure with what the program set.

#include <cstdint>
#include <stdexcept>

#include <fmt/format.h>
#include <sqlite3.h>

namespace cairnote::bench {

// The connection's page cache setting (a negative value is in KiB).
inline std::int64_t cache_size_of(sqlite3* db) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA cache_size", -1, &statement, nullptr) != SQLITE_OK ||
        sqlite3_step(statement) != SQLITE_ROW) {
        sqlite3_finalize(statement);
        throw std::runtime_error(fmt::format("cache_size: {}", sqlite3_errmsg(db)));
    }
    const std::int64_t value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return value;
}

}  // namespace cairnote::bench
