#pragma once

#include <filesystem>

#include "core/sqlite.hpp"

namespace cairnote::database {

// Opens "app.db" the way the application uses it: read-write and created when missing, extended
// result codes, a 5000 ms busy timeout, the write-ahead journal and foreign keys on; then brings
// the schema to the current version.
Result<core::Db> open_app_database(const std::filesystem::path& path);

// The connection settings alone (journal, page cache and foreign keys), for connections that are not migrated.
Unit apply_connection_pragmas(core::Db& db);

}  // namespace cairnote::database
