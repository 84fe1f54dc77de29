#include "services/sync_install.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/json_read.hpp"
#include "core/logging.hpp"
#include "core/paths.hpp"
#include "core/sqlite.hpp"
#include "services/sync.hpp"

namespace cairnote::services {

namespace fs = std::filesystem;
using Kind = InstallStep::Kind;

namespace {

// Where an older version of the program unpacked the incoming database.
constexpr std::string_view kOldIncomingDatabaseName = ".sync-import-app.db";
// Inside the staging folder: the copies kept by the import before, until this one's are in place.
constexpr std::string_view kRetiredFolderName = "retired";

spdlog::logger& log() { return core::logger(kSyncLogTarget); }

using core::file_id;
using core::FileId;
using core::flush_folder;

bool present(const fs::path& path) { return core::entry_exists(path); }

// A folder, or a link to one (the user may keep an asset folder elsewhere).
bool is_folder(const fs::path& path) { return core::is_folder(path, core::Links::Followed); }

std::string kept_name(std::string_view piece, std::string_view suffix = kKeptSuffix) {
    return fmt::format("{}{}", piece, suffix);
}

// --- the test switches -------------------------------------------------------------------------

std::mutex fault_mutex;
std::optional<InstallFault> fault;
ImportStepObserver step_observer;

// The changes one installation makes to the file system, counted so that a test can have one of
// them refused, or the program stopped there.
class Changes {
public:
    Changes() : moves_([this](std::string_view what) { return before(what); }) {
        std::lock_guard lock(fault_mutex);
        fault_ = fault;
    }
    Changes(const Changes&) = delete;
    Changes& operator=(const Changes&) = delete;

    // From here on the changes put back what was done; none of them is refused.
    void start_undoing() { undoing_ = true; }
    // True once a test's stop came: nothing more happens, as after a kill.
    bool stopped() const { return stopped_; }

    Unit move(const fs::path& from, const fs::path& to) { return moves_.move(from, to); }
    Result<bool> exchange(const fs::path& a, const fs::path& b) { return moves_.exchange(a, b); }
    Unit replace(const fs::path& incoming, const fs::path& live, const fs::path& aside) {
        return moves_.replace(incoming, live, aside, core::Links::Followed);
    }
    Unit make_folder(const fs::path& path) { return moves_.make_folder(path); }
    Unit remove_folder(const fs::path& path) { return moves_.remove_empty_folder(path); }
    Unit remove_link(const fs::path& path) { return moves_.remove_link(path); }

private:
    Unit before(std::string_view what) {
        import_step(what);
        if (!fault_ || stopped_) return stopped_ ? fail(AppError::io_errno(EIO)) : Unit{};
        if (fault_->stop_at && ++all_ == *fault_->stop_at) stopped_ = true;
        if (stopped_ || (!undoing_ && fault_->refuse_at && ++forward_ == *fault_->refuse_at))
            return fail(AppError::io_errno(EIO));
        return {};
    }

