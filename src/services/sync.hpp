#pragma once
// Sync packages: the whole library (a consistent copy of "app.db", the asset folders, the
// interface's "settings.json" and a JSON manifest) as one ZIP archive built in memory, and its
// application to the data folder in merge or overwrite mode. The file commands wrap both in a
// sync history run.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "model/inputs.hpp"
#include "model/records.hpp"
#include "services/sync_archive.hpp"
#include "services/sync_install.hpp"

namespace cairnote::services {

inline constexpr std::string_view kSyncLogTarget = "cairnote_lib::services::sync";
// The highest package format this program writes and reads.
inline constexpr std::uint32_t kSyncPackageVersion = 1;
// The database snapshot of a package being built lives beside "app.db" under a name of its own
// run, beginning with this.
inline constexpr std::string_view kSnapshotFilePrefix = ".sync-tmp-";
// How long quitting waits for a run that builds or applies a package.
inline constexpr std::chrono::seconds kQuitSyncWait{30};
inline constexpr std::string_view kSyncBusyText = "另一个同步任务正在进行，请稍后再试";
inline constexpr std::string_view kSyncClosedText = "程序正在退出，同步未执行";

struct SyncPackage {
    std::string bytes;
    model::SyncStats stats;
};

struct FolderTotals {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

std::filesystem::path db_file_path(const std::filesystem::path& dir);
// The machine's host name as text, "unknown" when it cannot be read.
std::string device_name();
// Stands in another machine's name for device_name (a test's second library); none restores the
// real one.
void override_device_name(std::optional<std::string> name);
// The manifest as the package stores it: two-space pretty JSON without a final newline.
std::string manifest_text(const model::SyncManifest& manifest);
// A manifest's JSON text as a record; every failure is a Json error.
Result<model::SyncManifest> parse_manifest(std::string_view text);

// Builds a package of the data folder, in its turn among the sync runs. The database is copied
// with VACUUM INTO under the lock; everything else is read without it. The copy leaves this
// machine without its secrets and without runs that have not ended: the AI models' API keys are
// blank in it, and unfinished history rows (this export's own among them) are not in it.
Result<SyncPackage> export_sync_package(AppState& state, const model::SyncScope& scope, std::string_view app_version);
// Adds every regular file below `folder` as prefix + its relative path; a missing folder adds none.
Result<FolderTotals> add_folder_to_package(PackageWriter& writer, const std::filesystem::path& folder,
                                           std::string_view prefix);

// What an import did besides its result, for the history.
struct ImportReport {
    bool database_replaced = false;
};

// Applies a package to the data folder, in its turn among the sync runs, and answers its
// manifest. Phase one reads and checks the whole package into a staging folder (see
// sync_staging.hpp): a package that fails any check changes nothing. Phase two, under the
// database lock, carries this machine's own rows into the packaged database (its "sync." settings
// and passwords, none of the package's; its AI models' API keys), drops the stored passwords this
// machine cannot decrypt, and puts everything in place under a journal (see sync_install.hpp):
// what it replaces is kept beside the library, and an installation that fails before the database
// is in place is undone whole. The shared connection is reopened on whichever database is then
// "app.db".
Result<model::SyncManifest> import_sync_package(AppState& state, std::string_view bytes, model::ImportMode mode,
                                                ImportReport& report);

// Called once a package is in place (by an import, or by a start that carried an interrupted one
// through): everything kept beside "app.db" that is derived from the library is brought up to
// date here.
void on_library_replaced(AppState& state);

// Quitting: no sync run starts any more, and the one building or applying a package is waited
// for, at most `limit`. True when none is left running.
bool finish_sync_runs(AppState& state, std::chrono::milliseconds limit);

// Bodies of the file commands.
Result<model::SyncResult> export_sync_to_file(AppState& state, const model::SyncScope& scope,
                                              const std::filesystem::path& target);
Result<model::SyncManifest> import_sync_from_file(AppState& state, const std::filesystem::path& source,
                                                  model::ImportMode mode);
// Wakes the sync scheduler so that it reads its settings again.
void reload_sync_scheduler(AppState& state);

}  // namespace cairnote::services
