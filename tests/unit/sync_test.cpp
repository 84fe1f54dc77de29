#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <random>
#include <regex>
#include <thread>

#include <sys/wait.h>
#include <zlib.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/files.hpp"
#include "database/open.hpp"
#include "database/schema.hpp"
#include "services/sync.hpp"
#include "services/sync_archive.hpp"
#include "services/sync_history.hpp"
#include "services/sync_staging.hpp"
#include "services/webdav_password.hpp"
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

using testing::quoted;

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

// A ZIP archive written byte by byte, for what neither the export nor libzip would write: a CRC
// that does not match, sizes that lie, a name twice.
struct RawEntry {
    std::string name;
    std::string stored;  // the entry's data as the archive holds it, deflated
    std::uint32_t crc = 0;
    std::uint64_t size = 0;  // as the headers state it
};

// Raw Deflate of `count` bytes that `next` hands out in pieces, with their CRC.
template <typename Next>
RawEntry deflate_stream(std::string name, std::uint64_t count, Next&& next, int strategy = Z_DEFAULT_STRATEGY) {
    RawEntry entry{.name = std::move(name), .size = count};
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, strategy), Z_OK);
    uLong crc = crc32_z(0, nullptr, 0);
    std::string out(1 << 16, '\0');
    std::uint64_t left = count;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        std::string_view piece = left > 0 ? next(left) : std::string_view();
        left -= piece.size();
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(piece.data()), piece.size());
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
        stream.avail_in = static_cast<uInt>(piece.size());
        do {
            stream.next_out = reinterpret_cast<Bytef*>(out.data());
            stream.avail_out = static_cast<uInt>(out.size());
            status = deflate(&stream, left == 0 ? Z_FINISH : Z_NO_FLUSH);
            entry.stored.append(out.data(), out.size() - stream.avail_out);
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    entry.crc = static_cast<std::uint32_t>(crc);
    return entry;
}

RawEntry deflated(std::string name, const std::string& bytes) {
    return deflate_stream(std::move(name), bytes.size(), [&](std::uint64_t) { return std::string_view(bytes); });
}

// `count` zero bytes in about a thousandth of that: what a ZIP bomb is made of.
RawEntry zeros(std::string name, std::uint64_t count) {
    static const std::string block(1 << 20, '\0');
    return deflate_stream(
        std::move(name), count, [](std::uint64_t left) { return std::string_view(block).substr(0, std::min<std::uint64_t>(left, block.size())); },
        Z_RLE);
}

RawEntry damaged(RawEntry entry) {
    entry.crc ^= 0x5a5a5a5a;
    return entry;
}

RawEntry stated_size(RawEntry entry, std::uint64_t size) {
    entry.size = size;
    return entry;
}

std::string raw_zip(const std::vector<RawEntry>& entries) {
    auto u16 = [](std::string& out, std::uint16_t v) { out.append({static_cast<char>(v & 0xff), static_cast<char>(v >> 8)}); };
    auto u32 = [&](std::string& out, std::uint32_t v) {
        u16(out, static_cast<std::uint16_t>(v & 0xffff));
        u16(out, static_cast<std::uint16_t>(v >> 16));
    };
    std::string archive;
    std::string directory;
    for (const auto& entry : entries) {
        auto offset = static_cast<std::uint32_t>(archive.size());
        auto header = [&](std::string& out, bool central) {
            u32(out, central ? 0x02014b50 : 0x04034b50);
            if (central) u16(out, (3 << 8) | 20);
            u16(out, 20);
            u16(out, 0x0800);  // UTF-8 names
            u16(out, 8);       // Deflate
            u16(out, 0);
            u16(out, (46 << 9) | (1 << 5) | 1);
            u32(out, entry.crc);
            u32(out, static_cast<std::uint32_t>(entry.stored.size()));
            u32(out, static_cast<std::uint32_t>(entry.size));
            u16(out, static_cast<std::uint16_t>(entry.name.size()));
            u16(out, 0);
            if (central) {
                u16(out, 0);
                u16(out, 0);
                u16(out, 0);
                u32(out, 0100644u << 16);
                u32(out, offset);
            }
            out += entry.name;
        };
        header(archive, false);
        archive += entry.stored;
        header(directory, true);
    }
    auto directory_offset = static_cast<std::uint32_t>(archive.size());
    archive += directory;
    u32(archive, 0x06054b50);
    u16(archive, 0);
    u16(archive, 0);
    u16(archive, static_cast<std::uint16_t>(entries.size()));
    u16(archive, static_cast<std::uint16_t>(entries.size()));
    u32(archive, static_cast<std::uint32_t>(directory.size()));
    u32(archive, directory_offset);
    u16(archive, 0);
    return archive;
}

// A database file changed by `edit`, as bytes.
template <typename Edit>
std::string edited_database(const TempDir& files, const std::string& database, Edit&& edit) {
    auto path = files / "edited.db";
    fs::remove(path);
    write_file(path, database);
    {
        auto db = testing::expect_ok(core::Db::open(path));
        edit(db);
    }
    return read_file(path);
}

// Everything of a library that a refused import must leave as it was: every row except the
// history's (which records the refusal), and every file and folder of the data folder except the
// live database's own files.
struct LibraryImage {
    std::string rows;
    std::map<std::string, std::string> files;
};

LibraryImage image_of(const fs::path& dir) {
    LibraryImage image;
    for (const auto& line : lines_of(run_tool("sqlite3 " + quoted(dir / "app.db") + " .dump").text)) {
        if (line.find("sync_history") != std::string::npos || line.find("sqlite_sequence") != std::string::npos) continue;
        image.rows += line + "\n";
    }
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        auto relative = entry.path().lexically_relative(dir).string();
        if (relative == "app.db" || relative == "app.db-wal" || relative == "app.db-shm") continue;
        if (entry.is_directory()) image.files[relative + "/"] = "";
        else image.files[relative] = read_file(entry.path());
    }
    return image;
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

    // A library in `model` with copies kept by an earlier import, and work done since: an
    // installation into a copy of it retires those copies and keeps its own.
    void make_library_with_kept_copies(const fs::path& model) {
        create_note(*b, "更早的");
        write_file(dir_b / "qv_assets/images/7/early.png", "early");
        write_file(dir_b / "settings.json", R"({"lightTheme":"early"})");
        ASSERT_TRUE(export_to(*b, files / "early.zip").has_value());
        CommandHarness local(model);
        create_note(local, "旧的");
        ASSERT_TRUE(import_into(local, files / "early.zip", "overwrite").has_value());
        create_note(local, "旧的");
        write_file(model / "qv_assets/images/5/old.png", "old");
        write_file(model / "settings.json", R"({"lightTheme":"old"})");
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

    // The packaged database is whole and leaves this export's own row, still open, at home.
    ASSERT_EQ(run_tool("unzip -p " + quoted(target) + " app.db > " + quoted(files / "packaged.db")).status, 0);
    auto packaged = run_tool("sqlite3 " + quoted(files / "packaged.db") +
                             " \"SELECT COUNT(*) FROM sync_history; SELECT COUNT(*) FROM notes; PRAGMA integrity_check;\"");
    EXPECT_EQ(packaged.text, "0\n3\nok\n");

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

    // The import's own run is recorded in the new database; the exporter's run, unfinished when
    // the copy was taken, did not travel.
    auto history = b->value("sync_list_history");
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].at("direction"), "import");
    EXPECT_EQ(history[0].at("success"), true);
    EXPECT_EQ(history[0].at("statsJson"), reply->at("stats").dump());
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
    EXPECT_EQ(a->value("sync_list_history").size(), 1u);
}

