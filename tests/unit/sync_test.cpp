#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <regex>

#include <sys/wait.h>

#include <fmt/format.h>

#include "core/files.hpp"
#include "database/open.hpp"
#include "services/sync.hpp"
#include "services/sync_archive.hpp"
#include "services/sync_history.hpp"
#include "support/lib/command_harness.hpp"
#include "support/lib/test_support.hpp"

namespace cairnote {
namespace {

namespace fs = std::filesystem;
using core::Json;
using testing::CommandHarness;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

struct CommandOutput {
    int status = -1;
    std::string text;
};

// Runs a shell command of the test's own making (paths of temporary folders, single-quoted).
CommandOutput run_tool(const std::string& command) {
    CommandOutput out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.text.append(buffer, count);
    int status = ::pclose(pipe);
    out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::int64_t count(AppState& state, const std::string& sql) {
    auto db = testing::expect_ok(state.lock_db());
    return testing::expect_ok(db->query_row(sql, core::read_i64));
}

std::string single_text(AppState& state, const std::string& sql) {
    auto db = testing::expect_ok(state.lock_db());
    return testing::expect_ok(db->query_row(sql, [](const core::Row& row) { return row.text(0); }));
}

Json all_scope() {
    return {{"notes", true}, {"images", true}, {"pdfs", true}, {"sources", true}, {"settings", true}};
}

// A package written entry by entry, for the shapes the export never makes.
std::string craft_package(const std::vector<std::pair<std::string, std::string>>& entries) {
    auto writer = testing::expect_ok(services::PackageWriter::create(std::time(nullptr)));
    for (const auto& [name, bytes] : entries) testing::expect_ok(writer.add(name, bytes));
    return testing::expect_ok(std::move(writer).finish());
}

std::string crafted_manifest(std::uint32_t version, model::SyncScope scope) {
    return services::manifest_text({.schemaVersion = version,
                                    .device = "elsewhere",
                                    .exportedAt = "2026-01-02T03:04:05",
                                    .appVersion = "1.0.0",
                                    .scope = scope,
                                    .stats = {.notesCount = 7}});
}

class SyncTest : public ::testing::Test {
protected:
    TempDir config;
    TempDir files;
    TempDir dir_a;
    TempDir dir_b;
    std::unique_ptr<CommandHarness> a;
    std::unique_ptr<CommandHarness> b;

    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        a = std::make_unique<CommandHarness>(dir_a.path());
        b = std::make_unique<CommandHarness>(dir_b.path());
    }

    static std::int64_t create_note(CommandHarness& h, const std::string& title, Json folder = nullptr) {
        return h.value("create_note", {{"input", {{"title", title}, {"content", "正文 " + title}, {"folder_id", folder}}}})
            .at("id")
            .get<std::int64_t>();
    }
    static std::vector<std::string> note_titles(CommandHarness& h) {
        std::vector<std::string> titles;
        auto page = h.value("list_notes", {{"query", {{"page_size", 100}}}});
        for (const auto& note : page.at("items"))
            titles.push_back(note.at("title").get<std::string>());
        std::sort(titles.begin(), titles.end());
        return titles;
    }
    commands::Reply export_to(CommandHarness& h, const fs::path& target, Json scope = all_scope()) {
        return h.call("sync_export_to_file", {{"scope", scope}, {"targetPath", target.string()}});
    }
    commands::Reply import_into(CommandHarness& h, const fs::path& source, const char* mode) {
        return h.call("sync_import_from_file", {{"sourcePath", source.string()}, {"mode", mode}});
    }
    // A library with notes in and out of the trash, a folder, a tag, assets and settings.
    void fill_library_a() {
        auto folder = a->value("create_folder", {{"name", "工作"}, {"parentId", nullptr}});
        (void)folder;
        auto folder_id = count(*a->state, "SELECT id FROM folders");
        create_note(*a, "甲", folder_id);
        create_note(*a, "乙");
        auto trashed = create_note(*a, "丙");
        a->value("delete_note", {{"id", trashed}});
        a->value("create_tag", {{"name", "标签"}, {"color", nullptr}});
        write_file(dir_a / "qv_assets/images/12/a.png", "png bytes");
        fs::create_directories(dir_a / "qv_assets/images/empty/deeper");
        write_file(dir_a / "pdfs/1.pdf", "%PDF-1.4 tiny");
        write_file(dir_a / "sources/1.docx", "docx bytes!");
        write_file(dir_a / "settings.json", R"({"lightTheme":"paper"})");
    }
};

TEST_F(SyncTest, ExportWritesThePackageFormat) {
    fill_library_a();
    auto target = files / "package.zip";
    auto before = std::time(nullptr);
    auto reply = export_to(*a, target);
    ASSERT_TRUE(reply.has_value()) << reply.error();
    auto result = Json::parse(reply->dump());
    const std::string stats_text =
        R"({"notesCount":2,"foldersCount":1,"tagsCount":1,"imagesCount":1,"pdfsCount":1,"sourcesCount":1,"assetsSize":33})";
    EXPECT_EQ(reply->at("stats").dump(), stats_text);
    EXPECT_TRUE(std::regex_match(result.at("finishedAt").get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")));
    EXPECT_FALSE(fs::exists(dir_a / ".sync-tmp-app.db"));

    // Entry order, method, mode and time as Info-ZIP reads them.
    EXPECT_EQ(run_tool("unzip -tq " + quoted(target)).status, 0);
    auto names = lines_of(run_tool("zipinfo -1 " + quoted(target)).text);
    EXPECT_EQ(names, (std::vector<std::string>{"app.db", "qv_assets/images/12/a.png", "pdfs/1.pdf", "sources/1.docx",
                                               "settings.json", "manifest.json"}));
    auto listing = lines_of(run_tool("zipinfo -T " + quoted(target)).text);
    std::regex entry_line(R"(^-rw-r--r--\s+\S+\s+unx\s+\d+\s+\S+\s+defN\s+(\d{8})\.(\d{6})\s+(\S+)$)");
    std::size_t checked = 0;
    for (const auto& line : listing) {
        std::smatch match;
        if (!std::regex_match(line, match, entry_line)) continue;
        ++checked;
        // MS-DOS time in UTC, two-second steps, taken when the export started.
        std::tm parts{};
        ASSERT_TRUE(strptime((match[1].str() + match[2].str()).c_str(), "%Y%m%d%H%M%S", &parts)) << line;
        auto stamped = timegm(&parts);
        EXPECT_LE(stamped, std::time(nullptr)) << line;
        EXPECT_GE(stamped, before - 2) << line;
        EXPECT_EQ(parts.tm_sec % 2, 0) << line;
    }
    EXPECT_EQ(checked, names.size()) << run_tool("zipinfo -T " + quoted(target)).text;

    // The manifest: two-space pretty JSON, keys in order, no final newline.
    auto manifest = run_tool("unzip -p " + quoted(target) + " manifest.json").text;
    std::smatch stamp;
    ASSERT_TRUE(std::regex_search(manifest, stamp, std::regex(R"re("exportedAt": "([^"]+)")re")));
    EXPECT_EQ(manifest, fmt::format(R"({{
  "schemaVersion": 1,
  "device": {},
  "exportedAt": "{}",
  "appVersion": "{}",
  "scope": {{
    "notes": true,
    "images": true,
    "pdfs": true,
    "sources": true,
    "settings": true
  }},
  "stats": {{
    "notesCount": 2,
    "foldersCount": 1,
    "tagsCount": 1,
    "imagesCount": 1,
    "pdfsCount": 1,
    "sourcesCount": 1,
    "assetsSize": 33
  }}
}})",
                                    Json(services::device_name()).dump(), stamp[1].str(), CAIRNOTE_VERSION));
    EXPECT_EQ(run_tool("unzip -p " + quoted(target) + " settings.json").text, R"({"lightTheme":"paper"})");

    // The packaged database holds this export's own row, still open.
    ASSERT_EQ(run_tool("unzip -p " + quoted(target) + " app.db > " + quoted(files / "packaged.db")).status, 0);
    auto packaged = run_tool("sqlite3 " + quoted(files / "packaged.db") +
                             " \"SELECT direction, finished_at IS NULL, success, stats_json FROM sync_history; "
                             "SELECT COUNT(*) FROM notes; PRAGMA integrity_check;\"");
    EXPECT_EQ(packaged.text, "export|1|0|{}\n3\nok\n");

    // The live history row is closed with the statistics.
    auto history = a->value("sync_list_history");
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].at("direction"), "export");
    EXPECT_EQ(history[0].at("success"), true);
    EXPECT_EQ(history[0].at("error"), nullptr);
    EXPECT_EQ(history[0].at("statsJson"), stats_text);
    EXPECT_TRUE(history[0].at("finishedAt").is_string());
}

// Entries are deflated on several threads while later ones are still being added: every entry
// must come back byte for byte, under its own name and in the order it was added.
TEST_F(SyncTest, PackageWriterKeepsEveryEntryInOrder) {
    std::mt19937_64 random(7);
    auto noise = [&](std::size_t size) {
        std::string bytes(size, '\0');
        for (auto& byte : bytes) byte = static_cast<char>(random());
        return bytes;
    };
    std::vector<std::pair<std::string, std::string>> entries{
        {"empty", ""},
        {"one", "a"},
        {"text", std::string(200'000, 'x') + "尾"},
        {"noise", noise(3 * 1024 * 1024 + 17)},
    };
    for (int i = 0; i < 40; ++i) entries.emplace_back(fmt::format("qv_assets/images/{}.png", i), noise(i * 997));

    auto target = files / "crafted.zip";
    write_file(target, craft_package(entries));
    EXPECT_EQ(run_tool("unzip -tq " + quoted(target)).status, 0);
    std::size_t deflated = 0;
    for (const auto& line : lines_of(run_tool("zipinfo -T " + quoted(target)).text))
        deflated += line.find(" defN ") != std::string::npos;
    EXPECT_EQ(deflated, entries.size());

    auto bytes = read_file(target);
    auto reader = services::PackageReader::open(bytes);
    ASSERT_TRUE(reader) << reader.error();
    ASSERT_EQ(reader->entry_count(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(reader->name(i), entries[i].first);
        auto entry = reader->open_entry(i);
        ASSERT_TRUE(entry) << entry.error();
        auto content = entry->read_all();
        ASSERT_TRUE(content) << content.error();
        EXPECT_TRUE(*content == entries[i].second) << entries[i].first;
    }
}

TEST_F(SyncTest, ExportScopes) {
    write_file(dir_a / "qv_assets/images/3/b.png", "12345");
    write_file(dir_a / "settings.json", std::string(1000, 'x'));
    struct Case {
        const char* name;
        Json scope;
        std::vector<std::string> entries;
        const char* stats;
    } cases[] = {
        {"nothing", Json::array({false, false, false, false, false}), {"manifest.json"},
         R"({"notesCount":0,"foldersCount":0,"tagsCount":0,"imagesCount":0,"pdfsCount":0,"sourcesCount":0,"assetsSize":0})"},
        {"images and settings", {{"notes", false}, {"images", true}, {"pdfs", true}, {"sources", false}, {"settings", true}},
         {"qv_assets/images/3/b.png", "settings.json", "manifest.json"},
         R"({"notesCount":0,"foldersCount":0,"tagsCount":0,"imagesCount":1,"pdfsCount":0,"sourcesCount":0,"assetsSize":5})"},
        {"notes only", {{"notes", true}, {"images", false}, {"pdfs", false}, {"sources", false}, {"settings", false}, {"x", 1}},
         {"app.db", "manifest.json"},
         R"({"notesCount":0,"foldersCount":0,"tagsCount":0,"imagesCount":0,"pdfsCount":0,"sourcesCount":0,"assetsSize":0})"},
    };
    for (const auto& c : cases) {
        // A snapshot left by an interrupted export must not stop the next one.
        write_file(dir_a / ".sync-tmp-app.db", "left over");
        auto target = files / (std::string(c.name) + ".zip");
        auto reply = export_to(*a, target, c.scope);
        ASSERT_TRUE(reply.has_value()) << c.name << ": " << reply.error();
        EXPECT_EQ(reply->at("stats").dump(), c.stats) << c.name;
        EXPECT_EQ(lines_of(run_tool("zipinfo -1 " + quoted(target)).text), c.entries) << c.name;
        auto manifest = Json::parse(run_tool("unzip -p " + quoted(target) + " manifest.json").text);
        EXPECT_EQ(manifest.at("scope"), Json::parse(model::to_json(*model::deserialize_sync_scope(c.scope)).dump()))
            << c.name;
        // Without the database no snapshot is made, so the leftover is not even looked at.
        EXPECT_EQ(fs::exists(dir_a / ".sync-tmp-app.db"), !model::deserialize_sync_scope(c.scope)->notes) << c.name;
    }
    // Settings asked for but absent: no entry, and the scope still says so.
    fs::remove(dir_a / "settings.json");
    auto target = files / "no-settings.zip";
    ASSERT_TRUE(export_to(*a, target).has_value());
    auto names = lines_of(run_tool("zipinfo -1 " + quoted(target)).text);
    EXPECT_EQ(std::count(names.begin(), names.end(), "settings.json"), 0);
    EXPECT_EQ(Json::parse(run_tool("unzip -p " + quoted(target) + " manifest.json").text).at("scope").at("settings"), true);
}

TEST_F(SyncTest, ExportArgumentsAndFailures) {
    struct Case {
        const char* name;
        Json scope;
        const char* error;
    } cases[] = {
        {"missing flag", {{"notes", true}, {"images", true}, {"pdfs", true}, {"sources", true}},
         "invalid args `scope` for command `sync_export_to_file`: missing field `settings`"},
        {"not a boolean", {{"notes", 1}, {"images", true}, {"pdfs", true}, {"sources", true}, {"settings", true}},
         "invalid args `scope` for command `sync_export_to_file`: invalid type: integer `1`, expected a boolean"},
        {"short array", Json::array({true, true}),
         "invalid args `scope` for command `sync_export_to_file`: invalid length 2, expected struct SyncScope with 5 elements"},
    };
    for (const auto& c : cases) EXPECT_EQ(export_to(*a, files / "x.zip", c.scope).error(), c.error) << c.name;
    EXPECT_EQ(a->value("sync_list_history").size(), 0u);  // arguments are read before a run opens

    // A target folder that does not exist fails the run, and the history keeps the text.
    auto reply = export_to(*a, files / "missing" / "x.zip");
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), "IO 错误: " + os_error_text(ENOENT));
    auto history = a->value("sync_list_history");
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].at("success"), false);
    EXPECT_EQ(history[0].at("error"), reply.error());
    EXPECT_EQ(history[0].at("statsJson"), "{}");
}

TEST_F(SyncTest, ExportFromAFolderWithAQuoteInItsName) {
    TempDir parent;
    CommandHarness quoted_library(parent / "it's here");
    create_note(quoted_library, "引号");
    auto target = files / "quote.zip";
    ASSERT_TRUE(export_to(quoted_library, target).has_value());
    ASSERT_TRUE(import_into(*b, target, "merge").has_value());
    EXPECT_EQ(note_titles(*b), std::vector<std::string>{"引号"});
}

TEST_F(SyncTest, MergeRoundTripKeepsLocalAssetsAndSwapsTheDatabase) {
    fill_library_a();
    auto target = files / "a.zip";
    ASSERT_TRUE(export_to(*a, target).has_value());

    // B has its own notes, a different file at a path the package also carries, one of its own.
    create_note(*b, "B 的笔记");
    write_file(dir_b / "qv_assets/images/12/a.png", "local version");
    write_file(dir_b / "qv_assets/images/99/own.png", "own");
    write_file(dir_b / "settings.json", R"({"lightTheme":"night"})");
    std::vector<std::string> titles_before = note_titles(*b);

    auto reply = import_into(*b, target, "merge");
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(reply->at("schemaVersion"), 1);
    EXPECT_EQ(reply->at("stats").at("notesCount"), 2);

    // The running connection reads the imported database at once and stays sound.
    EXPECT_EQ(note_titles(*b), (std::vector<std::string>{"乙", "甲"}));
    EXPECT_EQ(single_text(*b->state, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(read_file(dir_b / "qv_assets/images/12/a.png"), "local version");
    EXPECT_EQ(read_file(dir_b / "qv_assets/images/99/own.png"), "own");
    EXPECT_EQ(read_file(dir_b / "pdfs/1.pdf"), "%PDF-1.4 tiny");
    EXPECT_EQ(read_file(dir_b / "sources/1.docx"), "docx bytes!");
    EXPECT_EQ(read_file(dir_b / "settings.json"), R"({"lightTheme":"paper"})");
    EXPECT_FALSE(fs::exists(dir_b / ".sync-import-app.db"));

    // The previous database is kept beside the new one.
    auto previous = run_tool("sqlite3 " + quoted(dir_b / "app.db.before-sync") + " \"SELECT title FROM notes\"");
    EXPECT_EQ(previous.text, "B 的笔记\n");

    // Writes after the import land in the file, where another connection sees them: nothing of
    // the old database lingers in the WAL.
    create_note(*b, "之后");
    auto outside = run_tool("sqlite3 " + quoted(dir_b / "app.db") +
                            " \"SELECT title FROM notes WHERE is_deleted = 0 ORDER BY title; PRAGMA integrity_check\"");
    EXPECT_EQ(outside.text, "之后\n乙\n甲\nok\n");

    // The import's own run is recorded in the new database, beside the exporter's open row.
    auto history = b->value("sync_list_history");
    ASSERT_EQ(history.size(), 2u);
    std::vector<std::string> directions{history[0].at("direction"), history[1].at("direction")};
    std::sort(directions.begin(), directions.end());
    EXPECT_EQ(directions, (std::vector<std::string>{"export", "import"}));
    for (const auto& row : history) {
        if (row.at("direction") != "import") {
            EXPECT_EQ(row.at("finishedAt"), nullptr);
            continue;
        }
        EXPECT_EQ(row.at("success"), true);
        EXPECT_EQ(row.at("statsJson"), reply->at("stats").dump());
    }
}

TEST_F(SyncTest, OverwriteClearsOnlyTheFoldersTheManifestNames) {
    write_file(dir_b / "qv_assets/images/5/old.png", "old");
    write_file(dir_b / "pdfs/7.pdf", "local pdf");
    write_file(dir_b / "pdfs/8.pdf", "kept pdf");
    write_file(dir_b / "sources/3.doc", "local source");
    create_note(*b, "保留");
    // images on but no image entries; pdfs off but an entry for it; sources on with a directory entry.
    auto package = craft_package({
        {"pdfs/7.pdf", "package pdf"},
        {"sources/new/", ""},
        {"manifest.json", crafted_manifest(1, {.notes = false, .images = true, .pdfs = false, .sources = true})},
    });
    write_file(files / "p.zip", package);
    auto reply = import_into(*b, files / "p.zip", "overwrite");
    ASSERT_TRUE(reply.has_value()) << reply.error();
    // The answer is the manifest exactly as read, in its key order.
    EXPECT_EQ(Json::parse(reply->dump()),
              Json::parse(crafted_manifest(1, {.notes = false, .images = true, .pdfs = false, .sources = true})));
    EXPECT_TRUE(reply->dump().starts_with(R"({"schemaVersion":1,"device":"elsewhere","exportedAt":"2026-01-02T03:04:05")"));
    EXPECT_TRUE(fs::is_directory(dir_b / "qv_assets"));
    EXPECT_TRUE(fs::is_empty(dir_b / "qv_assets"));
    EXPECT_EQ(read_file(dir_b / "pdfs/7.pdf"), "package pdf");
    EXPECT_EQ(read_file(dir_b / "pdfs/8.pdf"), "kept pdf");
    EXPECT_FALSE(fs::exists(dir_b / "sources/3.doc"));
    EXPECT_TRUE(fs::is_directory(dir_b / "sources/new"));
    // No database in the package: the local one stays, and the run is updated in place.
    EXPECT_EQ(note_titles(*b), std::vector<std::string>{"保留"});
    EXPECT_FALSE(fs::exists(dir_b / "app.db.before-sync"));
    auto history = b->value("sync_list_history");
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].at("success"), true);
    EXPECT_EQ(history[0].at("statsJson"),
              R"({"notesCount":7,"foldersCount":0,"tagsCount":0,"imagesCount":0,"pdfsCount":0,"sourcesCount":0,"assetsSize":0})");
}

TEST_F(SyncTest, OverwriteRoundTripReplacesAssets) {
    fill_library_a();
    auto target = files / "a.zip";
    ASSERT_TRUE(export_to(*a, target).has_value());
    write_file(dir_b / "qv_assets/images/12/a.png", "local version");
    write_file(dir_b / "qv_assets/images/99/own.png", "own");
    ASSERT_TRUE(import_into(*b, target, "overwrite").has_value());
    EXPECT_EQ(read_file(dir_b / "qv_assets/images/12/a.png"), "png bytes");
    EXPECT_FALSE(fs::exists(dir_b / "qv_assets/images/99"));
    EXPECT_EQ(note_titles(*b), (std::vector<std::string>{"乙", "甲"}));
    EXPECT_EQ(single_text(*b->state, "PRAGMA integrity_check"), "ok");
    // Importing the same package twice is as good as once.
    ASSERT_TRUE(import_into(*b, target, "overwrite").has_value());
    EXPECT_EQ(note_titles(*b), (std::vector<std::string>{"乙", "甲"}));
}

TEST_F(SyncTest, DatabaseOfAnotherPageSizeIsSwappedUnderTheConnection) {
    TempDir big_pages;
    {
        auto db = testing::expect_ok(core::Db::open(big_pages / "app.db"));
        testing::expect_ok(db.execute_batch("PRAGMA page_size = 8192; CREATE TABLE t(x); DROP TABLE t;"));
    }
    CommandHarness c(big_pages.path());
    ASSERT_EQ(count(*c.state, "PRAGMA page_size"), 8192);
    create_note(c, "大页");
    auto target = files / "c.zip";
    ASSERT_TRUE(export_to(c, target).has_value());

    create_note(*a, "小页");
    ASSERT_EQ(count(*a->state, "PRAGMA page_size"), 4096);
    auto reply = import_into(*a, target, "merge");
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(count(*a->state, "PRAGMA page_size"), 8192);
    EXPECT_EQ(note_titles(*a), std::vector<std::string>{"大页"});
    EXPECT_EQ(single_text(*a->state, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(single_text(*a->state, "PRAGMA integrity_check"), "ok");
    create_note(*a, "之后");
    EXPECT_EQ(run_tool("sqlite3 " + quoted(dir_a / "app.db") + " \"SELECT COUNT(*) FROM notes\"").text, "2\n");
    EXPECT_EQ(run_tool("sqlite3 " + quoted(dir_a / "app.db.before-sync") + " \"SELECT title FROM notes\"").text,
              "小页\n");
    EXPECT_EQ(a->value("sync_list_history").size(), 2u);
}

TEST_F(SyncTest, FailureAfterTheDatabaseWasReplacedIsRecordedInTheNewOne) {
    create_note(*a, "来自甲");
    auto exported = files / "a.zip";
    ASSERT_TRUE(export_to(*a, exported, Json::array({true, false, false, false, false})).has_value());
    auto database = run_tool("unzip -p " + quoted(exported) + " app.db").text;
    // The file entry meets a local folder of the same name once the database is already in.
    auto package = craft_package({{"app.db", database},
                                  {"pdfs/blocker", "x"},
                                  {"manifest.json", crafted_manifest(1, {.notes = true})}});
    write_file(files / "p.zip", package);
    fs::create_directories(dir_b / "pdfs/blocker");
    auto reply = import_into(*b, files / "p.zip", "overwrite");
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), "IO 错误: " + os_error_text(EISDIR));
    EXPECT_EQ(note_titles(*b), std::vector<std::string>{"来自甲"});
    EXPECT_EQ(single_text(*b->state, "SELECT group_concat(direction || ' ' || success || ' ' || IFNULL(error, '-'), '; ') "
                                     "FROM (SELECT * FROM sync_history ORDER BY id)"),
              "export 0 -; import 0 " + reply.error());
}

TEST_F(SyncTest, RefusedPackagesChangeNothing) {
    const model::SyncScope everything{.notes = true, .images = true, .pdfs = true, .sources = true, .settings = true};
    std::string good_manifest = crafted_manifest(1, everything);
    auto without = [&](const char* key) {
        auto value = Json::parse(good_manifest);
        value.erase(key);
        return value.dump();
    };
    struct Case {
        const char* name;
        std::string package;
        std::string error;
    } cases[] = {
        {"not a zip", "this is no archive", "解析 ZIP 失败: Not a zip archive"},
        {"no manifest", craft_package({{"qv_assets/images/1/x.png", "x"}}), "ZIP 缺少 manifest.json，不是合法的同步包"},
        {"newer format", craft_package({{"qv_assets/images/1/x.png", "x"}, {"manifest.json", crafted_manifest(2, everything)}}),
         "同步包版本 2 高于当前应用支持的 1, 请升级应用"},
        {"manifest without stats", craft_package({{"manifest.json", without("stats")}}),
         "JSON 解析错误: missing field `stats`"},
        {"climbs out", craft_package({{"qv_assets/images/1/x.png", "x"}, {"../escaped-by-sync-test", "x"}, {"manifest.json", good_manifest}}),
         "同步包含有不允许的条目: ../escaped-by-sync-test"},
        {"climbs out inside", craft_package({{"pdfs/a/../../../escaped-by-sync-test", "x"}, {"manifest.json", good_manifest}}),
         "同步包含有不允许的条目: pdfs/a/../../../escaped-by-sync-test"},
        {"absolute", craft_package({{"/abs", "x"}, {"manifest.json", good_manifest}}), "同步包含有不允许的条目: /abs"},
        {"journal of the database", craft_package({{"app.db-wal", "x"}, {"manifest.json", good_manifest}}),
         "同步包含有不允许的条目: app.db-wal"},
        {"not a database", craft_package({{"app.db", std::string(8192, 'z')}, {"qv_assets/images/1/x.png", "x"}, {"manifest.json", good_manifest}}),
         "同步包中的 app.db 不是可用的数据库: file is not a database"},
    };
    create_note(*b, "本地");
    write_file(dir_b / "qv_assets/images/5/local.png", "local");
    write_file(dir_b / "settings.json", "{}");
    int runs = 0;
    for (const auto& c : cases) {
        auto path = files / "crafted.zip";
        write_file(path, c.package);
        auto reply = import_into(*b, path, "overwrite");
        ASSERT_FALSE(reply.has_value()) << c.name;
        EXPECT_EQ(reply.error(), c.error) << c.name;
        ++runs;
        EXPECT_EQ(note_titles(*b), std::vector<std::string>{"本地"}) << c.name;
        EXPECT_EQ(read_file(dir_b / "qv_assets/images/5/local.png"), "local") << c.name;
        EXPECT_FALSE(fs::exists(dir_b / "qv_assets/images/1")) << c.name;
        EXPECT_EQ(read_file(dir_b / "settings.json"), "{}") << c.name;
        EXPECT_FALSE(fs::exists(dir_b.path().parent_path() / "escaped-by-sync-test")) << c.name;
        EXPECT_FALSE(fs::exists(dir_b / "app.db.before-sync")) << c.name;
        EXPECT_FALSE(fs::exists(dir_b / ".sync-import-app.db")) << c.name;
        // The refusal is in the history with its text (runs of one second tie, so by id).
        EXPECT_EQ(single_text(*b->state, "SELECT success || ' ' || error FROM sync_history ORDER BY id DESC LIMIT 1"),
                  "0 " + c.error)
            << c.name;
    }
    EXPECT_EQ(count(*b->state, "SELECT COUNT(*) FROM sync_history"), runs);
    EXPECT_EQ(import_into(*b, files / "none.zip", "merge").error(), "IO 错误: " + os_error_text(ENOENT));
    EXPECT_EQ(import_into(*b, files / "none.zip", "replace").error(),
              "invalid args `mode` for command `sync_import_from_file`: unknown variant `replace`, expected `merge` or `overwrite`");
}

TEST_F(SyncTest, HistoryListingAndLimits) {
    for (int i = 0; i < 23; ++i) ASSERT_FALSE(export_to(*a, files / "missing" / "x.zip").has_value());
    auto last = testing::expect_ok(services::begin_sync_history(*a->state, "push"));
    EXPECT_EQ(a->value("sync_list_history").size(), 20u);
    EXPECT_EQ(a->value("sync_list_history", {{"limit", nullptr}}).size(), 20u);
    EXPECT_EQ(a->value("sync_list_history", {{"limit", 0}}), Json::array());
    EXPECT_EQ(a->value("sync_list_history", {{"limit", 100}}).size(), 24u);
    EXPECT_EQ(a->run("sync_list_history", {{"limit", -1}}),
              "ERR invalid args `limit` for command `sync_list_history`: invalid value: integer `-1`, expected u64");
    // Newest first, also among runs that started in the same second (most of these); an open run has no end, no
    // error and empty statistics.
    const auto reply = a->call("sync_list_history", {{"limit", 100}}).value();
    const auto& all = reply.tree();
    for (std::size_t i = 1; i < all.size(); ++i)
        EXPECT_GT(all[i - 1].at("id").get<std::int64_t>(), all[i].at("id").get<std::int64_t>()) << i;
    EXPECT_EQ(all.front().dump(), fmt::format(R"({{"id":{},"direction":"push","startedAt":"{}","finishedAt":null,"success":false,"error":null,"statsJson":"{{}}"}})",
                                            last.id, last.started_at));
    // Finishing an id without a row is no error and changes nothing.
    EXPECT_TRUE(services::finish_sync_history(*a->state, 9999, true, std::nullopt, "{}").has_value());
    EXPECT_EQ(count(*a->state, "SELECT COUNT(*) FROM sync_history"), 24);
}

TEST_F(SyncTest, ReloadLeavesOneSignal) {
    EXPECT_EQ(a->run("sync_scheduler_reload"), "null");
    EXPECT_EQ(a->run("sync_scheduler_reload"), "null");
    EXPECT_TRUE(a->state->sync_reload->wait_for(std::chrono::milliseconds(0)));
    EXPECT_FALSE(a->state->sync_reload->wait_for(std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace cairnote