    std::optional<InstallFault> fault_;
    core::EntryMoves moves_;
    unsigned all_ = 0;
    unsigned forward_ = 0;
    bool undoing_ = false;
    bool stopped_ = false;
};

// --- the database ------------------------------------------------------------------------------

// Folds the write-ahead log into "app.db" and removes it, so that the file alone is the whole
// database and no log of it can ever be read against the file that takes its place. A file that
// is no database has nothing to fold; one held open elsewhere stops the installation.
Unit settle_database(const fs::path& live) {
    auto db = core::Db::open(live, {.create = false});
    if (db) {
        auto result = db->query_row("PRAGMA wal_checkpoint(TRUNCATE)", [](const core::Row& row) { return row.i64(0); });
        if (result && *result != 0)
            return fail(AppError::custom("数据库正被其他程序使用，无法替换（app.db 的日志无法并入）"));
        if (!result) log().warn("替换前无法并入 app.db 的日志: {}", result.error().display());
    }
    { auto closing = std::move(db); }
    for (const char* suffix : {"-wal", "-shm"}) core::remove_file_quietly(fs::path(live.native() + suffix));
    return {};
}

// The kept databases older than the newest, by the time they were replaced:
// "app.db.before-sync.YYYYMMDD-HHMMSS", a second one of the same second "…-2", and so on. Only
// names of exactly that form are the program's: a file the user named otherwise is never counted,
// nor removed.
struct OlderCopy {
    std::string name;
    std::string stamp;
    int sequence = 1;
};

std::optional<OlderCopy> older_copy_of(std::string name) {
    const std::string prefix = std::string(kPreviousDatabaseFileName) + ".";
    if (!name.starts_with(prefix)) return std::nullopt;
    std::string_view rest = std::string_view(name).substr(prefix.size());
    auto digits = [](std::string_view text) {
        return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
    };
    constexpr std::size_t kStampSize = 15;  // YYYYMMDD-HHMMSS
    if (rest.size() < kStampSize || !digits(rest.substr(0, 8)) || rest[8] != '-' || !digits(rest.substr(9, 6)))
        return std::nullopt;
    OlderCopy copy{.stamp = std::string(rest.substr(0, kStampSize))};
    if (rest.size() > kStampSize) {
        auto sequence = rest.substr(kStampSize + 1);
        if (rest[kStampSize] != '-' || !digits(sequence) || sequence.front() == '0' || sequence.size() > 6) return std::nullopt;
        copy.sequence = std::stoi(std::string(sequence));
        if (copy.sequence < 2) return std::nullopt;
    }
    copy.name = std::move(name);
    return copy;
}

std::vector<OlderCopy> older_copies(const fs::path& dir) {
    std::vector<OlderCopy> copies;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error))
        if (auto copy = older_copy_of(entry.path().filename().native())) copies.push_back(std::move(*copy));
    std::ranges::sort(copies, {}, [](const OlderCopy& c) { return std::pair(c.stamp, c.sequence); });
    return copies;
}

// The name the newest kept database takes when a later import makes room: the time it was
// replaced (its last change).
std::string older_copy_name(const fs::path& dir) {
    struct stat info {};
    std::time_t when = ::stat((dir / kPreviousDatabaseFileName).c_str(), &info) == 0 ? info.st_mtime : std::time(nullptr);
    std::string stamp = core::local_time_text(when, "%Y%m%d-%H%M%S");
    auto name = fmt::format("{}.{}", kPreviousDatabaseFileName, stamp);
    for (int sequence = 2; present(dir / name); ++sequence)
        name = fmt::format("{}.{}-{}", kPreviousDatabaseFileName, stamp, sequence);
    return name;
}

void prune_older_copies(const fs::path& dir) {
    auto copies = older_copies(dir);
    for (std::size_t i = 0; i + kOlderDatabasesKept < copies.size(); ++i) {
        import_step(fmt::format("remove {}", copies[i].name));
        core::remove_file_quietly(dir / copies[i].name);
    }
}

// --- the steps ---------------------------------------------------------------------------------

bool holds(const fs::path& path, const InstallStep& step) {
    return file_id(path) == FileId{step.device, step.inode};
}

bool is_database(const InstallStep& step) { return step.to == core::kDatabaseFileName; }

// True once the step's piece stands in the library.
bool placed(const fs::path& dir, const InstallStep& step) { return holds(dir / step.to, step); }

// A folder to be made inside a staging folder that is gone: nothing will be moved into it.
bool inside_missing_folder(const fs::path& dir, const InstallStep& step, std::string_view staging) {
    return step.to.starts_with(fmt::format("{}/", staging)) && !present(dir / staging);
}