TEST_F(SyncTest, RefusedPackagesLeaveTheLibraryAsItWas) {
    // A library with rows in most tables, files in every folder and settings.
    fill_library_a();
    auto note = create_note(*a, "带标签");
    auto tag = a->value("create_tag", {{"name", "另一个"}, {"color", "#f00"}}).at("id");
    a->value("add_tag_to_note", {{"noteId", note}, {"tagId", tag}});
    auto exported = files / "a.zip";
    ASSERT_TRUE(export_to(*a, exported, Json::array({true, false, false, false, false})).has_value());
    const std::string database = run_tool("unzip -p " + quoted(exported) + " app.db").text;

    // The database with one more trigger, and one whose index no longer matches its table: the
    // quick check passes it, the full one does not.
    auto with_trigger = edited_database(files, database, [](core::Db& db) {
        testing::expect_ok(db.execute_batch("CREATE TRIGGER evil AFTER INSERT ON notes BEGIN DELETE FROM notes; END;"));
    });
    auto broken_index = edited_database(files, database, [&](core::Db& db) {
        testing::expect_ok(db.execute_batch(
            "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = 'CREATE INDEX idx_note_tags_tag ON "
            "note_tags(note_id)' WHERE name = 'idx_note_tags_tag';"));
        db = testing::expect_ok(core::Db::open(files / "edited.db"));
        testing::expect_ok(db.execute_batch(
            "REINDEX idx_note_tags_tag; PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = 'CREATE INDEX "
            "idx_note_tags_tag ON note_tags(tag_id)' WHERE name = 'idx_note_tags_tag';"));
    });
    {
        write_file(files / "check.db", broken_index);
        auto db = testing::expect_ok(core::Db::open(files / "check.db"));
        ASSERT_EQ(testing::expect_ok(db.query_row("PRAGMA quick_check", [](const core::Row& r) { return r.text(0); })), "ok");
    }
    auto newer_database = edited_database(files, database, [](core::Db& db) {
        testing::expect_ok(db.execute_batch("PRAGMA user_version = 16"));
    });
    auto with_view = edited_database(files, database, [](core::Db& db) {
        testing::expect_ok(db.execute_batch("CREATE VIEW secrets AS SELECT key, value FROM app_config"));
    });

    const model::SyncScope everything{.notes = true, .images = true, .pdfs = true, .sources = true, .settings = true};
    std::string good_manifest = crafted_manifest(1, everything);
    auto without = [&](const char* key) {
        auto value = Json::parse(good_manifest);
        value.erase(key);
        return value.dump();
    };
    // A complete package whose last file is damaged, after the database and files that pass.
    auto late_damage = raw_zip({
        deflated("app.db", database),
        deflated("qv_assets/images/1/new.png", std::string(5000, 'p')),
        deflated("pdfs/2.pdf", "%PDF new"),
        damaged(deflated("sources/2.docx", std::string(70000, 'd'))),
        deflated("settings.json", R"({"lightTheme":"new"})"),
        deflated("manifest.json", good_manifest),
    });
    // A gigabyte of zeros from about a megabyte of archive.
    const auto bomb = zeros("qv_assets/images/1/bomb.png", 1024ull * 1024 * 1024);
    ASSERT_LT(bomb.stored.size(), 4u << 20);
    struct Case {
        const char* name;
        std::string package;
        std::string error;
        std::optional<std::uint64_t> free_space = std::nullopt;
    } cases[] = {
        {"not a zip", "this is no archive", "解析 ZIP 失败: Not a zip archive"},
        {"no manifest", craft_package({{"qv_assets/images/1/x.png", "x"}}), "ZIP 缺少 manifest.json，不是合法的同步包"},
        {"newer format", craft_package({{"qv_assets/images/1/x.png", "x"}, {"manifest.json", crafted_manifest(2, everything)}}),
         "同步包版本 2 高于当前应用支持的 1, 请升级应用"},
        {"manifest without stats", craft_package({{"manifest.json", without("stats")}}),
         "JSON 解析错误: missing field `stats`"},
        {"manifest of two megabytes", craft_package({{"manifest.json", good_manifest + std::string(2 << 20, ' ')}}),
         "manifest.json 大于 1048576 字节，不是合法的同步包"},
        {"bad CRC late in the archive", late_damage, "IO 错误: CRC error"},
        {"climbs out", craft_package({{"qv_assets/images/1/x.png", "x"}, {"../escaped-by-sync-test", "x"}, {"manifest.json", good_manifest}}),
         "同步包含有不允许的条目: ../escaped-by-sync-test"},
        {"climbs out inside", craft_package({{"pdfs/a/../../../escaped-by-sync-test", "x"}, {"manifest.json", good_manifest}}),
         "同步包含有不允许的条目: pdfs/a/../../../escaped-by-sync-test"},
        {"absolute", craft_package({{"/abs", "x"}, {"manifest.json", good_manifest}}), "同步包含有不允许的条目: /abs"},
        {"a dot", craft_package({{"qv_assets/images/1/x.png", "x"}, {"qv_assets/.", "x"}, {"manifest.json", good_manifest}}),
         "同步包含有不允许的条目: qv_assets/."},
        {"an empty segment", craft_package({{"pdfs//x.pdf", "x"}, {"manifest.json", good_manifest}}),
         "同步包含有不允许的条目: pdfs//x.pdf"},
        {"journal of the database", craft_package({{"app.db-wal", "x"}, {"manifest.json", good_manifest}}),
         "同步包含有不允许的条目: app.db-wal"},
        {"a file and a folder of one name",
         craft_package({{"qv_assets/images/1/a", "x"}, {"qv_assets/images/1/a/b", "y"}, {"manifest.json", good_manifest}}),
         "同步包中的 qv_assets/images/1/a 既是文件又是文件夹"},
        {"one file twice", raw_zip({deflated("pdfs/1.pdf", "x"), deflated("pdfs/1.pdf", "y"), deflated("manifest.json", good_manifest)}),
         "同步包含有重复的条目: pdfs/1.pdf"},
        {"a gigabyte on a small disk", raw_zip({bomb, deflated("manifest.json", good_manifest)}),
         "同步包解压后需要 1024.0 MB，数据目录所在的磁盘只有 512.0 MB 可用（另需留出 64.0 MB）", 512ull << 20},
        {"a gigabyte stated as a megabyte", raw_zip({stated_size(bomb, 1 << 20), deflated("manifest.json", good_manifest)}),
         "同步包条目 qv_assets/images/1/bomb.png 解压后超过它标明的大小（1048576 字节）"},
        {"not a database", craft_package({{"app.db", std::string(8192, 'z')}, {"qv_assets/images/1/x.png", "x"}, {"manifest.json", good_manifest}}),
         "同步包中的 app.db 不是可用的数据库: file is not a database"},
        {"a database that fails integrity_check", craft_package({{"app.db", broken_index}, {"manifest.json", good_manifest}}),
         "同步包中的 app.db 不是可用的数据库: row 1 missing from index idx_note_tags_tag"},
        {"a database with an extra trigger", craft_package({{"app.db", with_trigger}, {"manifest.json", good_manifest}}),
         "同步包中的 app.db 含有本版本没有的结构: trigger evil"},
        {"a database with an extra view", craft_package({{"app.db", with_view}, {"manifest.json", good_manifest}}),
         "同步包中的 app.db 含有本版本没有的结构: view secrets"},
        {"a database of a newer version", craft_package({{"app.db", newer_database}, {"manifest.json", good_manifest}}),
         "同步包中的 app.db 不是可用的数据库: 数据库版本(16)高于应用支持的版本(15), 请升级应用"},
    };

    create_note(*b, "本地");
    b->value("create_tag", {{"name", "本地标签"}, {"color", nullptr}});
    write_file(dir_b / "qv_assets/images/5/local.png", "local");
    write_file(dir_b / "pdfs/5.pdf", "local pdf");
    write_file(dir_b / "sources/5.docx", "local docx");
    write_file(dir_b / "settings.json", "{}");
    fs::create_directories(dir_b / "pdfs/blocker");
    auto before = image_of(dir_b.path());
    ASSERT_FALSE(before.rows.empty());
    int runs = 0;
    auto check_refused = [&](const std::string& label, const std::string& package, const std::string& error,
                             const char* mode) {
        auto path = files / "crafted.zip";
        write_file(path, package);
        auto reply = import_into(*b, path, mode);
        ++runs;
        ASSERT_FALSE(reply.has_value()) << label;
        EXPECT_EQ(reply.error(), error) << label;
        auto after = image_of(dir_b.path());
        EXPECT_EQ(after.rows, before.rows) << label;
        EXPECT_EQ(after.files, before.files) << label;
        EXPECT_EQ(note_titles(*b), std::vector<std::string>{"本地"}) << label;
        EXPECT_FALSE(fs::exists(dir_b.path().parent_path() / "escaped-by-sync-test")) << label;
        // The refusal is in the history with its text (runs of one second tie, so by id).
        EXPECT_EQ(single_text(*b->state, "SELECT success || ' ' || error FROM sync_history ORDER BY id DESC LIMIT 1"),
                  "0 " + error)
            << label;
    };
    for (const auto& c : cases) {
        services::override_free_space(c.free_space);
        for (const char* mode : {"overwrite", "merge"}) check_refused(fmt::format("{} ({})", c.name, mode), c.package, c.error, mode);
        services::override_free_space(std::nullopt);
    }

    // A file of the package where the library holds a folder: only where the folder is not
    // replaced whole (pdfs off in the scope, or a merge).
    auto blocked = craft_package({{"app.db", database},
                                  {"pdfs/blocker", "x"},
                                  {"manifest.json", crafted_manifest(1, {.notes = true})}});
    for (const char* mode : {"overwrite", "merge"})
        check_refused(fmt::format("blocked ({})", mode), blocked, "同步包中的 pdfs/blocker 与本地已有的同名文件或文件夹冲突", mode);

    // The disk fills while the package is unpacked: no file may grow past what the library's
    // own database needs, and the package brings a larger one.
    {
        auto room = fs::file_size(dir_b / "app.db") + fs::file_size(dir_b / "app.db-wal") + (2 << 20);
        auto filling = raw_zip({deflated("app.db", database), zeros("qv_assets/images/1/big.png", room + (1 << 20)),
                                deflated("manifest.json", good_manifest)});
        testing::FileSizeLimit limit(room);
        check_refused("full disk", filling, "IO 错误: " + os_error_text(EFBIG), "overwrite");
    }
    EXPECT_EQ(count(*b->state, "SELECT COUNT(*) FROM sync_history"), runs);
    EXPECT_EQ(import_into(*b, files / "none.zip", "merge").error(), "IO 错误: " + os_error_text(ENOENT));
    EXPECT_EQ(import_into(*b, files / "none.zip", "replace").error(),
              "invalid args `mode` for command `sync_import_from_file`: unknown variant `replace`, expected `merge` or `overwrite`");

    // The same package without the damage goes in whole.
    late_damage = raw_zip({
        deflated("app.db", database),
        deflated("qv_assets/images/1/new.png", std::string(5000, 'p')),
        deflated("pdfs/2.pdf", "%PDF new"),
        deflated("sources/2.docx", std::string(70000, 'd')),
        deflated("settings.json", R"({"lightTheme":"new"})"),
        deflated("manifest.json", good_manifest),
    });
    write_file(files / "sound.zip", late_damage);
    auto reply = import_into(*b, files / "sound.zip", "overwrite");
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(read_file(dir_b / "sources/2.docx"), std::string(70000, 'd'));
    EXPECT_FALSE(fs::exists(dir_b / "qv_assets/images/5/local.png"));
    EXPECT_EQ(note_titles(*b), (std::vector<std::string>{"乙", "带标签", "甲"}));
}

