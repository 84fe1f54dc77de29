#pragma once
// The sync history: one sync_history row per run (file export or import, WebDAV push or pull),
// opened when the run starts and completed with its outcome when it ends. Each routine takes the
// database lock for its one statement; callers must not hold it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "model/records.hpp"

namespace cairnote::services {

// An open run: its row and what is needed to record it again elsewhere.
struct SyncRun {
    std::int64_t id = 0;
    std::string direction;
    std::string started_at;
};

Result<SyncRun> begin_sync_history(AppState& state, std::string_view direction);
// Completes the row of that id; an id without a row changes nothing.
Unit finish_sync_history(AppState& state, std::int64_t id, bool success, const std::optional<std::string>& error,
                         std::string_view stats_json);

// The compact JSON of the statistics, as stats_json stores it.
std::string sync_stats_text(const model::SyncStats& stats);

// Record a run's outcome; a failure to record never changes the run's own result.
void finish_export_history(AppState& state, const SyncRun& run, const Result<model::SyncResult>& outcome);
// After an import that replaced the database the row opened at the start may not exist in the
// new database, or an unrelated row of the other machine may carry its id: the run is then
// written as a new row of the new database, with its start time, instead of updated by id.
void finish_import_history(AppState& state, const SyncRun& run, const Result<model::SyncManifest>& outcome,
                           bool database_replaced);

// Newest first; 20 rows when no limit is given.
Result<std::vector<model::SyncHistoryItem>> list_sync_history(AppState& state, std::optional<std::uint64_t> limit);

}  // namespace cairnote::services
