#pragma once
// Putting a checked package in place. Everything an import brings is first written into a staging
// folder inside the data folder; nothing of the library changes until a journal file lists every
// change the installation makes, in order. Each change is a rename (or a folder made), can be
// undone, and is recognised when it has already been made by the file it moves, so an
// installation cut off anywhere can be carried on or undone from wherever it stopped.
//
// The database is put in place last, and the last change that puts a piece of the package in place
// is the point of no return. An installation that fails before it (a rename refused, a busy
// database) undoes every change and removes the journal and the staging folder, so the library,
// and the copies kept by earlier imports, are exactly as they were. One that got past it has put
// the whole package in place and is never undone; its end removes the journal first (once every
// folder it changed is on the disk), then the staging folder and the oldest kept databases, and
// what of that end fails is finished by the next start. A start that finds a journal carries the
// installation through, or, when that fails before the point of no return, undoes it. So the
// library is always either the old one or the new one, whole.
//
// Nothing an import replaces is deleted: each replaced piece is kept beside the library under its
// own name and ".before-sync" ("app.db.before-sync", "settings.json.before-sync",
// "qv_assets.before-sync", ...), so that together they are the library as it was before the last
// import that replaced anything. That import moves the copies kept by the one before it out of
// the way and removes them only once its own are in place; the kept database among them keeps its
// place as "app.db.before-sync.YYYYMMDD-HHMMSS" (the time it was replaced), the newest five.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace cairnote::services {

inline constexpr std::string_view kImportJournalName = ".sync-import-journal";
inline constexpr std::string_view kStagingPrefix = ".sync-staging-";
// A piece of the library as it was before the last import that replaced it.
inline constexpr std::string_view kKeptSuffix = ".before-sync";
// Files of an asset folder that an import wrote over one by one (an overwrite whose package carries
// files of a folder it does not clear), at their places below "<folder>.before-sync-files".
inline constexpr std::string_view kKeptFilesSuffix = ".before-sync-files";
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
    // The staged folder itself (Swap only); an older program's journal recognised it by these.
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

// One change of an installation: the piece at `from` goes to `to`. Paths are relative to the data
// folder. The piece is known by its device and inode: a step whose piece already stands at `to` is
// done. (The journal stores `to` under "live" and `from` under "staged".)
struct InstallStep {
    enum class Kind {
        Move,        // a kept copy of an earlier import moves out of the way
        Swap,        // the staged piece takes the library's place at `to`; what stood there goes to `kept`
        Place,       // the staged file goes to `to` unless the library has a file there already
        MakeFolder,  // the folder `to` is made; `from` is empty
    };
    Kind kind = Kind::Move;
    std::string from;
    std::string to;
    std::string kept;  // Swap: where the replaced piece is kept; empty when nothing stood there
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

struct InstallJournal {
    std::string staging;
    std::vector<InstallStep> steps;
    // Set when undoing a failed installation failed in turn: the next start goes on undoing it
    // rather than carrying it through.
    bool undo = false;
};

// A database file with the journal files SQLite may keep beside it.
void remove_database_files(const std::filesystem::path& path);

std::string install_journal_text(const InstallJournal& journal);
// The journal's steps; one written by an older program (its plan without steps) is turned into
// steps from what it names and what the data folder holds now.
Result<InstallJournal> read_install_journal(const std::filesystem::path& data_dir);

// Lists the steps that put `plan` in place, flushes what is staged to the disk and writes the
// journal: from here on the installation is carried through or undone, never left half-way.
// The database being replaced must not be open anywhere.
Result<InstallJournal> commit_install(const std::filesystem::path& data_dir, const InstallPlan& plan);

struct InstallOutcome {
    // The package is the library now (the point of no return is behind).
    bool in_place = false;
    // A test's stop came (see InstallFault): nothing more is done, as after a kill.
    bool stopped = false;
    // The first failure. Not in place: every change was undone, the journal and the staging folder
    // are gone (unless undoing failed too; then the journal says so and the next start goes on).
    // In place: what is left is finished by the next start.
    Unit result;
};

// Makes the journal's changes in order (or, for a journal marked undo, undoes them), as described
// above. Once the last piece of the package stands in the library, whether put there now or by an
// earlier attempt, the installation is carried through and never undone: a step whose piece has
// gone from the staging folder and stands in the library is done.
InstallOutcome install_staged(const std::filesystem::path& data_dir, InstallJournal& journal);

// The copies kept by imports ("app.db.before-sync", "qv_assets.before-sync", ...), by name.
std::vector<std::string> kept_copy_names(const std::filesystem::path& data_dir);

// A test's stand-in for a failing disk or a kill during each later installation: the
// `refuse_at`th (from 1) change that puts the package in place is refused as a rename can be (and
// the installation is undone); at the `stop_at`th change of any kind (undoing included) nothing
// more happens, as when the program is killed there. Tests and the test server's fault switch set
// it; none restores the real file system.
struct InstallFault {
    std::optional<unsigned> refuse_at;
    std::optional<unsigned> stop_at;
};
void override_install_fault(std::optional<InstallFault> fault);

// A test's window on every file-system step of an import, from making its staging folder to the
// last step of its end: called just before each step, with what the step does (the test server
// kills itself at a chosen one). The program sets none.
using ImportStepObserver = std::function<void(std::string_view step)>;
void observe_import_steps(ImportStepObserver observer);
// Tells the observer the next step of an import.
void import_step(std::string_view what);

// Where a start puts what is left of an installation it can neither carry through nor undo (a disk
// that refuses the renames): "sync-import-unfinished-YYYYMMDD-HHMMSS" in the data folder, holding
// the staging folder's content and the journal. Nothing is deleted, and imports work again.
inline constexpr std::string_view kUnfinishedImportPrefix = "sync-import-unfinished-";

// At start-up, before "app.db" is opened: carries through (or undoes) an installation whose
// journal exists, and removes what an import or export that was cut off before it left (staging
// folders, database snapshots). An undo that cannot finish is carried through instead; what can be
// neither is set aside (kUnfinishedImportPrefix), so that no journal outlives the start that found
// it. A missing "app.db" is left missing: a new library is started, and the log says where the
// copies kept by imports are. True when an interrupted import was put in place.
bool recover_interrupted_sync(const std::filesystem::path& data_dir);

}  // namespace cairnote::services