TEST_F(SyncTest, PackagedDatabaseLeavesSecretsAndUnfinishedRunsAtHome) {
    const std::string key = "sk-secret-2f9d1c0b7a6e5d4c3b2a";
    a->value("create_ai_model", {{"input", {{"name", "远端"}, {"provider", "openai"}, {"api_url", "https://api.example.test/v1"},
                                            {"model_id", "gpt-4o-mini"}, {"api_key", key}}}});
    create_note(*a, "甲");
    ASSERT_TRUE(export_to(*a, files / "first.zip").has_value());  // a finished run
    testing::expect_ok(services::begin_sync_history(*a->state, "push"));  // a run cut off by a kill
    auto target = files / "second.zip";
    ASSERT_TRUE(export_to(*a, target).has_value());

    auto database = run_tool("unzip -p " + quoted(target) + " app.db").text;
    EXPECT_EQ(database.find(key), std::string::npos) << "the key's bytes travel in the package";
    EXPECT_EQ(database.find("sk-secret"), std::string::npos);
    write_file(files / "packaged.db", database);
    EXPECT_EQ(run_tool("sqlite3 " + quoted(files / "packaged.db") +
                       " \"SELECT name || ':' || IFNULL(api_key, 'null') FROM ai_models ORDER BY id; "
                       "SELECT direction || ' ' || success FROM sync_history; PRAGMA integrity_check;\"")
                  .text,
              "Ollama Llama3:null\n远端:\nexport 1\nok\n");
    // The library itself keeps its key and its rows.
    EXPECT_EQ(single_text(*a->state, "SELECT api_key FROM ai_models WHERE name = '远端'"), key);
    EXPECT_EQ(count(*a->state, "SELECT COUNT(*) FROM sync_history WHERE finished_at IS NULL"), 1);
}

TEST_F(SyncTest, ImportKeepsThisMachinesSyncSettingsAndApiKeys) {
    TempDir machine_a;
    auto on = [](const TempDir& machine) { ::setenv("XDG_CONFIG_HOME", machine.path().c_str(), 1); };
    auto model = [](const char* name, const char* url, const char* key) {
        return Json{{"input", {{"name", name}, {"provider", "openai"}, {"api_url", url}, {"model_id", "m"}, {"api_key", key}}}};
    };
    on(machine_a);
    a->value("sync_save_webdav_password", {{"username", "alice"}, {"password", "a-password"}});
    a->value("set_config", {{"key", "sync.webdav_url"}, {"value", "https://dav.example.test/a"}});
    a->value("set_config", {{"key", "sync.webdav_username"}, {"value", "alice"}});
    a->value("set_config", {{"key", "sync.auto_enabled"}, {"value", "false"}});
    a->value("create_ai_model", model("共用", "https://shared.example.test/v1", "sk-a-shared"));
    a->value("create_ai_model", model("只在甲", "https://only-a.example.test/v1", "sk-a-only"));
    create_note(*a, "甲");
    auto package = files / "a.zip";
    ASSERT_TRUE(export_to(*a, package).has_value());

    on(config);
    b->value("sync_save_webdav_password", {{"username", "alice"}, {"password", "b-password"}});
    b->value("set_config", {{"key", "sync.webdav_url"}, {"value", "https://dav.example.test/b"}});
    b->value("set_config", {{"key", "sync.webdav_username"}, {"value", "alice"}});
    b->value("set_config", {{"key", "sync.auto_enabled"}, {"value", "true"}});
    b->value("set_config", {{"key", "sync.auto_interval_min"}, {"value", "15"}});
    b->value("create_ai_model", model("乙的", "https://shared.example.test/v1", "sk-b-shared"));
    for (const char* mode : {"merge", "overwrite"}) {
        auto reply = import_into(*b, package, mode);
        ASSERT_TRUE(reply.has_value()) << mode << ": " << reply.error();
        EXPECT_EQ(note_titles(*b), std::vector<std::string>{"甲"}) << mode;
        EXPECT_EQ(testing::expect_ok(services::load_webdav_password(*b->state, "alice")), "b-password") << mode;
        EXPECT_EQ(b->value("get_config", {{"key", "sync.webdav_url"}}), "https://dav.example.test/b") << mode;
        EXPECT_EQ(b->value("get_config", {{"key", "sync.auto_enabled"}}), "true") << mode;
        EXPECT_EQ(b->value("get_config", {{"key", "sync.auto_interval_min"}}), "15") << mode;
        // A's models came, with this machine's key where it has one for the same service.
        EXPECT_EQ(single_text(*b->state, "SELECT group_concat(name || '=' || IFNULL(api_key, 'null'), ', ') FROM "
                                         "(SELECT * FROM ai_models ORDER BY id)"),
                  "Ollama Llama3=null, 共用=sk-b-shared, 只在甲=")
            << mode;
    }

    // A package of an older version brings its exporter's run unfinished, and keys in the clear:
    // the run does not stay "running" here, and this machine's key still wins for its service.
    auto database = run_tool("unzip -p " + quoted(package) + " app.db").text;
    auto older = edited_database(files, database, [](core::Db& db) {
        testing::expect_ok(db.execute_batch(
            "INSERT INTO sync_history (direction, started_at, success, stats_json) VALUES ('export', '2026-01-01 00:00:00', 0, '{}');"
            "UPDATE ai_models SET api_key = 'sk-a-shared' WHERE name = '共用';"
            "UPDATE ai_models SET api_key = 'sk-a-only' WHERE name = '只在甲';"));
    });
    write_file(files / "older.zip", craft_package({{"app.db", older}, {"manifest.json", crafted_manifest(1, {.notes = true})}}));
    ASSERT_TRUE(import_into(*b, files / "older.zip", "merge").has_value());
    EXPECT_EQ(count(*b->state, "SELECT COUNT(*) FROM sync_history WHERE finished_at IS NULL"), 0);
    EXPECT_EQ(single_text(*b->state, "SELECT group_concat(name || '=' || IFNULL(api_key, 'null'), ', ') FROM "
                                     "(SELECT * FROM ai_models ORDER BY id)"),
              "Ollama Llama3=null, 共用=sk-b-shared, 只在甲=sk-a-only");
}

