/*
 * Records each sync run as one sync_history row. begin_sync_history inserts the row as
 * unsuccessful with empty statistics and returns its id and stored start time. A finish routine
 * later fills in the end time, the success flag, the error text and the statistics JSON. The
 * export and import finishers first turn the run's Result into an Outcome and discard their own
 * write failures. list_sync_history reads the rows back, newest first.
 */
#include "services/sync_history.hpp"

#include <limits>

namespace cairnote::services {

namespace {

constexpr std::uint64_t kDefaultHistoryLimit = 20;

// A failed run keeps stats_json at "{}", the value begin_sync_history writes, so a failure row
// never carries statistics.
struct Outcome {
    bool success = false;
    std::optional<std::string> error;
    std::string stats_json = "{}";
};

Outcome succeeded(const model::SyncStats& stats) {
    return Outcome{.success = true, .error = std::nullopt, .stats_json = sync_stats_text(stats)};
}
Outcome failed(const AppError& error) { return Outcome{.success = false, .error = error.display()}; }

}  // namespace

Result<SyncRun> begin_sync_history(AppState& state, std::string_view direction) {
    auto db = TRY(state.lock_db());
    TRY(db->execute("INSERT INTO sync_history (direction, started_at, success, stats_json) "
                    "VALUES (?1, datetime('now', 'localtime'), 0, '{}')",
                    direction));
    // Read while the same lock guard is held, so no other insert through this lock can come
    // between the INSERT and this id.
    auto id = db->last_insert_rowid();
    // The start time is read back as stored so that finish_import_history can write the same text
    // into a new row, instead of taking a new time.
    auto started_at = TRY(db->query_row("SELECT started_at FROM sync_history WHERE id = ?1",
                                        [](const core::Row& row) { return row.text(0); }, id));
    return SyncRun{.id = id, .direction = std::string(direction), .started_at = std::move(started_at)};
}

Unit finish_sync_history(AppState& state, std::int64_t id, bool success, const std::optional<std::string>& error,
                         std::string_view stats_json) {
    auto db = TRY(state.lock_db());
    TRY(db->execute("UPDATE sync_history SET finished_at = datetime('now', 'localtime'), success = ?2, error = ?3, "
                    "stats_json = ?4 WHERE id = ?1",
                    id, success, error, stats_json));
    return {};
}

std::string sync_stats_text(const model::SyncStats& stats) { return core::to_json_text(stats); }

void finish_export_history(AppState& state, const SyncRun& run, const Result<model::SyncResult>& outcome) {
    auto recorded = outcome ? succeeded(outcome->stats) : failed(outcome.error());
    (void)finish_sync_history(state, run.id, recorded.success, recorded.error, recorded.stats_json);
}

void finish_import_history(AppState& state, const SyncRun& run, const Result<model::SyncManifest>& outcome,
                           bool database_replaced) {
    auto recorded = outcome ? succeeded(outcome->stats) : failed(outcome.error());
    // With the database unchanged, the row opened at the start is still this run's, so it is
    // updated by id.
    if (!database_replaced) {
        (void)finish_sync_history(state, run.id, recorded.success, recorded.error, recorded.stats_json);
        return;
    }
    auto db = state.lock_db();
    // If the lock cannot be had, the run is not recorded, and nothing reports it.
    if (!db) return;
    (void)(*db)->execute(
        "INSERT INTO sync_history (direction, started_at, finished_at, success, error, stats_json) "
        "VALUES (?1, ?2, datetime('now', 'localtime'), ?3, ?4, ?5)",
        run.direction, run.started_at, recorded.success, recorded.error, recorded.stats_json);
}

Result<std::vector<model::SyncHistoryItem>> list_sync_history(AppState& state, std::optional<std::uint64_t> limit) {
    // For example, a limit of 2^64-1 is clamped to INT64_MAX, which still returns every row.
    std::uint64_t rows = limit.value_or(kDefaultHistoryLimit);
    // SQLite's LIMIT is a signed 64-bit value; anything larger means every row anyway.
    auto bound = static_cast<std::int64_t>(std::min<std::uint64_t>(rows, std::numeric_limits<std::int64_t>::max()));
    auto db = TRY(state.lock_db());
    // Start times are whole seconds; among runs of one second the later one comes first.
    return db->query_all("SELECT id, direction, started_at, finished_at, success, error, stats_json "
                         "FROM sync_history ORDER BY started_at DESC, id DESC LIMIT ?1",
                         model::sync_history_item_from_row, bound);
}

}  // namespace cairnote::services
