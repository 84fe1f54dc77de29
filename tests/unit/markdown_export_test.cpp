/*
 * Tests Markdown export through a Dispatcher built on markdown_registry, with a RecordingEventSink
 * catching progress and done events. Notes and folders are inserted with raw SQL, so tests can set
 * ids, parents, trash flags and dates, and even create broken rows. The written files are then
 * read back into a map from relative path to content. Cases cover the folder-mirroring layout,
 * daily notes, name cleaning, per-note errors, path escapes, folder loops and single-note export.
 */
#include <gtest/gtest.h>

#include <set>

#include "commands/areas.hpp"
#include "services/markdown_export.hpp"
#include "services/notes.hpp"
#include "support/lib/command_harness.hpp"
#include "support/lib/test_support.hpp"

namespace cairnote {
namespace {

namespace fs = std::filesystem;
using commands::Value;
using testing::read_file;
using testing::markdown_registry;
using testing::RecordingEventSink;
using testing::TempDir;

// The defaults give a live, non-daily note with no folder, so only title and content must be
// given.
struct NoteRow {
    std::string title;
    std::string content;
    std::optional<std::int64_t> folder_id = std::nullopt;
    bool is_daily = false;
    std::optional<std::string> daily_date = std::nullopt;
    std::string updated_at = "2025-01-01 00:00:00";
    bool is_deleted = false;
};

class MarkdownExportTest : public ::testing::Test {
protected:
    TempDir dir;
    TempDir out_parent;
    // The output folder sits inside its own temporary parent, so a test can check that nothing was
    // written beside it.
    fs::path out = out_parent / "export";
    std::shared_ptr<AppState> state = testing::make_test_state(dir.path());
    RecordingEventSink events;

    commands::Reply call(std::string_view name, const core::Json& args) {
        // A fresh dispatcher is built for each call. invoke returns whether the command was
        // accepted, and the reply arrives through the callback.
        commands::Dispatcher dispatcher(markdown_registry(), commands::CommandContext{state, &events, dir.path()}, 1);
        std::optional<commands::Reply> reply;
        EXPECT_TRUE(dispatcher.invoke(name, &args, [&](commands::Reply r) { reply = std::move(r); }));
        // If no callback ran, the test gets an error reply instead of an empty optional.
        return reply.value_or(std::unexpected(std::string("no reply")));
    }

    std::int64_t folder(std::int64_t id, const std::string& name, std::optional<std::int64_t> parent = std::nullopt) {
        // value() throws on a failed lock or insert, which fails the test at setup.
        auto db = state->lock_db().value();
        db->execute("INSERT INTO folders (id, name, parent_id) VALUES (?1, ?2, ?3)", id, name, parent).value();
        return id;
    }