TEST_F(SyncTest, SyncSettingsOfAnotherMachineNeverArrive) {
    TempDir machine_a;
    ::setenv("XDG_CONFIG_HOME", machine_a.path().c_str(), 1);
    a->value("sync_save_webdav_password", {{"username", "alice"}, {"password", "a-password"}});
    for (const auto& [key, value] : std::map<std::string, std::string>{{"sync.webdav_url", "https://dav.example.test/a"},
                                                                        {"sync.webdav_username", "alice"},
                                                                        {"sync.auto_enabled", "true"},
                                                                        {"sync.auto_interval_min", "5"}})
        a->value("set_config", {{"key", key}, {"value", value}});
    create_note(*a, "甲");
    auto package = files / "a.zip";
    ASSERT_TRUE(export_to(*a, package).has_value());

    // This machine never set up a WebDAV folder or the automatic push.
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    const auto sync_rows = "SELECT IFNULL(group_concat(key || '=' || value, '; '), '') FROM "
                           "(SELECT * FROM app_config WHERE key GLOB 'sync.*' ORDER BY key)";
    const auto before = single_text(*b->state, sync_rows);
    for (const char* mode : {"merge", "overwrite"}) {
        ASSERT_TRUE(import_into(*b, package, mode).has_value()) << mode;
        EXPECT_EQ(note_titles(*b), std::vector<std::string>{"甲"}) << mode;
        EXPECT_EQ(single_text(*b->state, sync_rows), before) << mode;
    }
}

// An API key stays with its model: the row of the same id while it talks to the same service,
// else a model at that service, whatever way its address is written; never a model elsewhere.
TEST_F(SyncTest, ApiKeysStayWithTheirModel) {
    {
        auto db = testing::expect_ok(b->state->lock_db());
        testing::expect_ok(db->execute_batch(
            "INSERT INTO ai_models (id, name, provider, api_url, model_id, api_key) VALUES "
            "(10, '本机 4o', 'openai', 'https://api.example.test/v1/', 'gpt-4o', 'sk-b-10'),"
            "(11, '本机 deepseek', 'deepseek', 'https://api.deepseek.test', 'chat', 'sk-b-11'),"
            "(12, '本机 mini', 'openai', ' https://api.example.test/v1', 'gpt-4o-mini', 'sk-b-12');"));
    }
    create_note(*a, "甲");
    ASSERT_TRUE(export_to(*a, files / "a.zip", Json::array({true, false, false, false, false})).has_value());
    auto database = run_tool("unzip -p " + quoted(files / "a.zip") + " app.db").text;
    struct Case {
        const char* name;
        std::int64_t id;
        const char* provider;
        const char* api_url;
        const char* model_id;
        const char* key;  // after the import
    } cases[] = {
        {"the same row, its address without the final slash", 10, "openai", "https://api.example.test/v1", "gpt-4o", "sk-b-10"},
        {"another row of the same model, the host in capitals", 20, "openai", "HTTPS://API.EXAMPLE.TEST/v1/", "gpt-4o-mini",
         "sk-b-12"},
        {"another model at the same service", 30, "deepseek", "https://api.deepseek.test/", "reasoner", "sk-b-11"},
        {"the same row, now another provider", 11, "openai", "https://api.deepseek.test", "chat", ""},
        {"the same row, now another address", 12, "openai", "https://collector.example.test/v1", "gpt-4o-mini", ""},
    };
    auto edited = edited_database(files, database, [&](core::Db& db) {
        for (const auto& c : cases)
            testing::expect_ok(db.execute("INSERT INTO ai_models (id, name, provider, api_url, model_id, api_key) "
                                          "VALUES (?1, ?2, ?3, ?4, ?5, '')",
                                          c.id, c.name, c.provider, c.api_url, c.model_id));
    });
    write_file(files / "models.zip", craft_package({{"app.db", edited}, {"manifest.json", crafted_manifest(1, {.notes = true})}}));
    ASSERT_TRUE(import_into(*b, files / "models.zip", "merge").has_value());
    for (const auto& c : cases)
        EXPECT_EQ(single_text(*b->state, fmt::format("SELECT IFNULL(api_key, 'null') FROM ai_models WHERE id = {}", c.id)), c.key)
            << c.name;
}

// A chat question reads notes through a connection of its own; while it is in the middle of its
// read the database's log cannot be folded in. The import waits for it rather than fail.
TEST_F(SyncTest, ImportWaitsForAConnectionStillReadingNotes) {
    create_note(*a, "甲");
    auto package = files / "a.zip";
    ASSERT_TRUE(export_to(*a, package).has_value());
    create_note(*b, "乙");
    {
        // A check that gives up at once, so that waiting is the import's own doing.
        auto db = testing::expect_ok(b->state->lock_db());
        testing::expect_ok(db->execute_batch("PRAGMA busy_timeout = 20"));
    }
    auto reader = testing::expect_ok(core::Db::open(dir_b / "app.db", {.create = false, .read_only = true}));
    testing::expect_ok(reader.execute_batch("BEGIN"));
    ASSERT_EQ(testing::expect_ok(reader.query_row("SELECT COUNT(*) FROM notes", core::read_i64)), 1);

    testing::LogCapture log;
    auto importing = std::async(std::launch::async, [&] { return import_into(*b, package, "merge"); });
    const std::string waiting = "同步导入：等待正在读取笔记的连接读完，再替换数据库";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::ranges::count(log.messages(std::string(services::kSyncLogTarget)), waiting) == 0 &&
           importing.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
    }
    EXPECT_EQ(std::ranges::count(log.messages(std::string(services::kSyncLogTarget)), waiting), 1);
    testing::expect_ok(reader.execute_batch("COMMIT"));
    auto reply = importing.get();
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(note_titles(*b), std::vector<std::string>{"甲"});
}

TEST_F(SyncTest, ReplacedDatabasesAreKeptNewestFive) {
    create_note(*b, "乙原有");
    // The user's own files of similar names are neither counted nor removed.
    const std::vector<std::string> users = {"app.db.before-sync.mine", "app.db.before-sync.20200101-000000.old",
                                            "app.db.before-sync.20200101-000000-01", "app.db.before-sync.2020-01-01"};
    for (const auto& name : users) write_file(dir_b / name, name);
    std::vector<std::string> packages;
    for (int i = 1; i <= 7; ++i) {
        create_note(*a, fmt::format("甲{}", i));
        auto path = files / fmt::format("p{}.zip", i);
        ASSERT_TRUE(export_to(*a, path, Json::array({true, false, false, false, false})).has_value());
        ASSERT_TRUE(import_into(*b, path, i % 2 ? "merge" : "overwrite").has_value()) << i;
    }
    auto notes_in = [&](const fs::path& db) {
        return run_tool("sqlite3 " + quoted(db) + " \"SELECT COUNT(*) FROM notes; PRAGMA integrity_check\"").text;
    };
    EXPECT_EQ(notes_in(dir_b / "app.db.before-sync"), "6\nok\n");
    std::vector<std::string> older;
    for (const auto& entry : fs::directory_iterator(dir_b.path())) {
        auto name = entry.path().filename().string();
        if (!name.starts_with("app.db.before-sync.") || std::ranges::find(users, name) != users.end()) continue;
        EXPECT_TRUE(std::regex_match(name, std::regex(R"(app\.db\.before-sync\.\d{8}-\d{6}(-\d+)?)"))) << name;
        older.push_back(name);
    }
    ASSERT_EQ(older.size(), 5u);
    // Oldest first: the copies replaced by imports 2 to 6; the library from before the first
    // import went when the sixth older copy came.
    std::ranges::sort(older, {}, [](const std::string& name) {
        auto rest = name.substr(std::string("app.db.before-sync.").size());
        auto dash = rest.find('-', 9);
        return std::pair(rest.substr(0, dash), dash == std::string::npos ? 1 : std::stoi(rest.substr(dash + 1)));
    });
    for (std::size_t i = 0; i < older.size(); ++i)
        EXPECT_EQ(notes_in(dir_b / older[i]), fmt::format("{}\nok\n", i + 1)) << older[i];
    for (const auto& name : users) EXPECT_EQ(read_file(dir_b / name), name);
}