Unit forward(const fs::path& dir, const InstallStep& step, std::string_view staging, Changes& changes) {
    const auto to = dir / step.to;
    const auto from = dir / step.from;
    const auto kept = dir / step.kept;
    switch (step.kind) {
    case Kind::MakeFolder:
        if (inside_missing_folder(dir, step, staging)) return {};
        return changes.make_folder(to);
    case Kind::Move:
        // A kept copy that is gone by now has nothing left to move.
        if (holds(to, step) || !holds(from, step)) return {};
        return changes.move(from, to);
    case Kind::Place:
        // A file the library has at that place by now is kept, as a merge keeps every local file.
        if (holds(to, step) || present(to)) return {};
        if (!holds(from, step)) return fail(AppError::custom(fmt::format("暂存的 {} 不见了", step.from)));
        if (auto moved = changes.move(from, to); !moved && !present(to)) return moved;
        return {};
    case Kind::Swap:
        break;
    }
    if (holds(to, step)) {
        // In place; what it replaced may still wait in the staging folder (left there by an
        // exchange), or the staged name is a second link of the piece (an undo without the
        // exchange was cut off).
        if (step.kept.empty() || !present(from)) return {};
        if (holds(from, step)) return changes.remove_link(from);
        return changes.move(from, kept);
    }
    // Half undone: the replaced piece is back, the staged one waits under the kept name.
    if (!step.kept.empty() && holds(kept, step)) {
        if (!present(to)) return changes.move(kept, to);
        if (TRY(changes.exchange(kept, to))) return {};
        TRY(changes.move(kept, from));
    }
    if (!holds(from, step)) return fail(AppError::custom(fmt::format("暂存的 {} 不见了", step.from)));
    if (!present(to)) return changes.move(from, to);
    if (step.kept.empty())
        return fail(AppError::custom(fmt::format("同步导入期间本地出现了 {}，未替换", step.to)));
    if (is_database(step)) TRY(settle_database(to));
    return changes.replace(from, to, kept);
}

// Puts back what `forward` did, from wherever it stopped (or an earlier undoing was cut off); a step
// it never reached changes nothing. Every state it passes through is one `forward` recognises too.
Unit backward(const fs::path& dir, const InstallStep& step, Changes& changes) {
    const auto to = dir / step.to;
    const auto from = dir / step.from;
    const auto kept = dir / step.kept;
    switch (step.kind) {
    case Kind::MakeFolder: return changes.remove_folder(to);
    case Kind::Move:
        if (holds(to, step) && !present(from)) return changes.move(to, from);
        return {};
    case Kind::Place:
        if (holds(to, step)) return changes.move(to, from);
        return {};
    case Kind::Swap:
        break;
    }
    if (!step.kept.empty() && holds(kept, step)) return changes.move(kept, from);
    if (holds(to, step)) {
        if (step.kept.empty()) return changes.move(to, from);
        // The replaced piece waits in the staging folder (after an exchange) or under the kept name
        // (the staged name may then be a second link of the piece: an undo without the exchange).
        if (present(from) && !holds(from, step)) {
            if (TRY(changes.exchange(from, to))) return {};
            TRY(changes.move(from, kept));
        }
        if (!present(kept)) return changes.move(to, from);
        return changes.replace(kept, to, from);
    }
    if (step.kept.empty() || !present(kept)) return {};
    // Linked aside (a file system without the exchange), but the staged piece never came: the
    // second name goes, the piece stays.
    if (file_id(kept) == file_id(to)) return changes.remove_link(kept);
    // Stepped aside, but the staged piece never came.
    if (!present(to)) return changes.move(kept, to);
    return {};
}

// --- listing the steps -------------------------------------------------------------------------

class StepList {
public:
    StepList(const fs::path& dir, const InstallPlan& plan) : dir_(dir), plan_(plan) {}

