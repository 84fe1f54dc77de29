#pragma once
// The layout of "app.db", versioned by PRAGMA user_version, and the runner that brings any older
// database up to the current version one step at a time.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/sqlite.hpp"

namespace cairnote::database {

inline constexpr std::int32_t SCHEMA_VERSION = 15;
inline constexpr std::string_view kSchemaLogTarget = "cairnote_lib::database::schema";

Result<std::int32_t> read_user_version(core::Db& db);
Unit write_user_version(core::Db& db, std::int32_t version);
// Column names of a table in column order ("PRAGMA table_info"); called with fixed names only.
Result<std::vector<std::string>> table_columns(core::Db& db, std::string_view table);

// Brings the database to SCHEMA_VERSION. Each step runs in a transaction of its own together with
// its version write, so a step that fails part-way leaves the previous version and runs again
// cleanly on the next start.
Unit run_migrations(core::Db& db);

// Builds the schema of `version` in an empty database, as the migrations make it, without logging
// the steps: the reference that a database from elsewhere is held to.
Unit create_reference_schema(core::Db& db, std::int32_t version);

// Runs the steps from the stored version up to `target` (not past SCHEMA_VERSION), without the
// final log line; builds databases of an older version.
Unit migrate_to(core::Db& db, std::int32_t target);

}  // namespace cairnote::database
