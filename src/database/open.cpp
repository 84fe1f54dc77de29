#include "database/open.hpp"

#include "database/schema.hpp"

namespace cairnote::database {

Unit apply_connection_pragmas(core::Db& db) {
    TRY(db.query_row("PRAGMA journal_mode = WAL", [](const core::Row& row) { return row.text(0); }));
    // The full-text index re-reads its pages on every insert; with SQLite's 2 MiB default a large
    // library pages them in from disk again and again (an import of 10,000 files slows eightfold).
    // 32 MiB keeps nearly all of that speed (64 MiB gains about 6 % more) while an import or export
    // of a large library, which fills the cache, stays within 50 MB of the idle program.
    TRY(db.execute_batch("PRAGMA cache_size = -32768"));
    return db.execute_batch("PRAGMA foreign_keys = ON");
}

Result<core::Db> open_app_database(const std::filesystem::path& path) {
    auto db = TRY(core::Db::open(path));
    TRY(apply_connection_pragmas(db));
    TRY(run_migrations(db));
    return db;
}

}  // namespace cairnote::database
