#pragma once
// Putting a checked package in place. Everything an import brings is first written into a staging
// folder inside the data folder; nothing of the library changes until a journal file names what
// is staged. From the moment that journal exists the import is carried through: by the running
// program, or, after a kill, by the next start before "app.db" is opened. Every step of the
// installation can run again after a kill, so the library is always either the old one or the
// new one, whole. A kill before the journal leaves only the staging folder, which the next start
// removes.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace cairnote::services {

inline constexpr std::string_view kImportJournalName = ".sync-import-journal";
inline constexpr std::string_view kStagingPrefix = ".sync-staging-";
// The database as it was before the last import that replaced it; the ones before that carry the
// time they were replaced in their name ("app.db.before-sync.20250102-030405"), the newest five.
inline constexpr std::string_view kPreviousDatabaseFileName = "app.db.before-sync";
inline constexpr std::size_t kOlderDatabasesKept = 5;

// How the staged files of one asset folder reach the library.
enum class FolderRule {
    Swap,       // the staged folder takes the place of the library's (overwrite, the scope names it)
    Replace,    // each staged file replaces the library's file of that path (overwrite, other folders)
    KeepLocal,  // each staged file is added where the library has none (merge)
};

struct StagedFolder {
    std::string name;  // "qv_assets", "pdfs" or "sources"
    FolderRule rule = FolderRule::Replace;
    // The staged folder itself, so that one already swapped in is recognised (Swap only).
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// What an import puts in place, all of it inside the staging folder until then.
struct InstallPlan {
    std::string staging;    // the staging folder's name in the data folder
    bool database = false;  // staging/app.db becomes "app.db"
    bool settings = false;  // staging/settings.json becomes "settings.json"
    std::vector<StagedFolder> folders;
};

// A database file with the journal files SQLite may keep beside it.
void remove_database_files(const std::filesystem::path& path);

std::string install_plan_text(const InstallPlan& plan);
Result<InstallPlan> parse_install_plan(std::string_view text);

// Flushes what is staged to the disk and writes the journal: from here on the import is carried
// through. The database being replaced must not be open anywhere.
Unit commit_install(const std::filesystem::path& data_dir, const InstallPlan& plan);

// Moves every staged piece into place, keeps the replaced database as "app.db.before-sync",
// then removes the staging folder and the journal. A file of a folder that cannot be placed (the
// library changed beneath it since it was checked) is left out with a log line; anything else
// that fails stops here with the journal kept, so the next start carries the rest through.
Unit install_staged(const std::filesystem::path& data_dir, const InstallPlan& plan);

// At start-up, before "app.db" is opened: carries through an import whose journal exists, and
// removes what an import or export that was cut off before it left (staging folders, database
// snapshots). A missing "app.db" is brought back from the newest kept copy rather than started
// empty. True when an interrupted import was put in place.
bool recover_interrupted_sync(const std::filesystem::path& data_dir);

}  // namespace cairnote::services
