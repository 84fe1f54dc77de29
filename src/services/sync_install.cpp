#include "services/sync_install.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/json_read.hpp"
#include "core/logging.hpp"
#include "core/sqlite.hpp"
#include "services/sync.hpp"

namespace cairnote::services {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDatabaseName = "app.db";
constexpr std::string_view kSettingsName = "settings.json";
constexpr std::string_view kAssetFolders[] = {"qv_assets", "pdfs", "sources"};
// Where an older version of the program unpacked the incoming database.
constexpr std::string_view kOldIncomingDatabaseName = ".sync-import-app.db";

spdlog::logger& log() { return core::logger(kSyncLogTarget); }

struct FileId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileId&) const = default;
};

std::optional<FileId> file_id(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return FileId{info.st_dev, info.st_ino};
}

bool present(const fs::path& path) { return file_id(path).has_value(); }

bool is_folder(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A rename reaches the disk with its folder.
void flush_folder(const fs::path& folder) {
    core::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd.get());
}

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

std::string_view rule_text(FolderRule rule) {
    switch (rule) {
    case FolderRule::Swap: return "swap";
    case FolderRule::Replace: return "replace";
    case FolderRule::KeepLocal: return "keep-local";
    }
    return "replace";
}

// --- the database --------------------------------------------------------------------------------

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
    for (const char* suffix : {"-wal", "-shm"}) remove_quietly(fs::path(live.native() + suffix));
    return {};
}

// The copies older than the newest, by the time they were replaced: "app.db.before-sync.<time>",
// a second one of the same second "<time>-2", and so on.
struct OlderCopy {
    std::string name;
    std::string stamp;
    int sequence = 1;
};

std::vector<OlderCopy> older_copies(const fs::path& dir) {
    std::vector<OlderCopy> copies;
    const std::string prefix = std::string(kPreviousDatabaseFileName) + ".";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error)) {
        std::string name = entry.path().filename().native();
        if (!name.starts_with(prefix)) continue;
        std::string rest = name.substr(prefix.size());
        OlderCopy copy{.name = name, .stamp = rest};
        if (auto dash = rest.find('-', 9); dash != std::string::npos) {
            copy.stamp = rest.substr(0, dash);
            copy.sequence = std::atoi(rest.c_str() + dash + 1);
        }
        copies.push_back(std::move(copy));
    }
    std::ranges::sort(copies, {}, [](const OlderCopy& c) { return std::pair(c.stamp, c.sequence); });
    return copies;
}

// The newest copy makes room: it takes the time it was replaced (its last change) into its name.
Unit retire_newest_copy(const fs::path& dir) {
    auto kept = dir / kPreviousDatabaseFileName;
    struct stat info {};
    if (::stat(kept.c_str(), &info) != 0) return fail(AppError::io_errno(errno));
    std::string stamp = core::local_time_text(info.st_mtime, "%Y%m%d-%H%M%S");
    auto name = fmt::format("{}.{}", kPreviousDatabaseFileName, stamp);
    for (int sequence = 2; present(dir / name); ++sequence)
        name = fmt::format("{}.{}-{}", kPreviousDatabaseFileName, stamp, sequence);
    if (::rename(kept.c_str(), (dir / name).c_str()) != 0) return fail(AppError::io_errno(errno));
    auto copies = older_copies(dir);
    for (std::size_t i = 0; i + kOlderDatabasesKept < copies.size(); ++i) remove_quietly(dir / copies[i].name);
    return {};
}

// The staged database becomes "app.db"; the one it replaces stays as the newest kept copy. There
// is no moment without an "app.db": the old file is linked under its kept name first, then the
// new one is renamed over it.
Unit install_database(const fs::path& dir, const fs::path& staged) {
    if (!present(staged)) return {};  // put in place by an earlier attempt
    auto live = dir / kDatabaseName;
    auto kept = dir / kPreviousDatabaseFileName;
    if (auto live_id = file_id(live)) {
        TRY(settle_database(live));
        auto kept_id = file_id(kept);
        if (kept_id != live_id) {
            if (kept_id) TRY(retire_newest_copy(dir));
            if (::link(live.c_str(), kept.c_str()) != 0) return fail(AppError::io_errno(errno));
        }
    }
    if (::rename(staged.c_str(), live.c_str()) != 0) return fail(AppError::io_errno(errno));
    flush_folder(dir);
    return {};
}