    // The steps for `plan` as the data folder stands now. `legacy`: the plan comes from an older
    // program's journal, whose installation may have begun in its own way.
    Result<std::vector<InstallStep>> build(bool legacy) {
        const std::string& staging = plan_.staging;
        if (plan_.settings) swap(std::string(core::kSettingsFileName));
        for (const auto& folder : plan_.folders) {
            if (folder.rule != FolderRule::Swap) {
                TRY(files_of(folder.name, folder.rule));
                continue;
            }
            if (legacy) {
                // An older program moved the replaced folder into the staging folder, by an
                // exchange or by stepping it aside: it is kept from there.
                bool swapped = file_id(dir_ / folder.name) == FileId{folder.device, folder.inode};
                for (const auto& left : {swapped ? folder.name : std::string(), folder.name + ".replaced"})
                    if (auto id = left.empty() ? std::nullopt : file_id(dir_ / staging / left))
                        placing_.push_back(move_step(staging + "/" + left, kept_name(folder.name), *id));
                if (swapped) continue;
            }
            swap(folder.name);
        }
        bool staged_database = present(dir_ / staging / core::kDatabaseFileName);
        if (plan_.database) {
            auto live = dir_ / core::kDatabaseFileName;
            auto kept = dir_ / kPreviousDatabaseFileName;
            // An older program kept the replaced database as a second link to it first.
            if (legacy && staged_database && file_id(kept) == file_id(live)) core::remove_file_quietly(kept);
            swap(std::string(core::kDatabaseFileName));
        }

        std::vector<InstallStep> steps;
        // The copies kept by the import before describe the library before that one: as soon as
        // this import replaces anything they all make room for its own. An older program's import
        // only ever moved the kept database, and only while its own was still staged.
        bool retire = legacy ? plan_.database && staged_database : replaces_;
        if (auto id = file_id(dir_ / kPreviousDatabaseFileName); id && retire)
            steps.push_back(move_step(std::string(kPreviousDatabaseFileName), older_copy_name(dir_), *id));
        if (retire && !legacy) {
            auto retired = staging + "/" + std::string(kRetiredFolderName);
            steps.push_back(folder_step(retired));
            for (auto piece : pieces())
                for (auto suffix : {kKeptSuffix, kKeptFilesSuffix}) {
                    auto name = kept_name(piece, suffix);
                    if (name == kPreviousDatabaseFileName) continue;
                    if (auto id = file_id(dir_ / name)) steps.push_back(move_step(name, retired + "/" + name, *id));
                }
        }
        steps.insert(steps.end(), placing_.begin(), placing_.end());
        return steps;
    }

private:
    static std::vector<std::string_view> pieces() {
        std::vector<std::string_view> names{core::kDatabaseFileName, core::kSettingsFileName};
        names.insert(names.end(), core::kAssetFolderNames.begin(), core::kAssetFolderNames.end());
        return names;
    }

    static InstallStep move_step(std::string from, std::string to, FileId id) {
        return InstallStep{.kind = Kind::Move, .from = std::move(from), .to = std::move(to), .device = id.device, .inode = id.inode};
    }
    static InstallStep folder_step(std::string path) {
        return InstallStep{.kind = Kind::MakeFolder, .to = std::move(path)};
    }

    // The staged piece of that name takes the library's place; what stands there is kept.
    void swap(const std::string& relative, std::string kept = {}) {
        auto id = file_id(dir_ / plan_.staging / relative);
        if (!id) return;  // put in place by an earlier attempt
        bool replacing = present(dir_ / relative);
        replaces_ = replaces_ || replacing;
        if (kept.empty()) kept = kept_name(relative);
        placing_.push_back(InstallStep{.kind = Kind::Swap,
                                       .from = plan_.staging + "/" + relative,
                                       .to = relative,
                                       .kept = replacing ? std::move(kept) : std::string(),
                                       .device = id->device,
                                       .inode = id->inode});
    }