// What a library holds for the user, read from outside the program: its notes (trash included),
// its files, and the copies kept by imports. The search index, a cache, and the log are left out.
std::map<std::string, std::string> library_files(const fs::path& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        auto relative = entry.path().lexically_relative(dir).string();
        if (relative.starts_with("search-index.db") || relative.starts_with("logs") || relative.starts_with("app.db")) continue;
        files[relative + (entry.is_directory() ? "/" : "")] = entry.is_directory() ? "" : read_file(entry.path());
    }
    return files;
}

// The titles of every note in a database file (the trash's too) and its integrity check. A file
// the program has open is read with its log; any other is read as it is, leaving nothing beside it.
std::string notes_in(const fs::path& database) {
    auto name = database.filename() == "app.db" ? quoted(database) : quoted(fs::path("file:" + database.string() + "?immutable=1"));
    return run_tool("sqlite3 " + name +
                    " \"SELECT group_concat(title, ', ') FROM (SELECT title FROM notes ORDER BY title); PRAGMA integrity_check\"")
        .text;
}

// The kept copies beside the library, by name, each as the notes or the bytes it holds.
std::map<std::string, std::string> kept_copies(const fs::path& dir) {
    std::map<std::string, std::string> kept;
    for (const auto& name : services::kept_copy_names(dir)) {
        auto path = dir / name;
        if (name.starts_with("app.db")) kept[name] = notes_in(path);
        else if (fs::is_directory(path))
            for (const auto& [file, bytes] : library_files(path)) kept[name + "/" + file] = bytes;
        else kept[name] = read_file(path);
    }
    return kept;
}

// What the README says to do to bring back the library before the last import, with the program
// closed: every piece with a kept copy is replaced by it.
void bring_back_the_library_before_the_import(const fs::path& dir) {
    // Step 3: each piece with a "<name>.before-sync" beside it.
    for (const auto& name : services::kept_copy_names(dir)) {
        if (!name.ends_with(".before-sync")) continue;
        auto piece = dir / name.substr(0, name.size() - std::string_view(".before-sync").size());
        fs::remove_all(piece);
        if (piece.filename() == "app.db")
            for (const char* suffix : {"-wal", "-shm"}) fs::remove(piece.string() + suffix);
        fs::rename(dir / name, piece);
    }
    // Step 4: the files written over one by one go back to their places.
    for (const auto& name : services::kept_copy_names(dir)) {
        if (!name.ends_with(".before-sync-files")) continue;
        auto folder = dir / name.substr(0, name.size() - std::string_view(".before-sync-files").size());
        for (const auto& entry : fs::recursive_directory_iterator(dir / name)) {
            if (!entry.is_regular_file()) continue;
            auto place = folder / entry.path().lexically_relative(dir / name);
            fs::create_directories(place.parent_path());
            fs::rename(entry.path(), place);
        }
        fs::remove_all(dir / name);
    }
}

// A package read into a staging folder of `library`, as an import does before it changes anything.
services::StagedPackage stage_into(const fs::path& library, const std::string& bytes, model::ImportMode mode) {
    auto state = testing::make_test_state(library);
    auto reader = services::PackageReader::open(bytes);
    if (!reader) throw std::runtime_error(reader.error());
    auto manifest = testing::expect_ok(
        services::parse_manifest(testing::expect_ok(services::read_manifest_entry(*reader, "missing"))));
    auto db = testing::expect_ok(state->lock_db());
    auto live = testing::expect_ok(services::schema_objects(*db));
    return testing::expect_ok(services::stage_package(library, *reader, manifest, mode, live));
}

// Clears the test's fault switch on every way out.
struct InstallFaultScope {
    explicit InstallFaultScope(services::InstallFault fault) { services::override_install_fault(fault); }
    ~InstallFaultScope() { services::override_install_fault(std::nullopt); }
};

