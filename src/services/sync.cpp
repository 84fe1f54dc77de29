#include "services/sync.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/logging.hpp"
#include "core/paths.hpp"
#include "core/unicode.hpp"
#include "database/open.hpp"
#include "database/schema.hpp"
#include "services/search.hpp"
#include "services/sync_history.hpp"
#include "services/webdav_password.hpp"

namespace cairnote::services {

namespace fs = std::filesystem;
using model::ImportMode;
using model::SyncManifest;
using model::SyncScope;
using model::SyncStats;

namespace {

constexpr const char* kStampFormat = "%Y-%m-%dT%H:%M:%S";
constexpr std::string_view kManifestName = "manifest.json";
constexpr std::string_view kDatabaseName = "app.db";
constexpr std::string_view kSettingsName = "settings.json";

spdlog::logger& log() { return core::logger(kSyncLogTarget); }

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// A database file with the journal files SQLite may keep beside it.
void remove_database_files(const fs::path& path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) remove_quietly(fs::path(path.native() + suffix));
}

Result<std::uint64_t> count_rows(AppState& state, std::string_view sql) {
    auto db = TRY(state.lock_db());
    return static_cast<std::uint64_t>(TRY(db->query_row(sql, core::read_i64)));
}

// --- import checks ------------------------------------------------------------------------------

// The names a package may carry. Everything else, and every name that could climb out of its
// folder, refuses the whole package before anything is written.
bool is_allowed_entry_name(std::string_view name) {
    if (name == kDatabaseName || name == kSettingsName || name == kManifestName) return true;
    bool in_asset_folder = name.starts_with("qv_assets/") || name.starts_with("pdfs/") || name.starts_with("sources/");
    if (!in_asset_folder) return false;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string_view::npos) end = name.size();
        if (name.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

bool names_directory(std::string_view name) { return name.ends_with('/') || name.ends_with('\\'); }

// The packaged database, extracted beside the live one and checked; removed when dropped.
class IncomingDatabase {
public:
    explicit IncomingDatabase(fs::path path) : path_(std::move(path)) {}
    IncomingDatabase(IncomingDatabase&& other) noexcept
        : path_(std::exchange(other.path_, {})), page_size_(other.page_size_) {}
    IncomingDatabase(const IncomingDatabase&) = delete;
    IncomingDatabase& operator=(const IncomingDatabase&) = delete;
    ~IncomingDatabase() {
        if (!path_.empty()) remove_database_files(path_);
    }

    const fs::path& path() const { return path_; }
    std::int64_t page_size() const { return page_size_; }
    // After a rename into place there is nothing left to remove.
    void forget() { path_.clear(); }

    // Fails when the file is not a usable database of this program: damaged, not SQLite at all,
    // or of a newer schema. An older schema is migrated here, before it replaces anything.
    Unit check() {
        auto db = TRY(core::Db::open(path_, {.create = false}));
        auto verdict = TRY(db.query_row("PRAGMA quick_check", [](const core::Row& row) { return row.text(0); }));
        if (verdict != "ok") return fail(AppError::database(verdict));
        // A rollback journal keeps the file whole on its own, ready to be renamed into place.
        TRY(db.query_row("PRAGMA journal_mode = DELETE", [](const core::Row& row) { return row.text(0); }));
        TRY(database::run_migrations(db));
        page_size_ = TRY(db.query_row("PRAGMA page_size", core::read_i64));
        return {};
    }

private:
    fs::path path_;
    std::int64_t page_size_ = 0;
};

Unit stream_entry_to_file(EntryReader& entry, const fs::path& target, int flags) {
    TRY(core::check_no_nul(target));
    core::UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666));
    if (!fd.valid()) return fail(AppError::io_errno(errno));
    char buffer[8192];
    while (true) {
        auto count = entry.read(buffer, sizeof buffer);
        if (!count) return fail(AppError::io(count.error()));
        if (*count == 0) break;
        std::string_view rest(buffer, *count);
        while (!rest.empty()) {
            ssize_t written = ::write(fd.get(), rest.data(), rest.size());
            if (written < 0) {
                if (errno == EINTR) continue;
                return fail(AppError::io_errno(errno));
            }
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
    }
    if (fd.close() != 0) return fail(AppError::io_errno(errno));
    return {};
}

AppError entry_failure(const std::string& why) { return AppError::custom(fmt::format("读取 ZIP 条目失败: {}", why)); }

Result<IncomingDatabase> extract_database(const PackageReader& reader, std::uint64_t index, const fs::path& dir) {
    IncomingDatabase incoming(dir / kIncomingDatabaseFileName);
    remove_database_files(incoming.path());
    auto entry = reader.open_entry(index);
    if (!entry) return fail(entry_failure(entry.error()));
    TRY(stream_entry_to_file(*entry, incoming.path(), O_EXCL));
    if (auto checked = incoming.check(); !checked)
        return fail(AppError::custom(fmt::format("同步包中的 app.db 不是可用的数据库: {}", checked.error().message())));
    return incoming;
}

// --- replacing the live database ----------------------------------------------------------------

Result<std::int64_t> page_size_of(core::Db& db) { return db.query_row("PRAGMA page_size", core::read_i64); }

// Copies the incoming pages into the open connection: readers of the shared connection see the
// new database at once and no page of the old one survives in its cache or its WAL.
Unit copy_into_connection(core::Db& live, const fs::path& incoming_path) {
    auto source = TRY(core::Db::open(incoming_path, {.create = false}));
    sqlite3_backup* backup = sqlite3_backup_init(live.handle(), "main", source.handle(), "main");
    if (!backup) return fail(live.last_error());
    int stepped = sqlite3_backup_step(backup, -1);
    int finished = sqlite3_backup_finish(backup);
    if (stepped != SQLITE_DONE) return fail(AppError::database(sqlite3_errstr(stepped)));
    if (finished != SQLITE_OK) return fail(live.last_error());
    TRY(live.query_row("PRAGMA wal_checkpoint(TRUNCATE)", core::read_i64));
    return {};
}

// A WAL database cannot take pages of another size through the backup interface: the file
// itself is swapped while the connection is closed.
Unit swap_database_file(core::Db& live, const fs::path& live_path, IncomingDatabase& incoming,
                        const fs::path& previous) {
    TRY(live.query_row("PRAGMA wal_checkpoint(TRUNCATE)", core::read_i64));
    { core::Db closing = std::move(live); }
    auto reopen = [&]() -> Unit {
        live = TRY(database::open_app_database(live_path));
        return {};
    };
    if (::rename(live_path.c_str(), previous.c_str()) != 0) {
        int error = errno;
        TRY(reopen());
        return fail(AppError::io_errno(error));
    }
    for (const char* suffix : {"-wal", "-shm"}) remove_quietly(fs::path(live_path.native() + suffix));
    if (::rename(incoming.path().c_str(), live_path.c_str()) != 0) {
        int error = errno;
        ::rename(previous.c_str(), live_path.c_str());
        TRY(reopen());
        return fail(AppError::io_errno(error));
    }
    incoming.forget();
    if (auto opened = reopen(); !opened) {
        // Put the previous database back so that the program keeps working on what it had.
        log().error("同步包数据库无法打开，恢复原数据库: {}", opened.error().display());
        remove_database_files(live_path);
        ::rename(previous.c_str(), live_path.c_str());
        TRY(reopen());
        return opened;
    }
    return {};
}

Unit install_database(AppState& state, IncomingDatabase& incoming) {
    auto live_path = db_file_path(state.data_dir);
    auto previous = state.data_dir / kPreviousDatabaseFileName;
    auto db = TRY(state.lock_db());
    remove_database_files(previous);
    if (TRY(page_size_of(*db)) == incoming.page_size()) {
        TRY(db->execute("VACUUM INTO ?1", previous.native()));
        return copy_into_connection(*db, incoming.path());
    }
    return swap_database_file(*db, live_path, incoming, previous);
}

// --- after the files ----------------------------------------------------------------------------

// A database exported on another machine brings passwords sealed under that machine's key; they
// can never be opened here, so they go. Nothing here changes the import's result.
void remove_undecryptable_passwords(const fs::path& db_path) {
    auto db = core::Db::open(db_path, {.create = false});
    if (!db) {
        log().warn("清理失效密码：打开 DB 失败 {}", db.error().display());
        return;
    }
    auto rows = db->query_all("SELECT key, value FROM app_config WHERE key GLOB 'sync.webdav_pw_enc.*'",
                              model::app_config_from_row);
    if (!rows) {
        log().warn("清理失效密码：查询失败 {}", rows.error().display());
        return;
    }
    auto label = password_key_label(*db);
    std::size_t removed = 0;
    for (const auto& row : *rows) {
        if (label && decrypt_secret(row.value, *label)) continue;
        auto deleted = db->execute("DELETE FROM app_config WHERE key = ?1", row.key);
        if (deleted) ++removed;
        else log().warn("清理失效密码：删除 {} 失败 {}", row.key, deleted.error().display());
    }
    if (removed > 0) log().info("同步后已清理 {} 个失效的 WebDAV 密码条目（换设备导致）", removed);
}

}  // namespace