    // A folder that takes the package's files one by one: its missing folders are made, and each
    // file replaces the library's (kept below "<folder>.before-sync-files") or, in a merge, is
    // added where the library has none.
    Unit files_of(const std::string& folder, FolderRule rule) {
        auto root = dir_ / plan_.staging / folder;
        if (!present(root)) return {};
        if (!is_folder(dir_ / folder)) placing_.push_back(folder_step(folder));
        std::set<std::string> kept_folders;
        std::error_code error;
        // The walk lists folders before what they hold.
        for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
             it.increment(error)) {
            auto relative = folder + "/" + it->path().lexically_relative(root).native();
            auto staged = plan_.staging + "/" + relative;
            if (is_folder(it->path())) {
                if (!is_folder(dir_ / relative)) placing_.push_back(folder_step(relative));
                continue;
            }
            auto id = file_id(it->path());
            if (!id) continue;
            bool local = present(dir_ / relative);
            if (rule == FolderRule::KeepLocal) {
                if (!local)
                    placing_.push_back(
                        InstallStep{.kind = Kind::Place, .from = staged, .to = relative, .device = id->device, .inode = id->inode});
                continue;
            }
            if (local) {
                // The folders of the kept file, made once the copies of the import before are gone.
                auto kept = kept_name(folder, kKeptFilesSuffix) + relative.substr(folder.size());
                fs::path made;
                for (const auto& part : fs::path(kept).parent_path()) {
                    made /= part;
                    if (kept_folders.insert(made.native()).second) placing_.push_back(folder_step(made.native()));
                }
                swap(relative, kept);
            } else {
                swap(relative);
            }
        }
        if (error) return fail(AppError::io(error));
        return {};
    }

    const fs::path& dir_;
    const InstallPlan& plan_;
    std::vector<InstallStep> placing_;
    bool replaces_ = false;
};

// --- the journal -------------------------------------------------------------------------------

std::string_view kind_text(Kind kind) {
    switch (kind) {
    case Kind::Move: return "move";
    case Kind::Swap: return "swap";
    case Kind::Place: return "place";
    case Kind::MakeFolder: return "folder";
    }
    return "move";
}

std::optional<Kind> kind_of(std::string_view text) {
    for (auto kind : {Kind::Move, Kind::Swap, Kind::Place, Kind::MakeFolder})
        if (kind_text(kind) == text) return kind;
    return std::nullopt;
}

// The journal only ever names the staging folder and the library's own pieces with their kept
// copies, by relative paths that stay inside the data folder.
bool is_journal_path(std::string_view path, std::string_view staging) {
    if (path.empty()) return false;
    std::string_view first = path.substr(0, path.find('/'));
    bool known = first == staging;
    for (auto piece : {core::kDatabaseFileName, core::kSettingsFileName})
        known = known || first == piece || first.starts_with(fmt::format("{}.before-sync", piece));
    for (auto folder : core::kAssetFolderNames)
        known = known || first == folder || first == kept_name(folder) || first == kept_name(folder, kKeptFilesSuffix);
    if (!known) return false;
    for (std::size_t start = 0; start <= path.size();) {
        auto end = std::min(path.find('/', start), path.size());
        auto segment = path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        start = end + 1;
    }
    return true;
}

Result<InstallPlan> legacy_plan(const core::Json& json) {
    InstallPlan plan;
    plan.staging = json.at("staging").get<std::string>();
    plan.database = json.at("database").get<bool>();
    plan.settings = json.at("settings").get<bool>();
    for (const auto& item : json.at("folders")) {
        StagedFolder folder;
        folder.name = item.at("name").get<std::string>();
        if (std::ranges::find(core::kAssetFolderNames, folder.name) == core::kAssetFolderNames.end())
            return fail(AppError::json(fmt::format("folder {}", folder.name)));
        auto rule = item.at("rule").get<std::string>();
        folder.rule = rule == "swap" ? FolderRule::Swap : rule == "keep-local" ? FolderRule::KeepLocal : FolderRule::Replace;
        folder.device = item.at("device").get<std::uint64_t>();
        folder.inode = item.at("inode").get<std::uint64_t>();
        plan.folders.push_back(std::move(folder));
    }
    return plan;
}

