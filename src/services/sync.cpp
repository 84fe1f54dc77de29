#include "services/sync.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <ctime>
#include <mutex>
#include <thread>

#include <unistd.h>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/files.hpp"
#include "core/logging.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/unicode.hpp"
#include "database/open.hpp"
#include "database/schema.hpp"
#include "services/search.hpp"
#include "services/sync_history.hpp"
#include "services/sync_staging.hpp"
#include "services/webdav_password.hpp"

namespace cairnote::services {

namespace fs = std::filesystem;
using model::ImportMode;
using model::SyncManifest;
using model::SyncScope;
using model::SyncStats;

namespace {

constexpr std::string_view kManifestName = "manifest.json";
// How long replacing the database waits for the connections that read it beside the shared one
// (a chat question's note retrieval, the search index) to finish what they read.
constexpr auto kReaderWait = std::chrono::seconds(15);

spdlog::logger& log() { return core::logger(kSyncLogTarget); }

Result<std::uint64_t> count_rows(AppState& state, std::string_view sql) {
    auto db = TRY(state.lock_db());
    return static_cast<std::uint64_t>(TRY(db->query_row(sql, core::read_i64)));
}

// --- the packaged copy of the database ------------------------------------------------------

// The exported copy keeps what belongs to this machine at home: API keys are blanked (with secure
// deletion, so the bytes are overwritten, not merely unlinked from the page), and a run that has
// not ended (this export's own, or one cut off by a kill) does not travel to show as running
// forever elsewhere. The copy is left with a rollback journal: the file alone is the database.
Unit scrub_packaged_database(const fs::path& snapshot) {
    auto db = TRY(core::Db::open(snapshot, {.create = false}));
    TRY(db.query_row("PRAGMA journal_mode = DELETE", [](const core::Row& row) { return row.text(0); }));
    TRY(db.execute_batch("PRAGMA secure_delete = ON"));
    auto transaction = TRY(core::Transaction::begin(db));
    TRY(db.execute("UPDATE ai_models SET api_key = '' WHERE api_key IS NOT NULL AND api_key != ''"));
    TRY(db.execute("DELETE FROM sync_history WHERE finished_at IS NULL"));
    return transaction.commit();
}

// --- phase two: this machine's rows, then the swap --------------------------------------------------

// A database exported on another machine brings passwords sealed under that machine's key; they
// can never be opened here, so they go. Nothing here fails the import.
void remove_undecryptable_passwords(core::Db& db) {
    auto rows = db.query_all("SELECT key, value FROM app_config WHERE key GLOB 'sync.webdav_pw_enc.*'",
                             model::app_config_from_row);
    if (!rows) {
        log().warn("清理失效密码：查询失败 {}", rows.error().display());
        return;
    }
    auto label = password_key_label(db);
    std::size_t removed = 0;
    for (const auto& row : *rows) {
        if (label && decrypt_secret(row.value, *label)) continue;
        auto deleted = db.execute("DELETE FROM app_config WHERE key = ?1", row.key);
        if (deleted) ++removed;
        else log().warn("清理失效密码：删除 {} 失败 {}", row.key, deleted.error().display());
    }
    if (removed > 0) log().info("同步后已清理 {} 个失效的 WebDAV 密码条目（换设备导致）", removed);
}

struct ModelKey {
    std::int64_t id = 0;
    std::string provider;
    std::string service;  // the address as service_address reads it
    std::string model_id;
    std::string api_key;
};

// An address as the service behind it reads it: without blanks around it or slashes at its end,
// its scheme and host in lower case ("HTTPS://Api.Example.com/v1/" is "https://api.example.com/v1").
std::string service_address(std::string_view url) {
    std::string address(core::without_trailing_slashes(core::trim_ascii(url)));
    auto scheme = address.find("://");
    if (scheme == std::string::npos) return address;
    auto host_end = std::min(address.find('/', scheme + 3), address.size());
    return core::ascii_lower(std::string_view(address).substr(0, host_end)) + address.substr(host_end);
}

// The key this machine holds for a model of the package. The same model across the two databases
// is the row of the same id while it still talks to the same service (same provider, same
// address): a package this machine pushed and pulls back, or a model both machines took from one
// package. Rows are numbered by each machine on its own, so failing that, the model of the same
// model id at that service, then any model there: a key belongs to the service's account more than
// to one model. A key never goes to a model of another service, whatever its id or name: the
// package's addresses come from elsewhere, and a key sent to one of them would be given away.
const ModelKey* key_for(const std::vector<ModelKey>& keys, const ModelKey& model) {
    const ModelKey* best = nullptr;
    int best_rank = 0;
    for (const auto& key : keys) {
        if (key.provider != model.provider || key.service != model.service) continue;
        int rank = key.id == model.id ? 3 : key.model_id == model.model_id ? 2 : 1;
        if (rank > best_rank) best = &key, best_rank = rank;
    }
    return best;
}

Result<std::vector<ModelKey>> read_models(core::Db& db, std::string_view sql) {
    return db.query_all(sql, [](const core::Row& row) -> Result<ModelKey> {
        return ModelKey{TRY(row.i64(0)), TRY(row.text(1)), service_address(TRY(row.text(2))), TRY(row.text(3)),
                        TRY(row.opt_text(4)).value_or("")};
    });
}

// What stays this machine's own when a package's database replaces the library's: the "sync."
// settings (where it pushes, as whom, how often, its sealed passwords and the label of their key)
// exactly as this machine has them, none of the package's (a package from another machine would
// otherwise bring its address, user name and automatic push to one that had none), and the API
// keys of its AI models. Then the passwords no key of this machine opens are removed, and runs
// the package records as unfinished (a package of an older version carries its exporter's open
// row) go, since nothing here will ever finish them.
Unit adopt_local_rows(core::Db& live, const fs::path& staged_database) {
    auto settings = TRY(live.query_all(
        "SELECT key, value, created_at, updated_at FROM app_config WHERE key GLOB 'sync.*'",
        [](const core::Row& row) -> Result<std::array<std::string, 4>> {
            return std::array<std::string, 4>{TRY(row.text(0)), TRY(row.text(1)), TRY(row.text(2)), TRY(row.text(3))};
        }));
    auto keys = TRY(read_models(
        live, "SELECT id, provider, api_url, model_id, api_key FROM ai_models WHERE IFNULL(api_key, '') != ''"));

    auto db = TRY(core::Db::open(staged_database, {.create = false}));
    auto transaction = TRY(core::Transaction::begin(db));
    TRY(db.execute("DELETE FROM app_config WHERE key GLOB 'sync.*'"));
    for (const auto& [key, value, created_at, updated_at] : settings)
        TRY(db.execute("INSERT INTO app_config (key, value, created_at, updated_at) VALUES (?1, ?2, ?3, ?4)", key, value,
                       created_at, updated_at));
    for (const auto& model : TRY(read_models(db, "SELECT id, provider, api_url, model_id, NULL FROM ai_models"))) {
        if (auto* key = key_for(keys, model))
            TRY(db.execute("UPDATE ai_models SET api_key = ?1 WHERE id = ?2", key->api_key, model.id));
    }
    remove_undecryptable_passwords(db);
    TRY(db.execute("DELETE FROM sync_history WHERE finished_at IS NULL"));
    return transaction.commit();
}

// Folds the shared connection's write-ahead log into the file and closes the connection, so that
// "app.db" can be replaced. A connection reading the library beside it keeps the log from being
// folded in until it is done: that is waited for, a while; what still reads then is named.
Unit close_for_replacement(AppState& state, core::Db& live) {
    const auto deadline = std::chrono::steady_clock::now() + kReaderWait;
    bool told = false;
    while (true) {
        auto busy = TRY(live.query_row("PRAGMA wal_checkpoint(TRUNCATE)", [](const core::Row& row) { return row.i64(0); }));
        if (busy == 0) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            if (state.note_readers.count() > 0)
                return fail(AppError::custom("AI 问答正在读取笔记，暂时无法替换数据库，请等回答开始后再试"));
            return fail(AppError::custom("数据库正被其他程序使用，无法替换（app.db 的日志无法并入）"));
        }
        if (!told) log().info("同步导入：等待正在读取笔记的连接读完，再替换数据库");
        told = true;
        // Each check has already waited out the connection's busy time; this only keeps a check
        // that gives up at once from spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    core::Db closing = std::move(live);
    return {};
}

Unit reopen(core::Db& live, const fs::path& path) {
    auto opened = database::open_app_database(path);
    if (!opened) {
        log().error("同步导入后无法打开数据库: {}", opened.error().display());
        return fail(opened.error());
    }
    live = std::move(*opened);
    return {};
}

// Phase two. The database lock is held from the first read of this machine's rows to the
// reopened connection, so no command sees the library half replaced. `in_place`: the package is
// the library now.
Unit install_package(AppState& state, StagedPackage& staged, bool& in_place) {
    const fs::path& dir = state.data_dir;
    auto live_path = db_file_path(dir);
    auto db = TRY(state.lock_db());
    // An earlier installation whose end was left to the next start.
    if (fs::exists(dir / kImportJournalName))
        return fail(AppError::custom("上次同步导入尚未收尾，请重新启动程序后再导入"));
    bool replaces_database = staged.plan().database;
    if (replaces_database) {
        TRY(adopt_local_rows(*db, staged.database()));
        TRY(close_for_replacement(state, *db));
    }
    auto journal = commit_install(dir, staged.plan());
    if (!journal) {
        if (replaces_database) TRY(reopen(*db, live_path));
        return fail(journal.error());
    }
    staged.hand_over();
    auto outcome = install_staged(dir, *journal);
    in_place = outcome.in_place;
    if (!in_place && fs::exists(dir / kImportJournalName)) {
        // Neither library is whole; nothing may write to either until a start has put it right.
        log().error("同步导入失败且未能恢复原样，数据库已关闭，请重新启动程序");
        return fail(AppError::custom(fmt::format("{}；未能恢复原样，请重新启动程序", outcome.result.error().display())));
    }
    if (replaces_database) TRY(reopen(*db, live_path));
    else remove_undecryptable_passwords(*db);
    // In place, with only its end left to the next start: the import took effect.
    return in_place ? Unit{} : outcome.result;
}

Result<core::RunGate::Pass> take_sync_turn(AppState& state) {
    auto pass = state.sync_turn.enter();
    if (pass) return std::move(*pass);
    bool closed = pass.error() == core::RunGate::Refusal::Closed;
    return fail(AppError::custom(std::string(closed ? kSyncClosedText : kSyncBusyText)));
}

// The entry-name prefix of an asset folder: "qv_assets/".
std::string folder_prefix(std::string_view folder) { return fmt::format("{}/", folder); }

// A snapshot name of this run's own.
fs::path new_snapshot_path(const fs::path& dir) {
    static std::atomic<unsigned> counter{0};
    return dir / fmt::format("{}{}-{}-app.db", kSnapshotFilePrefix, ::getpid(), counter++);
}

// Snapshots left by exports that were cut off. Only one export builds at a time, so none of these
// is in use.
void remove_old_snapshots(const fs::path& dir) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dir, error))
        if (entry.path().filename().native().starts_with(kSnapshotFilePrefix)) core::remove_file_quietly(entry.path());
}

}  // namespace