// --- asset folders -------------------------------------------------------------------------------

// A clash with what the library holds now (a folder where a file goes, a file where a folder
// goes): the library changed since the package was checked. The staged file is left out.
bool is_clash(int error) { return error == EISDIR || error == ENOTDIR || error == EEXIST || error == ENOTEMPTY; }

Unit place_files(const fs::path& from, const fs::path& to, FolderRule rule) {
    // The names first: the files leave the folder while it is gone through.
    std::vector<fs::path> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(from, error)) names.push_back(entry.path().filename());
    if (error) return fail(AppError::io(error));
    for (const auto& name : names) {
        auto staged = from / name;
        auto target = to / name;
        struct stat info {};
        if (::lstat(staged.c_str(), &info) != 0) return fail(AppError::io_errno(errno));
        if (S_ISDIR(info.st_mode)) {
            if (::mkdir(target.c_str(), 0777) != 0 && !(errno == EEXIST && is_folder(target))) {
                if (!is_clash(errno)) return fail(AppError::io_errno(errno));
                log().warn("同步导入：{} 已不是文件夹，其中的文件未放入", core::path_text(target));
                continue;
            }
            TRY(place_files(staged, target, rule));
            continue;
        }
        int placed = rule == FolderRule::KeepLocal ? ::link(staged.c_str(), target.c_str())
                                                    : ::rename(staged.c_str(), target.c_str());
        if (placed == 0 || (rule == FolderRule::KeepLocal && errno == EEXIST)) continue;
        if (!is_clash(errno)) return fail(AppError::io_errno(errno));
        log().warn("同步导入：{} 与本地已有的文件夹冲突，未放入", core::path_text(target));
    }
    return {};
}

Unit swap_folder(const fs::path& staging, const fs::path& dir, const StagedFolder& folder) {
    auto staged = staging / folder.name;
    auto live = dir / folder.name;
    if (file_id(live) == FileId{static_cast<dev_t>(folder.device), static_cast<ino_t>(folder.inode)}) return {};
    if (!present(staged)) {
        log().error("同步导入：暂存的 {} 不见了，本地的保持不变", folder.name);
        return {};
    }
    if (present(live)) {
        if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, live.c_str(), RENAME_EXCHANGE) == 0) return {};
        // File systems without the exchange: the old folder steps aside, then the new one comes.
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return fail(AppError::io_errno(errno));
        auto aside = staging / (folder.name + ".replaced");
        if (::rename(live.c_str(), aside.c_str()) != 0) return fail(AppError::io_errno(errno));
    }
    if (::rename(staged.c_str(), live.c_str()) != 0) return fail(AppError::io_errno(errno));
    return {};
}

bool is_asset_folder(std::string_view name) { return std::ranges::find(kAssetFolders, name) != std::end(kAssetFolders); }

}  // namespace

void remove_database_files(const fs::path& path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) remove_quietly(fs::path(path.native() + suffix));
}

std::string install_plan_text(const InstallPlan& plan) {
    core::Json folders = core::Json::array();
    for (const auto& folder : plan.folders)
        folders.push_back({{"name", folder.name},
                           {"rule", rule_text(folder.rule)},
                           {"device", folder.device},
                           {"inode", folder.inode}});
    core::Json text = {
        {"staging", plan.staging}, {"database", plan.database}, {"settings", plan.settings}, {"folders", folders}};
    return text.dump();
}

Result<InstallPlan> parse_install_plan(std::string_view text) {
    try {
        auto json = core::Json::parse(text);
        InstallPlan plan;
        plan.staging = json.at("staging").get<std::string>();
        plan.database = json.at("database").get<bool>();
        plan.settings = json.at("settings").get<bool>();
        // The journal only ever names a staging folder of the data folder and the three asset folders.
        if (!plan.staging.starts_with(kStagingPrefix) || plan.staging.find('/') != std::string::npos)
            return fail(AppError::json(fmt::format("staging folder {}", plan.staging)));
        for (const auto& item : json.at("folders")) {
            StagedFolder folder;
            folder.name = item.at("name").get<std::string>();
            if (!is_asset_folder(folder.name)) return fail(AppError::json(fmt::format("folder {}", folder.name)));
            auto rule = item.at("rule").get<std::string>();
            folder.rule = rule == "swap" ? FolderRule::Swap : rule == "keep-local" ? FolderRule::KeepLocal : FolderRule::Replace;
            folder.device = item.at("device").get<std::uint64_t>();
            folder.inode = item.at("inode").get<std::uint64_t>();
            plan.folders.push_back(std::move(folder));
        }
        return plan;
    } catch (const core::Json::exception& error) {
        return fail(AppError::json(error.what()));
    }
}