Result<InstallJournal> parse_journal(std::string_view text, const fs::path& data_dir) {
    try {
        auto json = core::Json::parse(text);
        InstallJournal journal;
        journal.staging = json.at("staging").get<std::string>();
        if (!journal.staging.starts_with(kStagingPrefix) || journal.staging.find('/') != std::string::npos)
            return fail(AppError::json(fmt::format("staging folder {}", journal.staging)));
        if (!json.contains("steps")) {
            auto plan = TRY(legacy_plan(json));
            journal.steps = TRY(StepList(data_dir, plan).build(true));
            return journal;
        }
        journal.undo = json.at("undo").get<bool>();
        for (const auto& item : json.at("steps")) {
            auto kind = kind_of(item.at("kind").get<std::string>());
            if (!kind) return fail(AppError::json("step kind"));
            InstallStep step{.kind = *kind,
                             .from = item.at("staged").get<std::string>(),
                             .to = item.at("live").get<std::string>(),
                             .kept = item.at("kept").get<std::string>(),
                             .device = item.at("device").get<std::uint64_t>(),
                             .inode = item.at("inode").get<std::uint64_t>()};
            for (const auto* path : {&step.to, &step.from, &step.kept})
                if ((!path->empty() || path == &step.to) && !is_journal_path(*path, journal.staging))
                    return fail(AppError::json(fmt::format("path {}", *path)));
            journal.steps.push_back(std::move(step));
        }
        return journal;
    } catch (const core::Json::exception& error) {
        return fail(AppError::json(error.what()));
    }
}

Unit write_journal(const fs::path& data_dir, const InstallJournal& journal) {
    import_step("write journal");
    return core::write_journal(data_dir / kImportJournalName, install_journal_text(journal));
}

// Every folder whose entries the journal's steps change, those an earlier attempt changed
// included, flushed to the disk.
void flush_journal_folders(const fs::path& dir, const InstallJournal& journal) {
    std::set<fs::path> folders{dir};
    for (const auto& step : journal.steps)
        for (const auto* path : {&step.from, &step.to, &step.kept})
            if (!path->empty()) folders.insert((dir / *path).parent_path());
    for (const auto& folder : folders) flush_folder(folder);
}

// The journal goes before anything it names is removed: a start that found it after the staging
// folder had gone would read every step of the end as "already gone". Every change it lists
// reaches the disk before it goes.
Unit remove_journal(const fs::path& dir, const InstallJournal& journal) {
    flush_journal_folders(dir, journal);
    import_step("remove journal");
    return core::remove_journal(dir / kImportJournalName);
}

void remove_staging(const fs::path& dir, const InstallJournal& journal) {
    import_step(fmt::format("remove {}", journal.staging));
    core::remove_tree_quietly(dir / journal.staging);
}

// --- after the installation --------------------------------------------------------------------

// The package is in place: the journal goes, then the staging folder (with the copies kept by the
// import before, retired into it) and the oldest kept databases. False when the journal stays (the
// next start finishes then).
bool finish(const fs::path& dir, const InstallJournal& journal) {
    if (auto removed = remove_journal(dir, journal); !removed) {
        log().error("同步导入已完成，但无法删除日志文件，下次启动时收尾: {}", removed.error().display());
        return false;
    }
    remove_staging(dir, journal);
    prune_older_copies(dir);
    flush_folder(dir);
    return true;
}

// Undoes every step, last first. True when the library is as it was; the journal and the staging
// folder are gone then. Otherwise the journal is marked, so that the next start goes on undoing.
bool undo(const fs::path& dir, InstallJournal& journal, Changes& changes) {
    changes.start_undoing();
    std::optional<AppError> failure;
    for (auto it = journal.steps.rbegin(); it != journal.steps.rend(); ++it) {
        auto undone = backward(dir, *it, changes);
        if (changes.stopped()) return false;
        if (!undone && !failure) failure = undone.error();
    }
    if (!failure) {
        if (auto removed = remove_journal(dir, journal); !removed) failure = removed.error();
    }
    if (failure) {
        log().error("同步导入未能恢复原样，下次启动时继续: {}", failure->display());
        flush_journal_folders(dir, journal);
        journal.undo = true;
        if (auto marked = write_journal(dir, journal); !marked)
            log().error("无法记下同步导入需要恢复原样: {}", marked.error().display());
        return false;
    }
    remove_staging(dir, journal);
    flush_folder(dir);
    return true;
}