fs::path db_file_path(const fs::path& dir) { return core::database_path(dir); }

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
    auto turn = TRY(take_sync_turn(state));
    const fs::path& dir = state.data_dir;
    auto writer = TRY(PackageWriter::create(std::time(nullptr)));
    SyncStats stats;

    if (scope.notes) {
        remove_old_snapshots(dir);
        auto snapshot = new_snapshot_path(dir);
        auto bytes = [&]() -> Result<std::string> {
            {
                auto db = TRY(state.lock_db());
                TRY(db->execute("VACUUM INTO ?1", snapshot.native()));
            }
            TRY(scrub_packaged_database(snapshot));
            return core::read_file_bytes(snapshot);
        }();
        remove_database_files(snapshot);
        TRY(writer.add(core::kDatabaseFileName, TRY(std::move(bytes))));
        stats.notesCount = TRY(count_rows(state, "SELECT COUNT(*) FROM notes WHERE is_deleted = 0"));
        stats.foldersCount = TRY(count_rows(state, "SELECT COUNT(*) FROM folders"));
        stats.tagsCount = TRY(count_rows(state, "SELECT COUNT(*) FROM tags"));
    }
    if (scope.images) {
        auto added = TRY(add_folder_to_package(writer, dir / core::kAssetsFolderName, folder_prefix(core::kAssetsFolderName)));
        stats.imagesCount = added.files;
        stats.assetsSize += added.bytes;
    }
    if (scope.pdfs) {
        auto added = TRY(add_folder_to_package(writer, core::pdfs_path(dir), folder_prefix(core::kPdfsFolderName)));
        stats.pdfsCount = added.files;
        stats.assetsSize += added.bytes;
    }
    if (scope.sources) {
        auto added = TRY(add_folder_to_package(writer, core::sources_path(dir), folder_prefix(core::kSourcesFolderName)));
        stats.sourcesCount = added.files;
        stats.assetsSize += added.bytes;
    }
    if (scope.settings) {
        auto settings = dir / core::kSettingsFileName;
        std::error_code error;
        if (fs::exists(settings, error)) TRY(writer.add(core::kSettingsFileName, TRY(core::read_file_bytes(settings))));
    }

    SyncManifest manifest{
        .schemaVersion = kSyncPackageVersion,
        .device = device_name(),
        .exportedAt = core::local_time_stamp(),
        .appVersion = std::string(app_version),
        .scope = scope,
        .stats = stats,
    };
    TRY(writer.add(kManifestName, manifest_text(manifest)));
    auto bytes = TRY(std::move(writer).finish());
    return SyncPackage{.bytes = std::move(bytes), .stats = stats};
}

