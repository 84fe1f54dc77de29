/*
 * Tests the trash commands and the file cleanup behind them. Commands run through a CommandHarness
 * on a temporary data folder, and the tests check both database rows and files on disk. Fixture
 * helpers insert notes with plain SQL, create image folders, and read single values back.
 * LogCapture together with asset_log pins down exactly which trash and image log lines each step
 * writes. The purge path cases call services::purge_note_assets directly, and expect a stored
 * source path to be deleted only when it lies inside the data folder's pdfs or sources folder; any
 * other path is kept and a skip line is logged.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "commands/areas.hpp"
#include "services/images.hpp"
#include "services/trash.hpp"
#include "support/lib/command_harness.hpp"

namespace cairnote {
namespace {

namespace fs = std::filesystem;
using core::Json;

// The lines written under the trash and image targets, without their time stamps:
// "<target>][<LEVEL>] <message>".
std::vector<std::string> asset_log(const testing::LogCapture& capture) {
    // For each captured line, finds "][<target>][" and keeps the text from the target onwards,
    // which drops the timestamp prefix. Lines under neither target are dropped, so other modules'
    // logging cannot disturb the comparisons.
    std::vector<std::string> out;
    for (const auto& line : capture.lines()) {
        for (std::string_view target : {services::kTrashLogTarget, services::kImageLogTarget}) {
            auto at = line.find(fmt::format("][{}][", target));
            if (at != std::string::npos) out.push_back(line.substr(at + 2));
        }
    }
    return out;
}
// Builds a line in the form asset_log returns, for example "<trash target>][WARN] <message>".
std::string trash_line(std::string_view level, std::string_view message) {
    return fmt::format("{}][{}] {}", services::kTrashLogTarget, level, message);
}
std::string image_line(std::int64_t id) {
    return fmt::format("{}][INFO] 已删除笔记 {} 的所有图片", services::kImageLogTarget, id);
}

class TrashTest : public ::testing::Test {
protected:
    // root is declared before app, so app is built on root/data and destroyed before the folder is
    // removed.
    testing::TempDir root;
    // The data folder sits one level down, so paths that climb out of it stay inside the test's folder.
    testing::CommandHarness app{root / "data"};
    // data and state are initialised from app, which works only because app is declared above
    // them.
    fs::path data = app.data_dir;
    std::shared_ptr<AppState> state = app.state;

    // Inserts a note with a fixed updated_at. The CASE gives trashed notes a fixed deleted_at and
    // leaves live ones NULL. Returns the new rowid, read while the same lock is still held.
    std::int64_t note(const std::string& title, bool trashed = false, std::optional<std::string> source = std::nullopt) {
        auto db = testing::expect_ok(state->lock_db());
        testing::expect_ok(db->execute(
            "INSERT INTO notes (title, updated_at, is_deleted, deleted_at, source_file_path) VALUES "
            "(?1, '2024-01-01 10:00:00', ?2, CASE WHEN ?2 = 1 THEN '2024-02-01 10:00:00' END, ?3)",
            title, trashed ? 1 : 0, source));
        return db->last_insert_rowid();
    }
    fs::path image_folder(std::int64_t id) { return services::images_dir(data) / std::to_string(id); }
    // One of the files sits in a nested folder, so a deletion that passes must be recursive.
    void give_images(std::int64_t id) {
        testing::write_file(image_folder(id) / "a.png", "png");
        testing::write_file(image_folder(id) / "nested" / "b.jpg", "jpg");
    }
    void sql(const std::string& statement) {
        auto db = testing::expect_ok(state->lock_db());
        testing::expect_ok(db->execute_batch(statement));
    }
    // The query must return one integer row, for example a COUNT(*).
    std::int64_t count(const std::string& query) {
        auto db = testing::expect_ok(state->lock_db());
        return testing::expect_ok(db->query_row(query, core::read_i64));
    }
    std::string column(const std::string& query) {
        auto db = testing::expect_ok(state->lock_db());
        return testing::expect_ok(db->query_row(query, model::text_from_row));
    }
};

TEST_F(TrashTest, TrashAndRestoreChangeOnlyTheTrashState) {
    auto n = note("n");
    // Pinning and an older updated_at are set first, so the final check shows that trash and
    // restore leave both untouched.
    sql(fmt::format("UPDATE notes SET is_pinned = 1, updated_at = '2023-05-05 05:05:05' WHERE id = {}", n));
    struct Case {
        const char* name;
        const char* command;
        std::int64_t id;
        std::string reply;
    } cases[] = {
        {"trash", "soft_delete_note", n, "null"},
        {"trash again", "soft_delete_note", n, fmt::format("ERR 未找到: 笔记 {} 不存在或已在回收站", n)},
        {"trash missing", "soft_delete_note", 404, "ERR 未找到: 笔记 404 不存在或已在回收站"},
        {"restore", "restore_note", n, "null"},
        {"restore a live note", "restore_note", n, fmt::format("ERR 未找到: 笔记 {} 不存在或不在回收站", n)},
        {"restore missing", "restore_note", 404, "ERR 未找到: 笔记 404 不存在或不在回收站"},
    };
    // The cases run in order and each one depends on the state the previous one left. For example,
    // "trash again" fails because the first case has already trashed the note.
    for (const auto& c : cases) EXPECT_EQ(app.run(c.command, {{"id", c.id}}), c.reply) << c.name;
    EXPECT_EQ(column(fmt::format("SELECT updated_at || ' ' || is_pinned || ' ' || is_deleted || ' ' || "
                                 "ifnull(deleted_at, 'null') FROM notes WHERE id = {}",
                                 n)),
              "2023-05-05 05:05:05 1 0 null");
}

TEST_F(TrashTest, ANoteWhoseFolderWentAwayIsRestoredWithoutFolder) {
    auto folder = app.value("create_folder", {{"name", "f"}})["id"].get<std::int64_t>();
    auto n = note("n");
    sql(fmt::format("UPDATE notes SET folder_id = {} WHERE id = {}", folder, n));
    EXPECT_EQ(app.run("soft_delete_note", {{"id", n}}), "null");
    EXPECT_EQ(app.run("delete_folder", {{"id", folder}}), "null");
    EXPECT_EQ(app.run("restore_note", {{"id", n}}), "null");
    // The folder was deleted while the note sat in the trash, so the restore must clear folder_id.
    EXPECT_EQ(count(fmt::format("SELECT COUNT(*) FROM notes WHERE id = {} AND folder_id IS NULL AND is_deleted = 0", n)), 1);
}

// A purge of a live or missing note fails with the not-found error and touches no files.
TEST_F(TrashTest, ALiveNoteCannotBePurged) {
    auto n = note("live");
    sql(fmt::format("UPDATE notes SET source_file_path = 'pdfs/{0}.pdf' WHERE id = {0}", n));
    give_images(n);
    testing::write_file(data / "pdfs" / fmt::format("{}.pdf", n), "%PDF");
    EXPECT_EQ(app.run("permanent_delete_note", {{"id", n}}), fmt::format("ERR 未找到: 笔记 {} 不存在或不在回收站", n));
    EXPECT_EQ(app.run("permanent_delete_note", {{"id", 404}}), "ERR 未找到: 笔记 404 不存在或不在回收站");
    EXPECT_TRUE(fs::exists(image_folder(n) / "a.png"));
    EXPECT_TRUE(fs::exists(data / "pdfs" / fmt::format("{}.pdf", n)));
    EXPECT_EQ(count("SELECT COUNT(*) FROM notes"), 1);
}

TEST_F(TrashTest, PurgeDeletesTheRowThenItsImageFolderAndItsOwnCopy) {
    auto other = note("other");
    auto n = note("doomed", /*trashed=*/true);
    const auto relative = fmt::format("pdfs/{}.pdf", n);
    sql(fmt::format("UPDATE notes SET source_file_path = '{}', source_file_type = 'pdf' WHERE id = {}", relative, n));
    // This is the first tag in a fresh database, so it gets id 1, which the note_tags row below
    // refers to.
    sql("INSERT INTO tags (name) VALUES ('t')");
    // The links point both ways, so the zero count shows that rows naming the note as source and
    // rows naming it as target are both removed.
    sql(fmt::format("INSERT INTO note_tags VALUES ({0}, 1); INSERT INTO note_links (source_id, target_id) VALUES "
                    "({0}, {1}), ({1}, {0})",
                    n, other));
    give_images(n);
    testing::write_file(data / relative, "%PDF");

    testing::LogCapture capture;
    EXPECT_EQ(app.run("permanent_delete_note", {{"id", n}}), "null");
    EXPECT_EQ(count("SELECT COUNT(*) FROM notes"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM note_tags") + count("SELECT COUNT(*) FROM note_links"), 0);
    EXPECT_FALSE(fs::exists(image_folder(n)));
    EXPECT_FALSE(fs::exists(data / relative));
    // Only the note's own image folder goes; the images root stays.
    EXPECT_TRUE(fs::exists(services::images_dir(data)));
    // The image line comes before the trash line, which fixes the order of the two cleanups.
    EXPECT_EQ(asset_log(capture),
              (std::vector<std::string>{image_line(n), trash_line("INFO", fmt::format("已删除笔记 {} 源文件: {}", n, relative))}));
}

TEST_F(TrashTest, PurgeRemovesOnlyTheApplicationsOwnFiles) {
    const fs::path outside = root / "outside";
    testing::write_file(outside / "user.md", "# mine");
    testing::write_file(root / "beside.txt", "beside the data folder");
    testing::write_file(outside / "secret.txt", "secret");
    // The folder link and the file link sit inside pdfs but point to the outside folder.
    fs::create_directory_symlink(outside, data / "pdfs" / "link");
    fs::create_symlink(outside / "secret.txt", data / "pdfs" / "9.pdf");
    // A folder stands where 10.pdf is expected. Its content makes removal fail with "Directory not
    // empty", which covers the WARN case.
    testing::write_file(data / "pdfs" / "10.pdf" / "inside", "a folder where a file was expected");
    const auto skipped = [](std::int64_t id, std::string_view stored) {
        return trash_line("INFO", fmt::format("笔记 {} 的源文件不在应用数据目录的 pdfs 或 sources 中，未删除: {}", id, stored));
    };

    struct Case {
        const char* name;
        std::string stored;
        std::string file;            // relative to the data folder, created before the purge unless empty
        fs::path kept;               // must still exist afterwards (empty: none)
        bool removed;                // `file` is gone afterwards
        std::vector<std::string> log;
    } cases[] = {
        {"own PDF copy", "pdfs/1.pdf", "pdfs/1.pdf", {}, true, {trash_line("INFO", "已删除笔记 1 源文件: pdfs/1.pdf")}},
        {"own source copy", "sources/2.docx", "sources/2.docx", {}, true,
         {trash_line("INFO", "已删除笔记 2 源文件: sources/2.docx")}},
        {"below a sub-folder", "sources/old/3.doc", "sources/old/3.doc", {}, true,
         {trash_line("INFO", "已删除笔记 3 源文件: sources/old/3.doc")}},
        {"already gone: silent", "pdfs/4.pdf", "", {}, false, {}},
        {"the user's Markdown file", (outside / "user.md").string(), "", outside / "user.md", false,
         {skipped(5, (outside / "user.md").string())}},
        {"climbing out", "../beside.txt", "", root / "beside.txt", false, {skipped(6, "../beside.txt")}},
        {"climbing back to the database", "pdfs/../app.db", "", data / "app.db", false, {skipped(7, "pdfs/../app.db")}},
        {"outside the asset folders", "settings.json", "settings.json", data / "settings.json", false,
         {skipped(8, "settings.json")}},
        {"through a folder link", "pdfs/link/secret.txt", "", outside / "secret.txt", false,
         {skipped(9, "pdfs/link/secret.txt")}},
        {"a file link is removed as a link", "pdfs/9.pdf", "", outside / "secret.txt", false,
         {trash_line("INFO", "已删除笔记 10 源文件: pdfs/9.pdf")}},
        {"the folder itself", "pdfs", "", data / "pdfs", false, {skipped(11, "pdfs")}},
        {"removal fails", "pdfs/10.pdf", "", data / "pdfs" / "10.pdf" / "inside", false,
         {trash_line("WARN", fmt::format("删除源文件 {} 失败: Directory not empty (os error 39)",
                                         (data / "pdfs" / "10.pdf").string()))}},
    };
    // ids start at 1 and rise by one per case, matching the note numbers in the expected log
    // lines.
    std::int64_t id = 0;
    for (const auto& c : cases) {
        ++id;
        if (!c.file.empty()) testing::write_file(data / c.file, "content");
        testing::LogCapture capture;
        services::purge_note_assets(data, id, c.stored);
        if (!c.file.empty()) EXPECT_EQ(!fs::exists(data / c.file), c.removed) << c.name;
        if (!c.kept.empty()) EXPECT_TRUE(fs::exists(c.kept)) << c.name;
        EXPECT_EQ(asset_log(capture), c.log) << c.name;
    }
    // symlink_status looks at the link itself, so this checks that the link was removed while its
    // target stayed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(data / "pdfs" / "9.pdf"))) << "the link itself is gone";
    EXPECT_EQ(testing::read_file(outside / "secret.txt"), "secret");
}

TEST_F(TrashTest, PurgeWithoutSourceOrImagesLogsNothing) {
    testing::LogCapture capture;
    services::purge_note_assets(data, 77, std::nullopt);
    EXPECT_TRUE(asset_log(capture).empty());
}

// Deleting an image folder that is a link removes only the link and reports success. An id with no
// folder at all also reports success.
TEST_F(TrashTest, AnImageFolderLinkIsRemovedAsALink) {
    const fs::path elsewhere = root / "elsewhere";
    testing::write_file(elsewhere / "keep.png", "png");
    fs::create_directory_symlink(elsewhere, image_folder(5));
    EXPECT_TRUE(services::delete_note_image_dir(data, 5));
    EXPECT_FALSE(fs::exists(fs::symlink_status(image_folder(5))));
    EXPECT_TRUE(fs::exists(elsewhere / "keep.png"));
    EXPECT_TRUE(services::delete_note_image_dir(data, 6));  // nothing there
}

TEST_F(TrashTest, ListTrashPagesTheMostRecentlyTrashedFirst) {
    // deleted_at rises by one minute per note. For example, i = 75 gives '01:15', so t129 is the
    // most recent.
    for (int i = 0; i < 130; ++i) {
        auto n = note(fmt::format("t{}", i), /*trashed=*/true);
        sql(fmt::format("UPDATE notes SET deleted_at = '2024-01-01 {:02}:{:02}:00' WHERE id = {}", i / 60, i % 60, n));
    }
    note("live");
    struct Case {
        const char* name;
        Json args;
        std::uint64_t page, page_size, items;
    } cases[] = {
        {"defaults", Json::object(), 1, 20, 20},
        {"null size", {{"pageSize", nullptr}}, 1, 20, 20},
        {"zero size", {{"pageSize", 0}}, 1, 1, 1},
        {"size capped", {{"pageSize", 1000}}, 1, 100, 100},
        {"second page", {{"page", 2}, {"pageSize", 100}}, 2, 100, 30},
        {"huge page", {{"page", 18446744073709551615ull}}, 18446744073709551615ull, 20, 0},
    };
    for (const auto& c : cases) {
        auto page = app.value("list_trash", c.args);
        EXPECT_EQ(page["total"], 130) << c.name;
        EXPECT_EQ(page["page"], c.page) << c.name;
        EXPECT_EQ(page["page_size"], c.page_size) << c.name;
        EXPECT_EQ(page["items"].size(), c.items) << c.name;
    }
    // With the default size of 20 the first page runs from t129 down to t110.
    auto first = app.value("list_trash");
    EXPECT_EQ(first["items"][0]["title"], "t129");
    EXPECT_EQ(first["items"][19]["title"], "t110");
}

// Three trashed notes with images, one of which also has a source file, plus two live notes. The
// command's reply is the number of rows deleted.
TEST_F(TrashTest, EmptyTrashDeletesEveryTrashedNoteThenCleansItsFiles) {
    std::vector<std::int64_t> trashed;
    for (int i = 0; i < 3; ++i) {
        auto n = note("trashed", /*trashed=*/true);
        give_images(n);
        trashed.push_back(n);
    }
    sql(fmt::format("UPDATE notes SET source_file_path = 'sources/{0}.docx' WHERE id = {0}", trashed[0]));
    testing::write_file(data / "sources" / fmt::format("{}.docx", trashed[0]), "docx");
    auto live1 = note("live");
    auto live2 = note("live");
    give_images(live1);

    testing::LogCapture capture;
    EXPECT_EQ(app.run("empty_trash"), "3");
    EXPECT_EQ(count("SELECT COUNT(*) FROM notes"), 2);
    for (auto n : trashed) EXPECT_FALSE(fs::exists(image_folder(n))) << n;
    EXPECT_FALSE(fs::exists(data / "sources" / fmt::format("{}.docx", trashed[0])));
    EXPECT_TRUE(fs::exists(image_folder(live1)));
    auto lines = asset_log(capture);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), trash_line("INFO", "清空回收站: DB 删除 3 条，清理 3 个笔记的资产"));
    EXPECT_EQ(lines.size(), 5u);  // three image folders, one source file, the summary

    testing::LogCapture again;
    // A second run finds nothing to delete and still writes its summary line.
    EXPECT_EQ(app.run("empty_trash"), "0");
    EXPECT_EQ(asset_log(again), (std::vector<std::string>{trash_line("INFO", "清空回收站: DB 删除 0 条，清理 0 个笔记的资产")}));
    (void)live2;
}

// The daily note counts as live, so trash_all_notes moves 4 + 1 = 5 notes, and the total in the
// trash becomes 5 + 2 = 7.
TEST_F(TrashTest, TrashAllNotesMovesEveryLiveNote) {
    for (int i = 0; i < 4; ++i) note("live");
    app.value("get_or_create_daily", {{"date", "2024-03-05"}});
    note("old", /*trashed=*/true);
    note("old", /*trashed=*/true);

    EXPECT_EQ(app.run("trash_all_notes"), "5");
    EXPECT_EQ(app.value("list_trash")["total"], 7);
    // Every note trashed by this call shares one deleted_at that differs from the fixed time of
    // the notes trashed earlier.
    EXPECT_EQ(count("SELECT COUNT(DISTINCT deleted_at) FROM notes WHERE deleted_at != '2024-02-01 10:00:00'"), 1);
    // With no live notes left, a repeat moves none.
    EXPECT_EQ(app.run("trash_all_notes"), "0");
}

}  // namespace
}  // namespace cairnote