// What a start can neither carry through nor undo goes to a folder of its own, with the journal:
// the program goes on with the library as it stands, and imports work again.
Unit set_aside(const fs::path& dir, const InstallJournal& journal) {
    std::string stamp = core::local_time_text(std::time(nullptr), "%Y%m%d-%H%M%S");
    auto name = fmt::format("{}{}", kUnfinishedImportPrefix, stamp);
    for (int sequence = 2; present(dir / name); ++sequence) name = fmt::format("{}{}-{}", kUnfinishedImportPrefix, stamp, sequence);
    core::EntryMoves moves([](std::string_view what) {
        import_step(what);
        return Unit{};
    });
    if (present(dir / journal.staging)) TRY(moves.move(dir / journal.staging, dir / name));
    else TRY(moves.make_folder(dir / name, 0700));
    TRY(moves.move(dir / kImportJournalName, dir / name / kImportJournalName));
    moves.flush_changed_folders();
    log().error("[sync] 上次同步导入既无法完成也无法恢复原样，资料库保持现在的样子；其余部分和导入日志已移到 {}",
                core::path_text(dir / name));
    return {};
}

}  // namespace

void remove_database_files(const fs::path& path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) core::remove_file_quietly(fs::path(path.native() + suffix));
}

void override_install_fault(std::optional<InstallFault> chosen) {
    std::lock_guard lock(fault_mutex);
    fault = chosen;
}

void observe_import_steps(ImportStepObserver observer) {
    std::lock_guard lock(fault_mutex);
    step_observer = std::move(observer);
}

void import_step(std::string_view what) {
    ImportStepObserver observer;
    {
        std::lock_guard lock(fault_mutex);
        if (!step_observer) return;
        observer = step_observer;
    }
    observer(what);
}

std::string install_journal_text(const InstallJournal& journal) {
    core::Json steps = core::Json::array();
    for (const auto& step : journal.steps)
        steps.push_back({{"kind", kind_text(step.kind)},
                         {"live", step.to},
                         {"staged", step.from},
                         {"kept", step.kept},
                         {"device", step.device},
                         {"inode", step.inode}});
    core::Json text = {{"staging", journal.staging}, {"undo", journal.undo}, {"steps", steps}};
    return text.dump();
}

Result<InstallJournal> read_install_journal(const fs::path& data_dir) {
    auto text = TRY(core::read_file_bytes(data_dir / kImportJournalName));
    return parse_journal(text, data_dir);
}

Result<InstallJournal> commit_install(const fs::path& data_dir, const InstallPlan& plan) {
    InstallJournal journal{.staging = plan.staging, .steps = TRY(StepList(data_dir, plan).build(false))};
    // Everything staged reaches the disk before the journal that points at it.
    core::UniqueFd dir(::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid() || ::syncfs(dir.get()) != 0) return fail(AppError::io_errno(errno));
    TRY(write_journal(data_dir, journal));
    return journal;
}

InstallOutcome install_staged(const fs::path& data_dir, InstallJournal& journal) {
    Changes changes;
    if (journal.undo) {
        bool undone = undo(data_dir, journal, changes);
        return {.in_place = false,
                .stopped = changes.stopped(),
                .result = fail(AppError::custom(undone ? "同步导入未完成，已恢复为导入前的资料库" : "同步导入未能恢复原样"))};
    }
    // The last step that puts a piece of the package in place: the point of no return.
    std::optional<std::size_t> last_piece;
    for (std::size_t i = 0; i < journal.steps.size(); ++i)
        if (journal.steps[i].kind == Kind::Swap || journal.steps[i].kind == Kind::Place) last_piece = i;
    // An earlier attempt may have got past it: then whatever the end of that attempt left is
    // finished, never undone.
    bool in_place = last_piece && placed(data_dir, journal.steps[*last_piece]);

    std::optional<AppError> left;
    for (std::size_t i = 0; i < journal.steps.size(); ++i) {
        auto done = forward(data_dir, journal.steps[i], journal.staging, changes);
        if (changes.stopped()) return {.in_place = false, .stopped = true, .result = done};
        in_place = in_place || (last_piece && i == *last_piece && placed(data_dir, journal.steps[i]));
        if (done) continue;
        if (in_place) {
            // Past the point of no return every other step is still taken; what fails is left to
            // the next start.
            log().warn("同步导入已放入，收尾的一步未完成: {}", done.error().display());
            if (!left) left = done.error();
            continue;
        }
        log().warn("同步导入未能放入，恢复原样: {}", done.error().display());
        undo(data_dir, journal, changes);
        return {.in_place = false, .stopped = changes.stopped(), .result = done};
    }
    if (left) {
        log().error("同步导入已放入，收尾未完成，下次启动时继续: {}", left->display());
        flush_journal_folders(data_dir, journal);
        return {.in_place = true, .result = fail(*left)};
    }
    if (!finish(data_dir, journal)) return {.in_place = true, .result = fail(AppError::custom("无法删除同步导入日志"))};
    return {.in_place = true, .result = {}};
}