fs::path db_file_path(const fs::path& dir) { return dir / kDatabaseName; }

namespace {
std::mutex device_name_mutex;
std::optional<std::string> device_name_override;
}  // namespace

void override_device_name(std::optional<std::string> name) {
    std::lock_guard lock(device_name_mutex);
    device_name_override = std::move(name);
}

std::string device_name() {
    {
        std::lock_guard lock(device_name_mutex);
        if (device_name_override) return *device_name_override;
    }
    std::array<char, 256> name{};
    if (::gethostname(name.data(), name.size() - 1) != 0) return "unknown";
    return core::lossy_utf8(name.data());
}

Result<SyncManifest> parse_manifest(std::string_view text) {
    core::Json value;
    try {
        value = core::Json::parse(text);
    } catch (const core::Json::exception& error) {
        return fail(AppError::json(error.what()));
    }
    auto manifest = model::read_sync_manifest(value);
    if (!manifest) return fail(AppError::json(manifest.error()));
    return std::move(*manifest);
}

std::string manifest_text(const SyncManifest& manifest) {
    return model::to_json(manifest).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<FolderTotals> add_folder_to_package(PackageWriter& writer, const fs::path& folder, std::string_view prefix) {
    FolderTotals totals;
    std::error_code error;
    if (!fs::exists(folder, error)) return totals;
    Unit failure;
    core::walk_regular_files(folder, [&](const core::WalkedFile& file) {
        if (!failure) return;
        auto relative = file.path.lexically_relative(folder);
        if (relative.empty() || *relative.begin() == "..") {
            failure = fail(AppError::custom(fmt::format("路径拼接失败: {} is not below {}", core::path_text(file.path),
                                                        core::path_text(folder))));
            return;
        }
        std::string name = fmt::format("{}{}", prefix, core::path_text(relative));
        std::replace(name.begin(), name.end(), '\\', '/');
        auto bytes = core::read_file_bytes(file.path);
        if (!bytes) {
            failure = fail(bytes.error());
            return;
        }
        std::uint64_t size = bytes->size();
        if (auto added = writer.add(name, std::move(*bytes)); !added) {
            failure = added;
            return;
        }
        totals.files += 1;
        totals.bytes += size;
    });
    TRY(failure);
    return totals;
}

Result<SyncPackage> export_sync_package(AppState& state, const SyncScope& scope, std::string_view app_version) {
    const fs::path& dir = state.data_dir;
    auto writer = TRY(PackageWriter::create(std::time(nullptr)));
    SyncStats stats;

    if (scope.notes) {
        auto snapshot = dir / kSnapshotFileName;
        remove_quietly(snapshot);  // left by an export that was interrupted
        {
            auto db = TRY(state.lock_db());
            TRY(db->execute("VACUUM INTO ?1", snapshot.native()));
        }
        auto bytes = core::read_file_bytes(snapshot);
        remove_quietly(snapshot);
        TRY(writer.add(kDatabaseName, TRY(std::move(bytes))));
        stats.notesCount = TRY(count_rows(state, "SELECT COUNT(*) FROM notes WHERE is_deleted = 0"));
        stats.foldersCount = TRY(count_rows(state, "SELECT COUNT(*) FROM folders"));
        stats.tagsCount = TRY(count_rows(state, "SELECT COUNT(*) FROM tags"));
    }
    if (scope.images) {
        auto added = TRY(add_folder_to_package(writer, dir / "qv_assets", "qv_assets/"));
        stats.imagesCount = added.files;
        stats.assetsSize += added.bytes;
    }
    if (scope.pdfs) {
        auto added = TRY(add_folder_to_package(writer, core::pdfs_path(dir), "pdfs/"));
        stats.pdfsCount = added.files;
        stats.assetsSize += added.bytes;
    }
    if (scope.sources) {
        auto added = TRY(add_folder_to_package(writer, core::sources_path(dir), "sources/"));
        stats.sourcesCount = added.files;
        stats.assetsSize += added.bytes;
    }
    if (scope.settings) {
        auto settings = dir / kSettingsName;
        std::error_code error;
        if (fs::exists(settings, error)) TRY(writer.add(kSettingsName, TRY(core::read_file_bytes(settings))));
    }

    SyncManifest manifest{
        .schemaVersion = kSyncPackageVersion,
        .device = device_name(),
        .exportedAt = core::local_time_text(kStampFormat),
        .appVersion = std::string(app_version),
        .scope = scope,
        .stats = stats,
    };
    TRY(writer.add(kManifestName, manifest_text(manifest)));
    auto bytes = TRY(std::move(writer).finish());
    return SyncPackage{.bytes = std::move(bytes), .stats = stats};
}

Result<SyncManifest> import_sync_package(AppState& state, std::string_view bytes, ImportMode mode, ImportReport& report) {
    const fs::path& dir = state.data_dir;
    auto reader = PackageReader::open(bytes);
    if (!reader) return fail(AppError::custom(fmt::format("解析 ZIP 失败: {}", reader.error())));

    auto missing_manifest = [] { return fail(AppError::custom("ZIP 缺少 manifest.json，不是合法的同步包")); };
    auto manifest_index = reader->find(std::string(kManifestName));
    if (!manifest_index) return missing_manifest();
    auto manifest_entry = reader->open_entry(*manifest_index);
    if (!manifest_entry) return missing_manifest();
    auto manifest_bytes = manifest_entry->read_all();
    if (!manifest_bytes) return fail(AppError::io(manifest_bytes.error()));
    auto manifest = TRY(parse_manifest(*manifest_bytes));
    if (manifest.schemaVersion > kSyncPackageVersion)
        return fail(AppError::custom(fmt::format("同步包版本 {} 高于当前应用支持的 {}, 请升级应用",
                                                 manifest.schemaVersion, kSyncPackageVersion)));

    // Every name is checked before anything is cleared or written.
    std::vector<std::string> names;
    std::optional<std::uint64_t> database_index;
    for (std::uint64_t i = 0; i < reader->entry_count(); ++i) {
        auto name = reader->name(i);
        bool second_database = name == kDatabaseName && database_index;
        if (!is_allowed_entry_name(name) || second_database)
            return fail(AppError::custom(fmt::format("同步包含有不允许的条目: {}", name)));
        if (name == kDatabaseName) database_index = i;
        names.push_back(std::move(name));
    }
    std::optional<IncomingDatabase> incoming;
    if (database_index) incoming.emplace(TRY(extract_database(*reader, *database_index, dir)));

    if (mode == ImportMode::Overwrite) {
        const std::pair<bool, const char*> folders[] = {
            {manifest.scope.images, "qv_assets"}, {manifest.scope.pdfs, "pdfs"}, {manifest.scope.sources, "sources"}};
        for (const auto& [selected, folder] : folders) {
            if (!selected) continue;
            std::error_code ignored;
            fs::remove_all(dir / folder, ignored);
            TRY(core::create_dir_all(dir / folder));
        }
    }

    for (std::uint64_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        if (name == kManifestName) continue;
        if (name == kDatabaseName) {
            TRY(install_database(state, *incoming));
            report.database_replaced = true;
            search_library_replaced(state);
            continue;
        }
        auto entry = reader->open_entry(i);
        if (!entry) return fail(entry_failure(entry.error()));
        fs::path target = dir / name;
        if (names_directory(name)) {
            TRY(core::create_dir_all(target));
            continue;
        }
        TRY(core::create_dir_all(target.parent_path()));
        if (name == kSettingsName) {
            auto content = entry->read_all();
            if (!content) return fail(AppError::io(content.error()));
            TRY(core::write_file_atomically(target, *content));
            continue;
        }
        std::error_code error;
        if (mode == ImportMode::Merge && fs::exists(target, error)) continue;  // local assets win in a merge
        TRY(stream_entry_to_file(*entry, target, O_TRUNC));
    }

    remove_undecryptable_passwords(db_file_path(dir));
    return manifest;
}

Result<model::SyncResult> export_sync_to_file(AppState& state, const SyncScope& scope, const fs::path& target) {
    auto run = TRY(begin_sync_history(state, "export"));
    auto outcome = [&]() -> Result<model::SyncResult> {
        auto package = TRY(export_sync_package(state, scope, CAIRNOTE_VERSION));
        TRY(core::write_file_atomically(target, package.bytes));
        return model::SyncResult{.stats = package.stats, .finishedAt = core::local_time_text(kStampFormat)};
    }();
    finish_export_history(state, run, outcome);
    return outcome;
}

Result<SyncManifest> import_sync_from_file(AppState& state, const fs::path& source, ImportMode mode) {
    auto run = TRY(begin_sync_history(state, "import"));
    ImportReport report;
    auto outcome = [&]() -> Result<SyncManifest> {
        auto bytes = TRY(core::read_file_bytes(source));
        return import_sync_package(state, bytes, mode, report);
    }();
    finish_import_history(state, run, outcome, report.database_replaced);
    return outcome;
}

void reload_sync_scheduler(AppState& state) { state.sync_reload->notify_one(); }

}  // namespace cairnote::services