Unit commit_install(const fs::path& data_dir, const InstallPlan& plan) {
    // Everything staged reaches the disk before the journal that points at it.
    core::UniqueFd dir(::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid() || ::syncfs(dir.get()) != 0) return fail(AppError::io_errno(errno));
    return core::write_file_atomically(data_dir / kImportJournalName, install_plan_text(plan), 0600);
}

Unit install_staged(const fs::path& data_dir, const InstallPlan& plan) {
    auto staging = data_dir / plan.staging;
    if (plan.database) TRY(install_database(data_dir, staging / kDatabaseName));
    if (plan.settings && present(staging / kSettingsName)) {
        if (::rename((staging / kSettingsName).c_str(), (data_dir / kSettingsName).c_str()) != 0)
            return fail(AppError::io_errno(errno));
    }
    for (const auto& folder : plan.folders) {
        if (folder.rule == FolderRule::Swap) {
            TRY(swap_folder(staging, data_dir, folder));
            continue;
        }
        auto staged = staging / folder.name;
        if (!present(staged)) continue;
        auto live = data_dir / folder.name;
        if (::mkdir(live.c_str(), 0777) != 0 && !(errno == EEXIST && is_folder(live)))
            return fail(AppError::io_errno(errno));
        TRY(place_files(staged, live, folder.rule));
    }
    flush_folder(data_dir);
    remove_quietly(staging);
    if (::unlink((data_dir / kImportJournalName).c_str()) != 0 && errno != ENOENT) return fail(AppError::io_errno(errno));
    flush_folder(data_dir);
    return {};
}

bool recover_interrupted_sync(const fs::path& data_dir) {
    bool recovered = false;
    std::optional<std::string> journal_staging;
    auto journal = data_dir / kImportJournalName;
    if (present(journal)) {
        auto text = core::read_file_bytes(journal);
        auto plan = text ? parse_install_plan(*text) : Result<InstallPlan>(fail(text.error()));
        if (!plan) {
            // Written whole or not at all, so it cannot be cut; one that does not read was never ours.
            log().error("[sync] 同步导入日志无法读取，已忽略: {}", plan.error().display());
            remove_quietly(journal);
        } else {
            log().warn("[sync] 上次同步导入在放入文件时中断，现在继续完成");
            if (auto installed = install_staged(data_dir, *plan); installed) {
                log().info("[sync] 上次中断的同步导入已完成");
                recovered = true;
            } else {
                log().error("[sync] 无法完成上次中断的同步导入，下次启动时再试: {}", installed.error().display());
                journal_staging = plan->staging;
            }
        }
    }

    std::error_code error;
    for (const auto& entry : fs::directory_iterator(data_dir, error)) {
        std::string name = entry.path().filename().native();
        bool leftover = (name.starts_with(kStagingPrefix) && name != journal_staging) || name.starts_with(kSnapshotFilePrefix) ||
                        name.starts_with(kOldIncomingDatabaseName);
        if (leftover) remove_quietly(entry.path());
    }

    // No library is started empty while a copy of one is at hand.
    auto live = data_dir / kDatabaseName;
    if (!present(live)) {
        std::vector<std::string> candidates;
        if (present(data_dir / kPreviousDatabaseFileName)) candidates.emplace_back(kPreviousDatabaseFileName);
        auto older = older_copies(data_dir);
        for (auto it = older.rbegin(); it != older.rend(); ++it) candidates.push_back(it->name);
        for (const auto& name : candidates) {
            // A log without its database belongs to none that exists any more.
            remove_database_files(live);
            if (auto copied = core::copy_file_atomically(data_dir / name, live, 0600); !copied) {
                log().error("[sync] app.db 不存在，从 {} 恢复失败: {}", name, copied.error().display());
                continue;
            }
            log().warn("[sync] app.db 不存在，已从 {} 恢复", name);
            break;
        }
    }
    return recovered;
}

}  // namespace cairnote::services