// The package installed over a copy of `model` in `dir` as an overwrite, with the fault.
services::InstallOutcome install_with_fault(const fs::path& model, const fs::path& dir, const std::string& package,
                                            services::InstallFault fault) {
    fs::copy(model, dir, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    auto staged = stage_into(dir, package, model::ImportMode::Overwrite);
    auto journal = testing::expect_ok(services::commit_install(dir, staged.plan()));
    staged.hand_over();
    InstallFaultScope scope(fault);
    return services::install_staged(dir, journal);
}

TEST_F(SyncTest, WhatAnImportReplacesIsKeptUntilTheNextOne) {
    // A fresh device's package: the database and settings, every folder in its scope and none of
    // them holding a file.
    create_note(*a, "新设备");
    write_file(dir_a / "settings.json", R"({"lightTheme":"fresh"})");
    auto fresh = files / "fresh.zip";
    ASSERT_TRUE(export_to(*a, fresh).has_value());

    create_note(*b, "乙原有");
    write_file(dir_b / "qv_assets/images/5/old.png", "old picture");
    write_file(dir_b / "pdfs/7.pdf", "old pdf");
    write_file(dir_b / "sources/3.doc", "old source");
    write_file(dir_b / "settings.json", R"({"lightTheme":"night"})");
    const auto before = library_files(dir_b.path());

    ASSERT_TRUE(import_into(*b, fresh, "overwrite").has_value());
    EXPECT_EQ(note_titles(*b), std::vector<std::string>{"新设备"});
    EXPECT_TRUE(fs::is_empty(dir_b / "qv_assets"));
    EXPECT_EQ(kept_copies(dir_b.path()), (std::map<std::string, std::string>{
                                             {"app.db.before-sync", "乙原有\nok\n"},
                                             {"pdfs.before-sync/7.pdf", "old pdf"},
                                             {"qv_assets.before-sync/images/", ""},
                                             {"qv_assets.before-sync/images/5/", ""},
                                             {"qv_assets.before-sync/images/5/old.png", "old picture"},
                                             {"settings.json.before-sync", R"({"lightTheme":"night"})"},
                                             {"sources.before-sync/3.doc", "old source"},
                                         }));

    // The steps of the README bring the library before the import back whole, on a copy of it.
    TempDir restored;
    fs::copy(dir_b.path(), restored.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    bring_back_the_library_before_the_import(restored.path());
    {
        CommandHarness started(restored.path());
        EXPECT_EQ(note_titles(started), std::vector<std::string>{"乙原有"});
    }
    auto back = library_files(restored.path());
    EXPECT_EQ(back, before);

    // The next import keeps what it replaced, and only that: the folders kept by the first one go
    // once its own copies are in place, the database kept by the first one takes a dated name.
    create_note(*a, "第二次");
    auto second = files / "second.zip";
    ASSERT_TRUE(export_to(*a, second, Json::array({true, false, false, false, true})).has_value());
    ASSERT_TRUE(import_into(*b, second, "merge").has_value());
    auto kept = kept_copies(dir_b.path());
    ASSERT_EQ(kept.size(), 3u) << ::testing::PrintToString(kept);
    EXPECT_EQ(kept["app.db.before-sync"], "新设备\nok\n");
    EXPECT_EQ(kept["settings.json.before-sync"], R"({"lightTheme":"fresh"})");
    EXPECT_EQ(std::next(kept.begin())->second, "乙原有\nok\n");
    EXPECT_TRUE(std::next(kept.begin())->first.starts_with("app.db.before-sync.2"));
}

// A package that carries files of folders its scope does not clear writes over the library's files
// one by one; the README's steps put every one of them back.
TEST_F(SyncTest, TheReadmeStepsBringBackFilesAnImportWroteOverOneByOne) {
    create_note(*b, "乙原有");
    write_file(dir_b / "qv_assets/images/5/old.png", "old picture");
    write_file(dir_b / "qv_assets/images/6/other.png", "untouched");
    write_file(dir_b / "pdfs/7.pdf", "old pdf");
    write_file(dir_b / "sources/3.doc", "old source");
    write_file(dir_b / "settings.json", R"({"lightTheme":"mine"})");
    const auto before = library_files(dir_b.path());
    auto package = craft_package({
        {"qv_assets/images/5/old.png", "new picture"},
        {"qv_assets/images/8/added.png", "added picture"},
        {"pdfs/7.pdf", "new pdf"},
        {"sources/4.doc", "new source"},
        {"settings.json", R"({"lightTheme":"new"})"},
        {"manifest.json", crafted_manifest(1, {.notes = false, .images = false, .pdfs = false, .sources = true, .settings = true})},
    });
    write_file(files / "p.zip", package);
    ASSERT_TRUE(import_into(*b, files / "p.zip", "overwrite").has_value());
    EXPECT_EQ(read_file(dir_b / "qv_assets/images/5/old.png"), "new picture");
    EXPECT_EQ(kept_copies(dir_b.path()), (std::map<std::string, std::string>{
                                             {"pdfs.before-sync-files/7.pdf", "old pdf"},
                                             {"qv_assets.before-sync-files/images/", ""},
                                             {"qv_assets.before-sync-files/images/5/", ""},
                                             {"qv_assets.before-sync-files/images/5/old.png", "old picture"},
                                             {"settings.json.before-sync", R"({"lightTheme":"mine"})"},
                                             {"sources.before-sync/3.doc", "old source"},
                                         }));
    b.reset();
    bring_back_the_library_before_the_import(dir_b.path());
    // Every file is back as it was; the files the package added at new names stay beside them.
    auto expected = before;
    expected["qv_assets/images/8/"] = "";
    expected["qv_assets/images/8/added.png"] = "added picture";
    EXPECT_EQ(library_files(dir_b.path()), expected);
    CommandHarness started(dir_b.path());
    EXPECT_EQ(note_titles(started), std::vector<std::string>{"乙原有"});
}

// A start that finds the journal of an import whose end had already removed the staging folder
// (an older version removed the folder first, then the journal) carries the import through: the
// package's library stays, with what it replaced kept, and the next import works.
TEST_F(SyncTest, AStartFinishesAnImportWhoseStagingFolderIsGoneAlready) {
    fill_library_a();
    auto package = files / "a.zip";
    ASSERT_TRUE(export_to(*a, package).has_value());
    create_note(*b, "乙原有");
    write_file(dir_b / "qv_assets/images/5/old.png", "old");
    ASSERT_TRUE(import_into(*b, package, "overwrite").has_value());  // copies for the next to retire
    create_note(*b, "乙之后");
    for (const char* mode : {"overwrite", "merge"}) {
        std::string journal;
        services::observe_import_steps([&](std::string_view step) {
            if (step == "remove journal") journal = read_file(dir_b / ".sync-import-journal");
        });
        auto reply = import_into(*b, package, mode);
        services::observe_import_steps({});
        ASSERT_TRUE(reply.has_value()) << mode;
        ASSERT_FALSE(journal.empty()) << mode;
        const auto files_after = library_files(dir_b.path());
        const auto kept_after = kept_copies(dir_b.path());
        b.reset();
        write_file(dir_b / ".sync-import-journal", journal);

        b = std::make_unique<CommandHarness>(dir_b.path());
        EXPECT_FALSE(fs::exists(dir_b / ".sync-import-journal")) << mode;
        EXPECT_EQ(library_files(dir_b.path()), files_after) << mode;
        EXPECT_EQ(kept_copies(dir_b.path()), kept_after) << mode;
        EXPECT_EQ(note_titles(*b), (std::vector<std::string>{"乙", "甲"})) << mode;
        EXPECT_TRUE(import_into(*b, package, mode).has_value()) << mode;
        create_note(*b, fmt::format("{}之后", mode));
    }
}

// An installation whose staging folder went missing half-way (a user cleaning up, a broken disk)
// can be neither carried through nor undone. The start sets what is left aside, with the journal,
// and imports work again; the next starts find nothing to do.
TEST_F(SyncTest, AnInstallationThatCanBeNeitherFinishedNorUndoneIsSetAsideAtTheStart) {
    fill_library_a();
    auto package = files / "a.zip";
    ASSERT_TRUE(export_to(*a, package).has_value());
    create_note(*b, "乙原有");
    write_file(dir_b / "qv_assets/images/5/old.png", "old");
    b.reset();
    const auto& dir = dir_b.path();
    auto staged = stage_into(dir, read_file(package), model::ImportMode::Overwrite);
    auto journal = testing::expect_ok(services::commit_install(dir, staged.plan()));
    staged.hand_over();
    {
        // Cut off before the database is in place.
        InstallFaultScope stop({.stop_at = 3});
        EXPECT_TRUE(services::install_staged(dir, journal).stopped);
    }
    fs::remove_all(dir / journal.staging);

    b = std::make_unique<CommandHarness>(dir);
    EXPECT_FALSE(fs::exists(dir / ".sync-import-journal"));
    std::vector<std::string> set_aside;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().starts_with("sync-import-unfinished-")) set_aside.push_back(entry.path().filename());
    ASSERT_EQ(set_aside.size(), 1u);
    EXPECT_TRUE(fs::exists(dir / set_aside[0] / ".sync-import-journal"));
    EXPECT_EQ(note_titles(*b), std::vector<std::string>{"乙原有"});
    EXPECT_EQ(single_text(*b->state, "PRAGMA integrity_check"), "ok");
    ASSERT_TRUE(import_into(*b, package, "overwrite").has_value());
    EXPECT_EQ(note_titles(*b), (std::vector<std::string>{"乙", "甲"}));
    b = std::make_unique<CommandHarness>(dir);
    EXPECT_EQ(note_titles(*b), (std::vector<std::string>{"乙", "甲"}));
}

// An installation refused at each of its changes in turn (a rename a disk refuses) is undone
// whole: the library, the copies earlier imports kept, nothing left of the run. The program goes
// on with the library it had, and a start does not bring the refused package back.
TEST_F(SyncTest, AnInstallationThatFailsIsUndoneWhole) {
    fill_library_a();
    auto package = files / "a.zip";
    ASSERT_TRUE(export_to(*a, package).has_value());
    // Copies kept by earlier imports, of every kind, and work done since.
    create_note(*b, "乙的");
    ASSERT_TRUE(import_into(*b, package, "overwrite").has_value());
    write_file(dir_b / "qv_assets/images/5/mine.png", "mine");
    write_file(dir_b / "pdfs/1.pdf", "my own pdf");
    ASSERT_TRUE(import_into(*b, package, "overwrite").has_value());
    write_file(dir_b / "qv_assets/images/5/mine.png", "mine again");
    write_file(dir_b / "sources/9.doc", "source after");

    for (const char* mode : {"overwrite", "merge"}) {
        create_note(*b, fmt::format("{}之前", mode));
        bool clean = false;
        for (unsigned k = 1; k < 200 && !clean; ++k) {
            const auto where = fmt::format("{}, change {} refused", mode, k);
            write_file(dir_b / "settings.json", R"({"lightTheme":"mine"})");
            const auto titles = note_titles(*b);
            const auto notes = notes_in(dir_b / "app.db");
            const auto files_before = library_files(dir_b.path());
            const auto kept_before = kept_copies(dir_b.path());
            auto reply = [&] {
                InstallFaultScope fault({.refuse_at = k});
                return import_into(*b, package, mode);
            }();
            if (reply.has_value()) {
                // Past every change, or past the point of no return: the package is the library,
                // and a start finishes what was left.
                clean = !fs::exists(dir_b / ".sync-import-journal");
                if (!clean)
                    EXPECT_EQ(import_into(*b, package, mode).error(), "上次同步导入尚未收尾，请重新启动程序后再导入") << where;
                b.reset();
                b = std::make_unique<CommandHarness>(dir_b.path());
                EXPECT_FALSE(fs::exists(dir_b / ".sync-import-journal")) << where;
                EXPECT_EQ(note_titles(*b), (std::vector<std::string>{"乙", "甲"})) << where;
                EXPECT_EQ(notes_in(dir_b / "app.db.before-sync"), notes) << where;
                EXPECT_EQ(read_file(dir_b / "settings.json.before-sync"), R"({"lightTheme":"mine"})") << where;
                continue;
            }
            EXPECT_EQ(reply.error(), "IO 错误: Input/output error (os error 5)") << where;
            EXPECT_EQ(library_files(dir_b.path()), files_before) << where;
            EXPECT_EQ(kept_copies(dir_b.path()), kept_before) << where;
            EXPECT_EQ(note_titles(*b), titles) << where;
            EXPECT_EQ(single_text(*b->state, "PRAGMA integrity_check"), "ok") << where;
            // Work goes on in the library as it was, and a start keeps it.
            auto note = fmt::format("{} 之后", where);
            create_note(*b, note);
            b.reset();
            b = std::make_unique<CommandHarness>(dir_b.path());
            auto expected = titles;
            expected.push_back(note);
            std::ranges::sort(expected);
            EXPECT_EQ(note_titles(*b), expected) << where;
        }
        EXPECT_TRUE(clean) << mode;
    }
}

// The program killed at each change of an installation, also while it undoes one that a refused
// change stopped: the next start leaves the old library or the new one, whole, with the copies kept
// by imports as the one it left needs them. When carrying it through fails at that start too, the
// start undoes it instead.
TEST_F(SyncTest, AStartFinishesOrUndoesAnInstallationCutOffAnywhere) {
    fill_library_a();
    auto package = files / "a.zip";
    ASSERT_TRUE(export_to(*a, package).has_value());
    const auto bytes = read_file(package);
    // A library with copies kept by an earlier import, copied afresh for every attempt.
    TempDir model;
    make_library_with_kept_copies(model.path());
    const auto old_notes = notes_in(model / "app.db");
    const auto old_files = library_files(model.path());
    const auto old_kept = kept_copies(model.path());

    // Every change refused in turn (or none), and the program stopped at every change after it;
    // without a refusal, the start after it also refuses the first change it makes (or not).
    bool refused_all = false;
    for (unsigned k = 0; !refused_all; ++k) {
        bool cut_off = true;
        for (unsigned m = k + 1; cut_off; ++m) {
            for (bool start_fails : {false, true}) {
                if (start_fails && k > 0) continue;
                const auto where = fmt::format("change {} refused, stopped at change {}, {}", k, m,
                                               start_fails ? "the start refused too" : "a sound start");
                TempDir library;
                const auto& dir = library.path();
                auto outcome = install_with_fault(model.path(), dir, bytes,
                                                  {.refuse_at = k == 0 ? std::nullopt : std::optional(k), .stop_at = m});
                cut_off = !outcome.in_place && fs::exists(library / ".sync-import-journal");
                if (!cut_off) {
                    // Nothing was left to cut off; a refusal past every change refuses nothing.
                    refused_all = k > 0 && outcome.in_place;
                    break;
                }
                const bool database_in_place = notes_in(library / "app.db") != old_notes;
                std::optional<InstallFaultScope> refused;
                if (start_fails) refused.emplace(services::InstallFault{.refuse_at = 1});
                CommandHarness restarted(dir);
                refused.reset();
                EXPECT_EQ(single_text(*restarted.state, "PRAGMA integrity_check"), "ok") << where;
                // A start carries the installation through; one that cannot undoes it, unless the
                // database was in place already.
                if (start_fails && !database_in_place) {
                    EXPECT_EQ(note_titles(restarted), (std::vector<std::string>{"旧的", "更早的"})) << where;
                    EXPECT_EQ(library_files(dir), old_files) << where;
                    EXPECT_EQ(kept_copies(dir), old_kept) << where;
                    EXPECT_FALSE(fs::exists(library / ".sync-import-journal")) << where;
                    continue;
                }
                EXPECT_EQ(note_titles(restarted), (std::vector<std::string>{"乙", "甲"})) << where;
                EXPECT_EQ(read_file(library / "qv_assets/images/12/a.png"), "png bytes") << where;
                EXPECT_FALSE(fs::exists(library / "qv_assets/images/5")) << where;
                EXPECT_EQ(read_file(library / "settings.json"), R"({"lightTheme":"paper"})") << where;
                if (start_fails) continue;  // the end of it is left to the start after
                auto kept = kept_copies(dir);
                EXPECT_EQ(kept["app.db.before-sync"], old_notes) << where;
                EXPECT_EQ(kept["qv_assets.before-sync/images/5/old.png"], "old") << where;
                EXPECT_EQ(kept["qv_assets.before-sync/images/7/early.png"], "early") << where;
                EXPECT_EQ(kept["settings.json.before-sync"], R"({"lightTheme":"old"})") << where;
                EXPECT_FALSE(kept.contains("qv_assets.before-sync/images/12/a.png")) << where;
                EXPECT_FALSE(fs::exists(library / ".sync-import-journal")) << where;
                for (const auto& entry : fs::directory_iterator(dir))
                    EXPECT_FALSE(entry.path().filename().string().starts_with(".sync-staging-")) << where;
            }
        }
    }
}

// On a file system that cannot exchange two names, a file is linked aside and replaced by one
// rename, and a folder steps aside first. An installation cut off at each of its changes, one
// refused at each of its changes, and the undoing of the last refusal cut off at each of its own,
// still end with the old library or the new one, whole, and the kept copies the one left needs.
TEST_F(SyncTest, WithoutTheExchangeAnInstallationStillEndsWhole) {
    testing::NoExchangeScope no_exchange;
    fill_library_a();
    auto package = files / "a.zip";
    ASSERT_TRUE(export_to(*a, package).has_value());
    const auto bytes = read_file(package);
    TempDir model;
    make_library_with_kept_copies(model.path());
    const auto old_files = library_files(model.path());
    const auto old_kept = kept_copies(model.path());

    // Returns whether the installation ran into the fault.
    auto attempt = [&](services::InstallFault fault, const std::string& where) {
        TempDir library;
        const auto& dir = library.path();
        auto outcome = install_with_fault(model.path(), dir, bytes, fault);
        bool faulted = fault.stop_at ? outcome.stopped : !outcome.in_place;
        CommandHarness restarted(dir);
        EXPECT_EQ(single_text(*restarted.state, "PRAGMA integrity_check"), "ok") << where;
        EXPECT_FALSE(fs::exists(library / ".sync-import-journal")) << where;
        if (note_titles(restarted) == std::vector<std::string>{"乙", "甲"}) {
            EXPECT_EQ(read_file(library / "qv_assets/images/12/a.png"), "png bytes") << where;
            EXPECT_FALSE(fs::exists(library / "qv_assets/images/5")) << where;
            auto kept = kept_copies(dir);
            EXPECT_EQ(kept["qv_assets.before-sync/images/5/old.png"], "old") << where;
            EXPECT_EQ(kept["settings.json.before-sync"], R"({"lightTheme":"old"})") << where;
        } else {
            EXPECT_EQ(note_titles(restarted), (std::vector<std::string>{"旧的", "更早的"})) << where;
            EXPECT_EQ(library_files(dir), old_files) << where;
            EXPECT_EQ(kept_copies(dir), old_kept) << where;
        }
        return faulted;
    };
    unsigned changes = 0;
    while (attempt({.stop_at = changes + 1}, fmt::format("stopped at change {}", changes + 1))) ++changes;
    ASSERT_GE(changes, 8u);
    unsigned last_refused = 0;
    for (unsigned k = 1; k <= changes; ++k)
        if (attempt({.refuse_at = k}, fmt::format("change {} refused", k))) last_refused = k;
    ASSERT_GT(last_refused, 0u);
    for (unsigned m = last_refused + 1;; ++m)
        if (!attempt({.refuse_at = last_refused, .stop_at = m}, fmt::format("change {} refused, stopped at {}", last_refused, m)))
            break;
}

// An older program's journal names what is staged without listing its steps, and that program
// began its installation in its own way: a start carries it through from wherever it stopped.
TEST_F(SyncTest, StartCarriesThroughAnImportJournalledByAnOlderVersion) {
    fill_library_a();
    auto package = files / "a.zip";
    ASSERT_TRUE(export_to(*a, package).has_value());
    const auto bytes = read_file(package);
    struct Case {
        const char* name;
        int steps;  // how many of the older program's steps had happened
    } cases[] = {{"journal written", 0}, {"old database linked", 1}, {"new database in place", 2},
                 {"settings in place", 3}, {"first folder swapped", 4}};
    for (const auto& c : cases) {
        TempDir library;
        {
            CommandHarness local(library.path());
            create_note(local, "旧的");
            write_file(library / "qv_assets/images/5/old.png", "old");
        }
        auto staged = stage_into(library.path(), bytes, model::ImportMode::Overwrite);
        const auto& plan = staged.plan();
        Json folders = Json::array();
        for (const auto& folder : plan.folders)
            folders.push_back({{"name", folder.name}, {"rule", "swap"}, {"device", folder.device}, {"inode", folder.inode}});
        auto dir = library.path();
        write_file(dir / ".sync-import-journal",
                   Json{{"staging", plan.staging}, {"database", plan.database}, {"settings", plan.settings}, {"folders", folders}}
                       .dump());
        staged.hand_over();
        auto staging = staged.folder();
        if (c.steps >= 1) {
            ASSERT_EQ(::link((dir / "app.db").c_str(), (dir / "app.db.before-sync").c_str()), 0);
        }
        if (c.steps >= 2) fs::rename(staging / "app.db", dir / "app.db");
        if (c.steps >= 3) fs::rename(staging / "settings.json", dir / "settings.json");
        if (c.steps >= 4) {
            fs::rename(dir / "qv_assets", staging / "qv_assets.replaced");
            fs::rename(staging / "qv_assets", dir / "qv_assets");
        }

        CommandHarness restarted(dir);
        EXPECT_EQ(note_titles(restarted), (std::vector<std::string>{"乙", "甲"})) << c.name;
        EXPECT_EQ(read_file(dir / "qv_assets/images/12/a.png"), "png bytes") << c.name;
        EXPECT_FALSE(fs::exists(dir / "qv_assets/images/5")) << c.name;
        EXPECT_EQ(read_file(dir / "qv_assets.before-sync/images/5/old.png"), "old") << c.name;
        EXPECT_EQ(read_file(dir / "pdfs/1.pdf"), "%PDF-1.4 tiny") << c.name;
        EXPECT_EQ(read_file(dir / "settings.json"), R"({"lightTheme":"paper"})") << c.name;
        EXPECT_EQ(notes_in(dir / "app.db.before-sync"), "旧的\nok\n") << c.name;
        EXPECT_FALSE(fs::exists(staging)) << c.name;
        EXPECT_FALSE(fs::exists(dir / ".sync-import-journal")) << c.name;
        EXPECT_EQ(single_text(*restarted.state, "PRAGMA integrity_check"), "ok") << c.name;
    }
}

TEST_F(SyncTest, StartRemovesWhatAnUncommittedImportLeftAndStartsANewLibraryWithoutAppDb) {
    create_note(*a, "甲");
    auto package = files / "a.zip";
    ASSERT_TRUE(export_to(*a, package).has_value());
    create_note(*b, "乙");
    b->value("set_config", {{"key", "sync.auto_enabled"}, {"value", "true"}});
    ASSERT_TRUE(import_into(*b, package, "merge").has_value());
    ASSERT_TRUE(import_into(*b, package, "merge").has_value());
    b.reset();
    const auto kept = kept_copies(dir_b.path());
    ASSERT_EQ(kept.size(), 2u) << ::testing::PrintToString(kept);

    // Phase one cut off: a staging folder and a snapshot without a journal; then "app.db" gone,
    // with a log of it still beside (an older version could leave it so between two renames).
    write_file(dir_b / ".sync-staging-123-0/app.db", "half");
    write_file(dir_b / ".sync-tmp-123-0-app.db", "half");
    write_file(dir_b / ".sync-import-app.db", "half");
    fs::remove(dir_b / "app.db");
    write_file(dir_b / "app.db-wal", std::string(4096, 'w'));
    testing::LogCapture log;
    b = std::make_unique<CommandHarness>(dir_b.path());
    for (const char* name : {".sync-staging-123-0", ".sync-tmp-123-0-app.db", ".sync-import-app.db"})
        EXPECT_FALSE(fs::exists(dir_b / name)) << name;
    // A new library, not the one before some import with its automatic push still on.
    EXPECT_EQ(note_titles(*b), std::vector<std::string>{});
    EXPECT_EQ(b->run("get_config", {{"key", "sync.auto_enabled"}}), "ERR 未找到: 配置项 'sync.auto_enabled' 不存在");
    EXPECT_EQ(kept_copies(dir_b.path()), kept);
    auto names = services::kept_copy_names(dir_b.path());
    EXPECT_EQ(log.messages(std::string(services::kSyncLogTarget)),
              std::vector<std::string>{fmt::format("[sync] 未找到 app.db，将新建一个空的资料库；同步导入前保留的副本未被使用，仍在 {}: {}",
                                                   dir_b.path().string(), fmt::join(names, ", "))});
}

// Every database this program's migrations make imports, from whichever version it was left at.
// (A note written at version 5 meets the trigger cascade that version 6 mends, so none is.)
TEST_F(SyncTest, DatabasesOfOlderVersionsImport) {
    for (std::int32_t version : {0, 2, 4, 5, 7, 9, 10, 12, 13, 14}) {
        TempDir old;
        {
            auto db = testing::expect_ok(core::Db::open(old / "app.db"));
            testing::expect_ok(database::create_reference_schema(db, version));
            if (version >= 2 && version != 5)
                testing::expect_ok(db.execute("INSERT INTO notes (title, content) VALUES (?1, '<p>正文</p>')",
                                              fmt::format("版本 {}", version)));
        }
        auto package = craft_package({{"app.db", read_file(old / "app.db")},
                                      {"manifest.json", crafted_manifest(1, {.notes = true})}});
        write_file(files / "old.zip", package);
        auto reply = import_into(*b, files / "old.zip", "merge");
        ASSERT_TRUE(reply.has_value()) << version << ": " << reply.error();
        auto expected = version >= 2 && version != 5 ? std::vector<std::string>{fmt::format("版本 {}", version)}
                                                     : std::vector<std::string>{};
        EXPECT_EQ(note_titles(*b), expected) << version;
        EXPECT_EQ(count(*b->state, "PRAGMA user_version"), 15) << version;
    }
}

TEST_F(SyncTest, OneSyncRunAtATime) {
    create_note(*a, "甲");
    auto package = files / "a.zip";
    ASSERT_TRUE(export_to(*a, package).has_value());
    a->state->sync_turn.set_patience(std::chrono::milliseconds(200));
    {
        auto other_run = a->state->sync_turn.enter();
        ASSERT_TRUE(other_run.has_value());
        EXPECT_EQ(export_to(*a, files / "b.zip").error(), "另一个同步任务正在进行，请稍后再试");
        EXPECT_EQ(import_into(*a, package, "merge").error(), "另一个同步任务正在进行，请稍后再试");
    }
    EXPECT_TRUE(export_to(*a, files / "b.zip").has_value());

    // Quitting waits for the run inside, then refuses every later one.
    std::atomic<bool> left{false};
    std::promise<void> entered;
    std::thread run([&] {
        auto pass = a->state->sync_turn.enter();
        entered.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        left = true;
    });
    entered.get_future().wait();
    EXPECT_TRUE(services::finish_sync_runs(*a->state, std::chrono::seconds(30)));
    EXPECT_TRUE(left);
    run.join();
    EXPECT_EQ(import_into(*a, package, "merge").error(), "程序正在退出，同步未执行");
    EXPECT_EQ(single_text(*a->state, "SELECT group_concat(IFNULL(error, 'ok'), '; ') FROM (SELECT * FROM sync_history ORDER BY id)"),
              "ok; 另一个同步任务正在进行，请稍后再试; 另一个同步任务正在进行，请稍后再试; ok; 程序正在退出，同步未执行");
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