Result<SyncManifest> import_sync_package(AppState& state, std::string_view bytes, ImportMode mode, ImportReport& report) {
    auto turn = TRY(take_sync_turn(state));
    const fs::path& dir = state.data_dir;
    auto reader = PackageReader::open(bytes);
    if (!reader) return fail(AppError::custom(fmt::format("解析 ZIP 失败: {}", reader.error())));
    auto manifest = TRY(parse_manifest(TRY(read_manifest_entry(*reader, "ZIP 缺少 manifest.json，不是合法的同步包"))));
    if (manifest.schemaVersion > kSyncPackageVersion)
        return fail(AppError::custom(fmt::format("同步包版本 {} 高于当前应用支持的 {}, 请升级应用",
                                                 manifest.schemaVersion, kSyncPackageVersion)));

    auto live_schema = [&]() -> Result<SchemaObjects> {
        auto db = TRY(state.lock_db());
        return schema_objects(*db);
    }();
    auto staged = TRY(stage_package(dir, *reader, manifest, mode, TRY(std::move(live_schema))));
    bool in_place = false;
    auto installed = install_package(state, staged, in_place);
    report.database_replaced = in_place && staged.plan().database;
    // Also when the install failed: the connection may have been opened again, on either library.
    on_library_replaced(state);
    TRY(installed);
    return manifest;
}

void on_library_replaced(AppState& state) {
    // The substring index beside "app.db" is derived from the notes: it checks every block again.
    search_library_replaced(state);
}

bool finish_sync_runs(AppState& state, std::chrono::milliseconds limit) { return state.sync_turn.close(limit); }

Result<model::SyncResult> export_sync_to_file(AppState& state, const SyncScope& scope, const fs::path& target) {
    auto run = TRY(begin_sync_history(state, "export"));
    auto outcome = [&]() -> Result<model::SyncResult> {
        auto package = TRY(export_sync_package(state, scope, CAIRNOTE_VERSION));
        TRY(core::write_file_atomically(target, package.bytes));
        return model::SyncResult{.stats = package.stats, .finishedAt = core::local_time_stamp()};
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