    std::int64_t add(const NoteRow& n) {
        auto db = state->lock_db().value();
        db->execute("INSERT INTO notes (title, content, folder_id, is_daily, daily_date, updated_at, is_deleted) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                    n.title, n.content, n.folder_id, n.is_daily, n.daily_date, n.updated_at, n.is_deleted)
            .value();
        return db->last_insert_rowid();
    }

    Value export_all() { return call("export_notes", {{"outputDir", out.string()}}).value(); }

    // Every regular file below a folder, relative to it, with its content.
    static std::map<std::string, std::string> tree(const fs::path& root) {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = read_file(entry.path());
        return files;
    }
};

TEST(SanitizeFileNameTest, Rule) {
    struct Case {
        const char* name;
        std::string input;
        std::string output;
    };
    const Case cases[] = {
        {"reserved characters", "\"*/:<>?\\|", "_________"},
        {"spaces only", "   ", "未命名"},
        {"empty", "", "未命名"},
        {"leading space and trailing colon", " 会议:", "会议_"},
        {"ideographic spaces trimmed", "\u3000周报\u3000", "周报"},
        {"dots and control characters kept", ".env\t.x", ".env\t.x"},
        {"dot names are not changed here", "..", ".."},
    };
    // Reserved characters each become one underscore, and an empty or blank name becomes the fixed
    // default. Trimming covers U+3000 as well as ASCII spaces. Dot-only names pass through here;
    // the escape test shows the exporter itself replacing them.
    for (const auto& c : cases) EXPECT_EQ(services::sanitize_file_name(c.input), c.output) << c.name;
}

TEST_F(MarkdownExportTest, LayoutMirrorsTheFolderTree) {
    folder(1, "A");
    folder(2, "B", 1);
    // Folder 3's chain runs 3->2->1, giving the path A/B/C_ once "C:" is cleaned.
    folder(3, "C:", 2);
    add({.title = "深处", .content = "in C", .folder_id = 3, .updated_at = "2025-01-05 00:00:00"});
    add({.title = "散记", .content = "no folder", .updated_at = "2025-01-04 00:00:00"});
    // A daily note ignores its title and its folder. It is named by daily_date under the daily
    // folder, and without a date it becomes unknown.md.
    add({.title = "ignored title", .content = "daily", .folder_id = 1, .is_daily = true,
         .daily_date = "2025-03-02", .updated_at = "2025-01-03 00:00:00"});
    add({.title = "no date", .content = "daily without date", .is_daily = true, .updated_at = "2025-01-02 00:00:00"});
    add({.title = "gone", .content = "trashed", .is_deleted = true});
    {
        // A folder id that names no folder (only possible with the key check off).
        auto db = state->lock_db().value();
        // With the check off, the note can point at folder 99, which doesn't exist. It is filed
        // with the notes that have no folder.
        db->execute_batch("PRAGMA foreign_keys = OFF").value();
        db->execute("INSERT INTO notes (title, content, folder_id, updated_at) VALUES ('孤儿', 'orphan', 99, "
                    "'2025-01-01 00:00:00')")
            .value();
        db->execute_batch("PRAGMA foreign_keys = ON").value();
    }

    auto reply = export_all();
    // The count is 5 because the trashed note is skipped, and output_dir echoes the argument.
    EXPECT_EQ(reply.dump(), Value({{"exported", 5}, {"errors", Value::array()}, {"output_dir", out.string()}}).dump());
    EXPECT_EQ(tree(out), (std::map<std::string, std::string>{
                             {"A/B/C_/深处.md", "in C"},
                             {"未分类/散记.md", "no folder"},
                             {"每日笔记/2025-03-02.md", "daily"},
                             {"每日笔记/unknown.md", "daily without date"},
                             {"未分类/孤儿.md", "orphan"},
                         }));

    // Progress before each file, most recently updated first, then the result.
    std::vector<std::string> seen;
    // Updated times run from 01-05 down to 01-01, which gives the order of the progress events.
    for (const auto& [name, payload] : events.events()) seen.push_back(name + " " + payload.dump());
    EXPECT_EQ(seen, (std::vector<std::string>{
                        R"(export:progress {"current":1,"total":5,"file_name":"深处.md"})",
                        R"(export:progress {"current":2,"total":5,"file_name":"散记.md"})",
                        R"(export:progress {"current":3,"total":5,"file_name":"2025-03-02.md"})",
                        R"(export:progress {"current":4,"total":5,"file_name":"unknown.md"})",
                        R"(export:progress {"current":5,"total":5,"file_name":"孤儿.md"})",
                        "export:done " + reply.dump(),
                    }));
}

TEST_F(MarkdownExportTest, FolderExportTakesOnlyNotesDirectlyInIt) {
    folder(1, "Parent");
    folder(2, "Child", 1);
    add({.title = "child note", .content = "x", .folder_id = 2});
    // The subfolder's note is not included, yet the output folder is still created.
    auto reply = call("export_notes", {{"outputDir", out.string()}, {"folderId", 1}}).value();
    EXPECT_EQ(reply["exported"], 0);
    EXPECT_TRUE(fs::is_directory(out));
    EXPECT_TRUE(tree(out).empty());

    reply = call("export_notes", {{"outputDir", out.string()}, {"folderId", 2}}).value();
    EXPECT_EQ(reply["exported"], 1);
    // A folder export still writes under the full parent chain.
    EXPECT_EQ(tree(out), (std::map<std::string, std::string>{{"Parent/Child/child note.md", "x"}}));
}

TEST_F(MarkdownExportTest, SameNameLeavesTheLeastRecentlyUpdatedNote) {
    add({.title = "重名", .content = "newer", .updated_at = "2025-02-02 00:00:00"});
    add({.title = "重名", .content = "older", .updated_at = "2025-01-01 00:00:00"});
    // Both notes count as exported. The older one is written later because files are written
    // newest first, so its content is the one left.
    EXPECT_EQ(export_all()["exported"], 2);
    EXPECT_EQ(tree(out), (std::map<std::string, std::string>{{"未分类/重名.md", "older"}}));
}

TEST_F(MarkdownExportTest, NoteFailuresAreCollectedAndTheExportGoesOn) {
    folder(1, "blocked");
    fs::create_directories(out);
    // A plain file named blocked stops the folder from being made, and a directory named taken.md
    // stops the write.
    testing::write_file(out / "blocked", "a file where the folder should be");
    fs::create_directories(out / "未分类" / "taken.md");
    add({.title = "in blocked", .content = "x", .folder_id = 1, .updated_at = "2025-01-03 00:00:00"});
    add({.title = "taken", .content = "x", .updated_at = "2025-01-02 00:00:00"});
    add({.title = "fine", .content = "ok", .updated_at = "2025-01-01 00:00:00"});

    auto reply = export_all();
    EXPECT_EQ(reply["exported"], 1);
    // Each error reads title, colon, step and OS message, listed in update order.
    EXPECT_EQ(reply["errors"], Value({"in blocked: 创建目录失败 - Not a directory (os error 20)",
                                      "taken: 写入失败 - Is a directory (os error 21)"}));
    // No progress for the note whose folder could not be made; the failed write had one.
    std::vector<std::string> progress;
    for (const auto& [name, payload] : events.events())
        if (name == "export:progress") progress.push_back(payload["file_name"]);
    EXPECT_EQ(progress, (std::vector<std::string>{"taken.md", "fine.md"}));
    EXPECT_EQ(read_file(out / "未分类" / "fine.md"), "ok");
}

TEST_F(MarkdownExportTest, StoredNamesCannotLeaveTheOutputFolder) {
    folder(1, "..");
    folder(2, " . ", 1);
    add({.title = "..", .content = "dot title", .folder_id = 2});
    add({.title = "up", .content = "in dot-dot folder", .folder_id = 1});
    add({.title = "x", .content = "bad date", .is_daily = true, .daily_date = "../../escaped"});
    add({.title = "y", .content = "not a real day", .is_daily = true, .daily_date = "2025-02-30"});

    // ".." becomes "__", " . " is trimmed to "." and becomes "_", and the title ".." becomes
    // "__.md". In the date, each '/' becomes '_', leaving ".._.._escaped", and dates are not
    // checked as real days.
    EXPECT_EQ(export_all()["exported"], 4);
    EXPECT_EQ(tree(out), (std::map<std::string, std::string>{
                             {"__/_/__.md", "dot title"},
                             {"__/up.md", "in dot-dot folder"},
                             {"每日笔记/.._.._escaped.md", "bad date"},
                             {"每日笔记/2025-02-30.md", "not a real day"},
                         }));
    // Nothing landed next to the output folder or above it.
    std::set<std::string> beside;
    for (const auto& entry : fs::directory_iterator(out_parent.path())) beside.insert(entry.path().filename());
    EXPECT_EQ(beside, std::set<std::string>{"export"});
}

TEST_F(MarkdownExportTest, StoredFolderLoopDoesNotHangTheExport) {
    folder(1, "A");
    folder(2, "B", 1);
    {
        auto db = state->lock_db().value();
        // Folders 1 and 2 now parent each other. The expected B/A shows that the walk up from A
        // stops after B instead of repeating.
        db->execute("UPDATE folders SET parent_id = 2 WHERE id = 1").value();
    }
    add({.title = "looped", .content = "x", .folder_id = 1});
    EXPECT_EQ(export_all()["exported"], 1);
    EXPECT_EQ(tree(out), (std::map<std::string, std::string>{{"B/A/looped.md", "x"}}));
}

TEST_F(MarkdownExportTest, EmptyLibrary) {
    auto reply = export_all();
    // An empty library still creates the output folder and sends only the done event.
    EXPECT_EQ(reply.dump(), Value({{"exported", 0}, {"errors", Value::array()}, {"output_dir", out.string()}}).dump());
    EXPECT_TRUE(fs::is_directory(out));
    ASSERT_EQ(events.events().size(), 1u);
    EXPECT_EQ(events.events()[0].first, "export:done");
}

TEST_F(MarkdownExportTest, ExportFailsWholeWhenTheOutputFolderCannotBeMade) {
    testing::write_file(out, "a file");
    // out is a file, so out/sub can't be made. The whole command then fails with an IO error
    // before any event is sent.
    EXPECT_EQ(call("export_notes", {{"outputDir", (out / "sub").string()}}).error(),
              "IO 错误: Not a directory (os error 20)");
    EXPECT_TRUE(events.events().empty());
}

TEST_F(MarkdownExportTest, SingleNote) {
    auto live = add({.title = "t", .content = "# 内容\n"});
    auto trashed = add({.title = "t", .content = "x", .is_deleted = true});
    const fs::path target = out / "new" / "folder" / "note.txt";
    // Missing parent folders are created, the content is written unchanged whatever the extension,
    // and the reply is null.
    EXPECT_EQ(call("export_single_note", {{"id", live}, {"filePath", target.string()}}).value(), nullptr);
    EXPECT_EQ(read_file(target), "# 内容\n");

    // A trashed id and an unknown id get the same not-found error carrying the id, and no file is
    // written.
    for (auto id : {trashed, std::int64_t{999}})
        EXPECT_EQ(call("export_single_note", {{"id", id}, {"filePath", (out / "x.md").string()}}).error(),
                  "未找到: 笔记 " + std::to_string(id) + " 不存在");
    EXPECT_FALSE(fs::exists(out / "x.md"));
}

}  // namespace
}  // namespace cairnote
