/*
 * Checks a sync package read through PackageReader and unpacks it into a new staging folder inside
 * the data folder, giving a StagedPackage whose InstallPlan says what is to be put in place.
 * stage_package checks everything before it writes anything: every entry name (classify),
 * duplicates, files and folders sharing a name, clashes with the library's own files, and free
 * space. Only then does it make the staging folder and the asset folders it needs, and unpack each
 * entry. The packaged database is opened defensively, checked for integrity, compared with the
 * schema this program's migrations make, and migrated. On any failure the StagedPackage is
 * destroyed and removes its folder.
 */
#include "services/sync_staging.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "database/schema.hpp"

namespace cairnote::services {

namespace fs = std::filesystem;
using model::ImportMode;

namespace {

constexpr std::string_view kManifestName = "manifest.json";
// rule_for indexes {images, pdfs, sources} by position in this array, so index 0 must be the image
// folder, 1 the pdf folder and 2 the source folder.
constexpr auto& kAssetFolders = core::kAssetFolderNames;
constexpr std::size_t kUnpackBuffer = 64 * 1024;

// Set only through override_free_space; the mutex lets one thread change it while another stages.
std::mutex free_space_mutex;
std::optional<std::uint64_t> free_space_override;

enum class EntryKind { Manifest, Database, Settings, Directory, File };

struct PlannedEntry {
    std::uint64_t index = 0;
    std::string name;  // as the archive has it
    EntryKind kind = EntryKind::File;
    std::size_t folder = 0;        // of kAssetFolders, for a directory or a file
    std::string relative;          // below the data folder: "qv_assets/images/1/a.png"
    std::uint64_t size = 0;        // as the archive states it
    bool staged = true;            // false: read to check it, not kept (a merge keeps the library's file)
};

AppError not_allowed(std::string_view name) {
    return AppError::custom(fmt::format("同步包含有不允许的条目: {}", name));
}

AppError clashes_with_library(std::string_view name) {
    return AppError::custom(fmt::format("同步包中的 {} 与本地已有的同名文件或文件夹冲突", name));
}

// For example, 1 572 864 bytes prints as "1.5 MB".
std::string megabytes(std::uint64_t bytes) { return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1048576.0); }

// The entry's kind and its path, or a refusal. Asset entries lie below one of the three folders,
// every segment a real name: no empty segment (a doubled or leading slash), no ".", no "..".
// A name ending in "/" or a backslash is a directory.
Result<PlannedEntry> classify(std::uint64_t index, std::string name) {
    PlannedEntry entry{.index = index, .name = name};
    // The three top-level names match only exactly. "qv_assets/app.db" is an asset file, and any
    // other path ending in app.db is checked as an asset path.
    if (name == kManifestName || name == core::kDatabaseFileName || name == core::kSettingsFileName) {
        entry.kind = name == kManifestName ? EntryKind::Manifest
                     : name == core::kDatabaseFileName ? EntryKind::Database
                                              : EntryKind::Settings;
        entry.relative = name;
        return entry;
    }
    std::string_view path = name;
    // Only a trailing backslash marks a folder. A backslash anywhere else is no separator and
    // stays part of its segment.
    bool directory = path.ends_with('/') || path.ends_with('\\');
    if (directory) path.remove_suffix(1);
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    // The split always yields at least one segment, so front() below is valid. An empty name gives
    // one empty segment, which names no asset folder.
    while (true) {
        std::size_t end = path.find('/', start);
        segments.push_back(path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    auto folder = std::ranges::find(kAssetFolders, segments.front());
    // Traced: "qv_assets/images/1/a.png" is a File of folder 0. "pdfs/" is a Directory with one
    // segment. "pdfs" without a slash is a file with no name below its folder and is refused.
    // "/pdfs/a" starts with an empty segment, which is no asset folder.
    if (folder == std::end(kAssetFolders) || (!directory && segments.size() < 2)) return fail(not_allowed(name));
    for (auto segment : segments)
        if (segment.empty() || segment == "." || segment == "..") return fail(not_allowed(name));
    entry.kind = directory ? EntryKind::Directory : EntryKind::File;
    entry.folder = static_cast<std::size_t>(folder - std::begin(kAssetFolders));
    entry.relative = std::string(path);
    return entry;
}

// Every folder above a path below the data folder: "qv_assets", "qv_assets/images", ...
std::vector<std::string> ancestors_of(std::string_view relative) {
    // "qv_assets/images/1/a.png" gives "qv_assets", "qv_assets/images" and "qv_assets/images/1"; a
    // name without a slash gives nothing.
    std::vector<std::string> out;
    for (std::size_t slash = relative.find('/'); slash != std::string_view::npos; slash = relative.find('/', slash + 1))
        out.emplace_back(relative.substr(0, slash));
    return out;
}

FolderRule rule_for(std::size_t folder, const model::SyncScope& scope, ImportMode mode) {
    // A merge keeps local files in every folder, whatever the scope. An overwrite swaps whole the
    // folders its scope names; the others take the package's files one by one.
    if (mode == ImportMode::Merge) return FolderRule::KeepLocal;
    const bool cleared[] = {scope.images, scope.pdfs, scope.sources};
    return cleared[folder] ? FolderRule::Swap : FolderRule::Replace;
}

// lstat's view: a directory, something else, or nothing.
enum class Found { Nothing, Directory, Other };
// Any failure of stat, not only a missing path, reads as Nothing. With follow set, a symbolic link
// to a folder counts as a folder.
Found look(const fs::path& path, bool follow) {
    struct stat info {};
    int status = follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    if (status != 0) return Found::Nothing;
    return S_ISDIR(info.st_mode) ? Found::Directory : Found::Other;
}

// Reads one entry to its end, writing it to `target` when one is given. The entry may yield no
// more than it states: a package that lies about its sizes is stopped there, not when the disk
// is full.
Unit unpack(const PackageReader& reader, const PlannedEntry& entry, const std::optional<fs::path>& target) {
    auto file = reader.open_entry(entry.index);
    if (!file) return fail(AppError::custom(fmt::format("读取 ZIP 条目失败: {}", file.error())));
    // Stays -1 when the entry is only read to check it.
    core::UniqueFd fd(-1);
    if (target) {
        import_step(fmt::format("write {}", entry.name));
        // With O_EXCL, a file already at the target makes the open fail instead of being
        // overwritten. The mode is cut by the umask.
        fd = core::UniqueFd(::open(target->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!fd.valid()) return fail(AppError::io_errno(errno));
    }
    std::vector<char> buffer(kUnpackBuffer);
    std::uint64_t total = 0;
    while (true) {
        auto count = file->read(buffer.data(), buffer.size());
        if (!count) return fail(AppError::io(count.error()));
        if (*count == 0) break;
        total += *count;
        // The running total is compared after every read, so an entry that yields more than stated
        // is stopped within one 64 KiB buffer of its stated size.
        if (total > entry.size)
            return fail(AppError::custom(
                fmt::format("同步包条目 {} 解压后超过它标明的大小（{} 字节）", entry.name, entry.size)));
        // Without a target the data is still read to the end, so entries that are not kept get the
        // size check too.
        if (!target) continue;
        std::string_view rest(buffer.data(), *count);
        // A write may take only part of the buffer or be interrupted; EINTR is retried and the
        // rest written in a loop.
        while (!rest.empty()) {
            ssize_t written = ::write(fd.get(), rest.data(), rest.size());
            if (written < 0) {
                if (errno == EINTR) continue;
                return fail(AppError::io_errno(errno));
            }
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
    }
    // close's result is checked because a write error can be reported only when the file is
    // closed.
    if (target && fd.close() != 0) return fail(AppError::io_errno(errno));
    return {};
}

// --- the packaged database ---------------------------------------------------------------------

// The schema this program's migrations make for a version, built once per version.
Result<SchemaObjects> reference_schema(std::int32_t version) {
    // The lock covers lookup and build together. A failed build is not stored, so the next call
    // tries again; callers get a copy of the list.
    static std::mutex mutex;
    static std::map<std::int32_t, SchemaObjects> built;
    std::lock_guard lock(mutex);
    if (auto found = built.find(version); found != built.end()) return found->second;
    // Built in memory, so making a reference leaves no file behind.
    auto db = TRY(core::Db::open(":memory:"));
    TRY(database::create_reference_schema(db, version));
    auto objects = TRY(schema_objects(db));
    built.emplace(version, objects);
    return objects;
}

Unit require_schema(const SchemaObjects& objects, std::int32_t version, const SchemaObjects& live_schema) {
    auto expected = TRY(reference_schema(version));
    // An exact match with the reference passes at once. At the current version, a match with the
    // running library's own schema passes as well.
    if (objects == expected || (version == database::SCHEMA_VERSION && objects == live_schema)) return {};
    // binary_search needs both lists sorted in the order SchemaObject compares by. The first
    // object the package has beyond the reference is named, then the first one it lacks.
    for (const auto& object : objects)
        if (!std::ranges::binary_search(expected, object))
            return fail(AppError::custom(
                fmt::format("同步包中的 app.db 含有本版本没有的结构: {} {}", object.type, object.name)));
    for (const auto& object : expected)
        if (!std::ranges::binary_search(objects, object))
            return fail(AppError::custom(
                fmt::format("同步包中的 app.db 缺少本版本的结构: {} {}", object.type, object.name)));
    return {};
}

// What SQLite advises for a database file from elsewhere: no writes to its own schema or shadow
// tables by ordinary statements, no functions with side effects called from its schema, every
// cell's size checked, no memory mapping.
Unit open_as_untrusted(core::Db& db) {
    // Set before the first statement runs on the file, so nothing in its schema runs under the
    // looser defaults.
    sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db.handle(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    return db.execute_batch("PRAGMA cell_size_check = ON; PRAGMA mmap_size = 0;");
}

}  // namespace

Result<SchemaObjects> schema_objects(core::Db& db) {
    // SQLite stores no SQL for automatic indexes, so IFNULL turns that NULL into "" and it
    // compares like any text.
    return db.query_all("SELECT type, name, tbl_name, IFNULL(sql, '') FROM sqlite_schema ORDER BY type, name, tbl_name, sql",
                        [](const core::Row& row) -> Result<SchemaObject> {
                            return SchemaObject{.type = TRY(row.text(0)),
                                                .name = TRY(row.text(1)),
                                                .table = TRY(row.text(2)),
                                                .sql = TRY(row.text(3))};
                        });
}

void override_free_space(std::optional<std::uint64_t> bytes) {
    std::lock_guard lock(free_space_mutex);
    free_space_override = bytes;
}

Result<std::uint64_t> free_space_of(const fs::path& folder) {
    {
        std::lock_guard lock(free_space_mutex);
        if (free_space_override) return *free_space_override;
    }
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return fail(AppError::io_errno(errno));
    // For example, 1 000 000 available blocks of 4096 bytes give 4 096 000 000 bytes. f_bavail
    // counts only blocks an unprivileged process may use.
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

Result<std::string> read_manifest_entry(const PackageReader& reader, std::string_view missing_text) {
    auto missing = [&] { return fail(AppError::custom(std::string(missing_text))); };
    auto too_large = [] {
        return fail(AppError::custom(fmt::format("manifest.json 大于 {} 字节，不是合法的同步包", kManifestSizeLimit)));
    };
    auto index = reader.find(std::string(kManifestName));
    if (!index) return missing();
    // The stated size is checked first, at no cost. If no size can be read, this check is skipped
    // and the reading loop limits the text instead.
    if (auto size = reader.size(*index); size && *size > kManifestSizeLimit) return too_large();
    auto entry = reader.open_entry(*index);
    // An entry that cannot be opened is reported with the caller's missing text.
    if (!entry) return missing();
    std::string text;
    char buffer[8192];
    while (true) {
        auto count = entry->read(buffer, sizeof buffer);
        if (!count) return fail(AppError::io(count.error()));
        if (*count == 0) return text;
        // Checked before appending, so the text never grows past kManifestSizeLimit.
        if (text.size() + *count > kManifestSizeLimit) return too_large();
        text.append(buffer, *count);
    }
}

StagedPackage::~StagedPackage() {
    // A handed-over package's folder is kept for the installation; an empty staging name means
    // there is no folder. Removal errors are ignored.
    if (handed_over_ || plan_.staging.empty()) return;
    std::error_code ignored;
    fs::remove_all(folder(), ignored);
}

Unit check_incoming_database(const fs::path& path, const SchemaObjects& live_schema) {
    auto unusable = [](const AppError& error) {
        return fail(AppError::custom(fmt::format("同步包中的 app.db 不是可用的数据库: {}", error.message())));
    };
    // create is false, so a missing file is an error and no empty database is made.
    auto db = core::Db::open(path, {.create = false});
    if (!db) return unusable(db.error());
    if (auto opened = open_as_untrusted(*db); !opened) return unusable(opened.error());

    auto verdict = db->query_all("PRAGMA integrity_check", [](const core::Row& row) { return row.text(0); });
    if (!verdict) return unusable(verdict.error());
    // Anything other than exactly one "ok" line fails. Only the first three problems are reported,
    // joined with "; ".
    if (*verdict != std::vector<std::string>{"ok"}) {
        verdict->resize(std::min<std::size_t>(verdict->size(), 3));
        std::string problems;
        for (const auto& line : *verdict) problems += (problems.empty() ? "" : "; ") + line;
        return unusable(AppError::database(problems));
    }

    auto version = database::read_user_version(*db);
    if (!version) return unusable(version.error());
    // A version out of range is refused by the migration below, before any step runs.
    if (*version >= 0 && *version <= database::SCHEMA_VERSION)
        TRY(require_schema(TRY(schema_objects(*db)), *version, live_schema));

    // A rollback journal keeps the file whole on its own, ready to be renamed into place.
    auto journal = db->query_row("PRAGMA journal_mode = DELETE", [](const core::Row& row) { return row.text(0); });
    if (!journal) return unusable(journal.error());
    // The schema is now exactly one this program made, whose triggers write the full-text index
    // (a virtual table SQLite lets a trigger use only from a trusted schema) as the migrations run.
    sqlite3_db_config(db->handle(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 1, nullptr);
    if (auto migrated = database::run_migrations(*db); !migrated) return unusable(migrated.error());
    // After migrating, the schema must match the current version.
    return require_schema(TRY(schema_objects(*db)), database::SCHEMA_VERSION, live_schema);
}

Result<StagedPackage> stage_package(const fs::path& data_dir, const PackageReader& reader,
                                    const model::SyncManifest& manifest, ImportMode mode,
                                    const SchemaObjects& live_schema) {
    // Every name first: the layout, duplicates, and a file and a folder of one name.
    std::vector<PlannedEntry> entries;
    std::set<std::string> files;
    std::set<std::string> folders;
    for (std::uint64_t i = 0; i < reader.entry_count(); ++i) {
        auto entry = TRY(classify(i, reader.name(i)));
        auto size = reader.size(i);
        if (!size) return fail(AppError::custom(fmt::format("同步包条目 {} 没有标明大小", entry.name)));
        entry.size = *size;
        // Every ancestor of an entry counts as a folder. So a file "pdfs/a" and a file "pdfs/a/b"
        // clash below even without a "pdfs/a/" entry.
        for (auto& folder : ancestors_of(entry.relative)) folders.insert(std::move(folder));
        if (entry.kind == EntryKind::Directory) folders.insert(entry.relative);
        else if (!files.insert(entry.relative).second)
            return fail(AppError::custom(fmt::format("同步包含有重复的条目: {}", entry.name)));
        entries.push_back(std::move(entry));
    }
    for (const auto& file : files)
        if (folders.contains(file))
            return fail(AppError::custom(fmt::format("同步包中的 {} 既是文件又是文件夹", file)));

    // Folders that are not replaced whole take the package's files one by one: nothing may stand
    // where a folder or a file of the package goes.
    std::uint64_t needed = 0;
    std::set<std::string> checked_folders;
    for (auto& entry : entries) {
        // Each entry adds kEntryOverheadBytes, the manifest and entries not kept included.
        needed += kEntryOverheadBytes;
        if (entry.kind == EntryKind::Manifest) continue;
        if (entry.kind == EntryKind::Directory || entry.kind == EntryKind::File) {
            auto rule = rule_for(entry.folder, manifest.scope, mode);
            // Swap folders replace the library's folder whole, so whatever stands inside it does
            // not matter.
            if (rule != FolderRule::Swap) {
                for (const auto& folder : ancestors_of(entry.relative)) {
                    if (!checked_folders.insert(folder).second) continue;
                    // Each ancestor is looked up once per run, following links. A file, or a link
                    // to one, where the package needs a folder is a clash.
                    if (look(data_dir / folder, true) == Found::Other) return fail(clashes_with_library(entry.name));
                }
                // A folder entry follows links and a file entry does not, so a symbolic link where
                // a file goes counts as Other.
                auto found = look(data_dir / entry.relative, entry.kind == EntryKind::Directory);
                bool wants_folder = entry.kind == EntryKind::Directory;
                if ((found == Found::Directory && !wants_folder) || (found == Found::Other && wants_folder))
                    return fail(clashes_with_library(entry.name));
                // In a merge the library's file at that path wins. The entry is still read for its
                // size check but not written and not counted below. Under Replace, an existing
                // file is staged and later replaced.
                if (rule == FolderRule::KeepLocal && found == Found::Other) entry.staged = false;
            }
        }
        if (entry.staged) needed += entry.size;
    }
    auto free = TRY(free_space_of(data_dir));
    // needed > free is tested first, so free - needed cannot wrap around.
    if (needed > free || free - needed < kFreeSpaceMargin)
        return fail(AppError::custom(fmt::format("同步包解压后需要 {}，数据目录所在的磁盘只有 {} 可用（另需留出 {}）",
                                                 megabytes(needed), megabytes(free), megabytes(kFreeSpaceMargin))));

    // The staging folder, a name of this run's own.
    static std::atomic<unsigned> counter{0};
    std::string staging_name;
    while (true) {
        // The name joins the process id and a counter shared by every call in this process. If a
        // leftover folder already has the name (EEXIST), the next number is tried.
        staging_name = fmt::format("{}{}-{}", kStagingPrefix, ::getpid(), counter++);
        import_step(fmt::format("make folder {}", staging_name));
        if (::mkdir((data_dir / staging_name).c_str(), 0700) == 0) break;
        if (errno != EEXIST) return fail(AppError::io_errno(errno));
    }
    // Made right after the mkdir, so any early return below destroys it and removes the folder.
    StagedPackage staged(data_dir, InstallPlan{.staging = staging_name});
    auto staging = staged.folder();

    InstallPlan& plan = staged.plan();
    for (std::size_t i = 0; i < std::size(kAssetFolders); ++i) {
        auto rule = rule_for(i, manifest.scope, mode);
        // A Swap folder is made even when the package has no entries for it, so an empty staged
        // folder takes the library's place. Other folders are made only when some kept entry goes
        // into them.
        bool used = rule == FolderRule::Swap || std::ranges::any_of(entries, [&](const PlannedEntry& e) {
                        return (e.kind == EntryKind::File || e.kind == EntryKind::Directory) && e.folder == i && e.staged;
                    });
        if (!used) continue;
        auto folder = staging / kAssetFolders[i];
        import_step(fmt::format("make folder {}/{}", staging_name, kAssetFolders[i]));
        if (::mkdir(folder.c_str(), 0777) != 0) return fail(AppError::io_errno(errno));
        struct stat info {};
        // The staged folder's device and inode go into the plan with its rule.
        if (::stat(folder.c_str(), &info) != 0) return fail(AppError::io_errno(errno));
        plan.folders.push_back(StagedFolder{.name = std::string(kAssetFolders[i]),
                                            .rule = rule,
                                            .device = static_cast<std::uint64_t>(info.st_dev),
                                            .inode = static_cast<std::uint64_t>(info.st_ino)});
    }

    // Entries are written in archive order; the database is checked right after it is unpacked,
    // before any later entry is written.
    for (const auto& entry : entries) {
        switch (entry.kind) {
        case EntryKind::Manifest: break;  // read whole already
        case EntryKind::Database:
            TRY(unpack(reader, entry, staged.database()));
            import_step("check app.db");
            TRY(check_incoming_database(staged.database(), live_schema));
            plan.database = true;
            break;
        case EntryKind::Settings:
            TRY(unpack(reader, entry, staging / core::kSettingsFileName));
            plan.settings = true;
            break;
        case EntryKind::Directory:
            // A folder entry is still read through, so its stated size is checked as well.
            TRY(unpack(reader, entry, std::nullopt));
            import_step(fmt::format("make folder {}", entry.name));
            TRY(core::create_dir_all(staging / entry.relative));
            break;
        case EntryKind::File:
            if (!entry.staged) {
                TRY(unpack(reader, entry, std::nullopt));
                break;
            }
            // Parent folders are made first because the archive need not list folder entries.
            TRY(core::create_dir_all((staging / entry.relative).parent_path()));
            TRY(unpack(reader, entry, staging / entry.relative));
            break;
        }
    }
    return staged;
}

}  // namespace cairnote::services