std::vector<std::string> kept_copy_names(const fs::path& data_dir) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(data_dir, error)) {
        std::string name = entry.path().filename().native();
        if (name.find(kKeptSuffix) != std::string::npos && !name.starts_with(".")) names.push_back(name);
    }
    std::ranges::sort(names);
    return names;
}

bool recover_interrupted_sync(const fs::path& data_dir) {
    bool recovered = false;
    std::optional<std::string> journal_staging;
    auto journal_path = data_dir / kImportJournalName;
    if (present(journal_path)) {
        auto journal = read_install_journal(data_dir);
        if (!journal) {
            // Written whole or not at all, so it cannot be cut; one that does not read was never ours.
            log().error("[sync] 同步导入日志无法读取，已忽略: {}", journal.error().display());
            core::remove_file_quietly(journal_path);
        } else {
            bool undoing = journal->undo;
            if (undoing) log().warn("[sync] 上次同步导入失败后未能恢复原样，现在继续恢复");
            else log().warn("[sync] 上次同步导入在放入文件时中断，现在继续完成");
            auto outcome = install_staged(data_dir, *journal);
            if (!outcome.stopped && undoing && present(journal_path)) {
                // The library cannot be put back as it was: the package may still go in whole.
                log().warn("[sync] 无法恢复原样，改为完成上次的同步导入");
                journal->undo = false;
                outcome = install_staged(data_dir, *journal);
            }
            if (outcome.stopped) {
                journal_staging = journal->staging;
            } else if (present(journal_path)) {
                // Neither way goes through: a journal kept for the next start would refuse every
                // import from now on.
                recovered = outcome.in_place;
                if (auto moved = set_aside(data_dir, *journal); !moved) {
                    log().error("[sync] 无法收尾上次中断的同步导入，下次启动时再试: {}", moved.error().display());
                    journal_staging = journal->staging;
                }
            } else if (outcome.in_place) {
                recovered = true;
                log().info("[sync] 上次中断的同步导入已完成");
            } else {
                log().warn("[sync] 上次中断的同步导入未能完成，资料库保持导入前的样子: {}",
                           outcome.result.error().display());
            }
        }
    }

    std::error_code error;
    for (const auto& entry : fs::directory_iterator(data_dir, error)) {
        std::string name = entry.path().filename().native();
        bool leftover = (name.starts_with(kStagingPrefix) && name != journal_staging) || name.starts_with(kSnapshotFilePrefix) ||
                        name.starts_with(kOldIncomingDatabaseName);
        if (leftover) core::remove_tree_quietly(entry.path());
    }

    // A missing "app.db" starts a new library. A kept copy is never taken in its place: it is the
    // library before some import, perhaps long ago, and with its automatic push on it would soon
    // replace this machine's package on the server, the only copy of the recent work.
    if (!present(core::database_path(data_dir))) {
        if (auto kept = kept_copy_names(data_dir); !kept.empty())
            log().warn("[sync] 未找到 app.db，将新建一个空的资料库；同步导入前保留的副本未被使用，仍在 {}: {}",
                       core::path_text(data_dir), fmt::join(kept, ", "));
    }
    return recovered;
}

}  // namespace cairnote::services
