#pragma once
// Phase one of an import: a sync package read into a staging folder inside the data folder. Every
// entry is read to its end (so its CRC is checked), its name is held to the package's layout, the
// whole unpacks within the free disk space, and the packaged database is checked as input from
// elsewhere. Nothing of the library changes here; a package that fails any check leaves no trace.

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/paths.hpp"
#include "core/sqlite.hpp"
#include "model/inputs.hpp"
#include "model/records.hpp"
#include "services/sync_archive.hpp"
#include "services/sync_install.hpp"

namespace cairnote::services {

// "manifest.json" describes a package in a few hundred bytes; anything far larger is no manifest.
inline constexpr std::uint64_t kManifestSizeLimit = 1024 * 1024;
// Room left on the disk after a package is unpacked, for the database and everything else.
inline constexpr std::uint64_t kFreeSpaceMargin = 64 * 1024 * 1024;
// What one unpacked entry takes on the disk at least, besides its bytes.
inline constexpr std::uint64_t kEntryOverheadBytes = 4096;

// One object of a database's schema, as sqlite_schema lists it.
struct SchemaObject {
    std::string type;
    std::string name;
    std::string table;
    std::string sql;
    auto operator<=>(const SchemaObject&) const = default;
};
using SchemaObjects = std::vector<SchemaObject>;

// Every object of the schema, ordered by type and name.
Result<SchemaObjects> schema_objects(core::Db& db);

// The free space the data folder's disk offers; tests stand a small disk in for it, none restores
// the real one.
void override_free_space(std::optional<std::uint64_t> bytes);
Result<std::uint64_t> free_space_of(const std::filesystem::path& folder);

// The text of the package's "manifest.json"; `missing_text` when it is absent or cannot be opened,
// and a refusal when it is larger than kManifestSizeLimit.
Result<std::string> read_manifest_entry(const PackageReader& reader, std::string_view missing_text);

// A staged package: the staging folder and the plan that installs it. Dropping it removes the
// folder, unless the journal has taken it over.
class StagedPackage {
public:
    StagedPackage(std::filesystem::path data_dir, InstallPlan plan)
        : data_dir_(std::move(data_dir)), plan_(std::move(plan)) {}
    StagedPackage(StagedPackage&& other) noexcept
        : data_dir_(std::move(other.data_dir_)), plan_(std::move(other.plan_)), handed_over_(other.handed_over_) {
        other.handed_over_ = true;
    }
    StagedPackage(const StagedPackage&) = delete;
    StagedPackage& operator=(const StagedPackage&) = delete;
    StagedPackage& operator=(StagedPackage&&) = delete;
    ~StagedPackage();

    const InstallPlan& plan() const { return plan_; }
    InstallPlan& plan() { return plan_; }
    std::filesystem::path folder() const { return data_dir_ / plan_.staging; }
    std::filesystem::path database() const { return folder() / core::kDatabaseFileName; }
    // The journal names the folder now: it is removed once everything is in place.
    void hand_over() { handed_over_ = true; }

private:
    std::filesystem::path data_dir_;
    InstallPlan plan_;
    bool handed_over_ = false;
};

// Reads the package into a new staging folder of `data_dir`. The packaged database must pass
// integrity_check and hold exactly the schema objects that this program's migrations make for its
// version (or exactly those of `live_schema`, the library's own); it is then migrated. `mode`
// decides which files are staged: in a merge a file the library already has is read (to check it)
// but not staged.
Result<StagedPackage> stage_package(const std::filesystem::path& data_dir, const PackageReader& reader,
                                    const model::SyncManifest& manifest, model::ImportMode mode,
                                    const SchemaObjects& live_schema);

// The checks of the packaged database alone, on a file of its own: opened as untrusted input
// (defensive mode, trusted_schema off), integrity_check, the schema of its version, migrated, the
// schema again; left with a rollback journal so that the file alone is the database.
Unit check_incoming_database(const std::filesystem::path& path, const SchemaObjects& live_schema);

}  // namespace cairnote::services
