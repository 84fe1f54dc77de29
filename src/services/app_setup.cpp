#include "services/app_setup.hpp"

#include "core/files.hpp"
#include "core/logging.hpp"
#include "core/paths.hpp"
#include "core/unicode.hpp"
#include "database/open.hpp"
#include "database/search_index.hpp"
#include "services/sync.hpp"

namespace cairnote::services {

namespace fs = std::filesystem;

namespace {

spdlog::logger& log() { return core::logger(kAppLogTarget); }

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

Result<std::filesystem::path> created(const std::filesystem::path& path) {
    TRY(core::create_dir_all(path));
    return path;
}

}  // namespace

std::optional<std::string> find_markdown_argument(std::span<const std::string> args) {
    for (std::size_t i = 1; i < args.size(); ++i) {
        const auto& arg = args[i];
        if (arg.starts_with("-")) continue;
        auto lower = core::to_lower(arg);
        if (ends_with(lower, ".md") || ends_with(lower, ".markdown")) return arg;
    }
    return std::nullopt;
}

Result<std::shared_ptr<AppState>> prepare_app_state(const std::filesystem::path& data_dir,
                                                    std::span<const std::string> args) {
    if (TRY(core::create_private_dir(data_dir)))
        log().warn("数据目录对其他用户可读，已改为仅本人可访问 (0700): {}", core::path_text(data_dir));
    // A sync import cut off while putting its files in place is carried through (or undone)
    // before the library is opened; a missing "app.db" starts a new library.
    bool sync_recovered = recover_interrupted_sync(data_dir);
    // SQLite gives the journal files the database file's mode, so a private "app.db" made before
    // the first open keeps its "-wal" and "-shm" private too; older files are narrowed here.
    // A file that cannot be narrowed (or an "app.db" that cannot be made) is left to the open
    // below, which reports what is wrong with it; the private folder still shields it.
    const auto database = core::database_path(data_dir);
    for (const char* suffix : {"", "-wal", "-shm"}) {
        auto file = fs::path(database.native() + suffix);
        if (auto narrowed = core::make_file_private(file, *suffix == '\0'); !narrowed)
            log().warn("无法将 {} 设为仅本人可读写: {}", core::path_text(file.filename()), narrowed.error().display());
    }
    std::string db_path = core::lossy_utf8(database.native());
    auto db = TRY(database::open_app_database(db_path));
    log().info("数据库初始化完成: {}", db_path);

    auto images = TRY(created(core::images_path(data_dir)));
    log().info("图片存储目录: {}", core::lossy_utf8(images.native()));
    auto pdfs = TRY(created(core::pdfs_path(data_dir)));
    log().info("PDF 存储目录: {}", core::lossy_utf8(pdfs.native()));
    auto sources = TRY(created(core::sources_path(data_dir)));
    log().info("源文件存储目录: {}", core::lossy_utf8(sources.native()));

    auto state = std::make_shared<AppState>(data_dir, std::move(db));
    if (auto index = database::NoteSearchIndex::open(data_dir / database::kSearchIndexFileName, db_path, state->db))
        state->search_index = std::move(*index);
    else
        log().warn("搜索索引不可用，搜索将逐条查找: {}", index.error().display());
    if (auto path = find_markdown_argument(args)) {
        log().info("[launch] 启动参数带入 md: {}", *path);
        *TRY(state->pending_open_md.lock()) = std::move(*path);
    }
    if (sync_recovered) on_library_replaced(*state);
    return state;
}

}  // namespace cairnote::services
