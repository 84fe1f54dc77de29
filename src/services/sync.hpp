#pragma once
// Sync packages: the whole library (a consistent copy of "app.db", the asset folders, the
// interface's "settings.json" and a JSON manifest) as one ZIP archive built in memory, and its
// application to the data folder in merge or overwrite mode. The file commands wrap both in a
// sync history run.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "model/inputs.hpp"
#include "model/records.hpp"
#include "services/sync_archive.hpp"

namespace cairnote::services {

inline constexpr std::string_view kSyncLogTarget = "cairnote_lib::services::sync";
// The highest package format this program writes and reads.
inline constexpr std::uint32_t kSyncPackageVersion = 1;
// Files of the data folder that live only while a package is built or applied.
inline constexpr std::string_view kSnapshotFileName = ".sync-tmp-app.db";
inline constexpr std::string_view kIncomingDatabaseFileName = ".sync-import-app.db";
// The database as it was before the last import that replaced it.
inline constexpr std::string_view kPreviousDatabaseFileName = "app.db.before-sync";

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

// Builds a package of the data folder. The database is copied with VACUUM INTO under the lock;
// everything else is read without it.
Result<SyncPackage> export_sync_package(AppState& state, const model::SyncScope& scope, std::string_view app_version);
// Adds every regular file below `folder` as prefix + its relative path; a missing folder adds none.
Result<FolderTotals> add_folder_to_package(PackageWriter& writer, const std::filesystem::path& folder,
                                           std::string_view prefix);

// What an import did besides its result, for the history.
struct ImportReport {
    bool database_replaced = false;
};

// Applies a package to the data folder and answers its manifest. Before anything is written the
// archive, its manifest, every entry name and the packaged database are checked: a package that
// fails any check changes nothing. The packaged database is copied into the shared connection
// (the previous one is kept as "app.db.before-sync"), so every later command works on it.
// Finally removes the stored WebDAV passwords that this machine cannot decrypt.
Result<model::SyncManifest> import_sync_package(AppState& state, std::string_view bytes, model::ImportMode mode,
                                                ImportReport& report);

// Bodies of the file commands.
Result<model::SyncResult> export_sync_to_file(AppState& state, const model::SyncScope& scope,
                                              const std::filesystem::path& target);
Result<model::SyncManifest> import_sync_from_file(AppState& state, const std::filesystem::path& source,
                                                  model::ImportMode mode);
// Wakes the sync scheduler so that it reads its settings again.
void reload_sync_scheduler(AppState& state);

}  // namespace cairnote::services
