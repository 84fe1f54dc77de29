#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "core/sqlite.hpp"
#include "database/open.hpp"
#include "database/schema.hpp"
#include "support/lib/test_support.hpp"

namespace cairnote {
namespace {

using core::Db;
using core::Row;
using testing::LogCapture;
using testing::TempDir;

// Log target that the migration code writes under; LogCapture::messages filters by it, so only
// migration lines are compared.
constexpr const char* kSchemaTarget = "cairnote_lib::database::schema";

Db open_raw(const TempDir& dir) {
    auto db = Db::open(dir / "app.db").value();
    EXPECT_TRUE(database::apply_connection_pragmas(db).has_value());
    return db;
}

std::int64_t count(Db& db, const std::string& sql) {
    return db.query_row(sql, [](const Row& r) { return r.i64(0); }).value();
}

std::string text(Db& db, const std::string& sql) {
    return db.query_row(sql, [](const Row& r) { return r.text(0); }).value();
}

// The ASSERT only leaves this helper, not the calling test. Its message carries the SQL and the
// error's display text so a failing batch can be identified.
void run(Db& db, const std::string& sql) {
    auto result = db.execute_batch(sql);
    ASSERT_TRUE(result.has_value()) << sql << ": " << result.error().display();
}

// Every object of the final schema with its statement text, one block per object.
std::string schema_dump(Db& db) {
    // Rows are ordered by type, then name, so the dump is stable. sqlite_stat tables are left out
    // because they appear only after ANALYZE. Objects stored without SQL print "(no sql)".
    std::string dump;
    auto rows = db.query_all("SELECT type, name, tbl_name, sql FROM sqlite_master "
                             "WHERE name NOT LIKE 'sqlite_stat%' ORDER BY type, name",
                             [](const Row& r) -> Result<std::string> {
                                 return TRY(r.text(0)) + " " + TRY(r.text(1)) + " ON " + TRY(r.text(2)) + "\n" +
                                        TRY(r.opt_text(3)).value_or("(no sql)") + "\n";
                             })
                    .value();
    // Each row already ends in a newline; the extra one leaves a blank line between objects.
    for (const auto& row : rows) dump += row + "\n";
    return dump;
}

// A fresh database must pass through every step from v0 to v15 in order, including the v14
// conversion announcing 0 notes.
TEST(SchemaTest, FreshDatabaseRunsEveryStepAndMatchesTheGoldenSchema) {
    TempDir dir;
    LogCapture logs;
    auto db = Db::open(dir / "app.db").value();
    ASSERT_TRUE(database::apply_connection_pragmas(db).has_value());
    ASSERT_TRUE(database::run_migrations(db).has_value());

    EXPECT_EQ(logs.messages(kSchemaTarget), (std::vector<std::string>{
                                                "数据库迁移: v0 -> v1",
                                                "数据库迁移: v1 -> v2",
                                                "数据库迁移: v2 -> v3",
                                                "数据库迁移: v3 -> v4",
                                                "数据库迁移: v4 -> v5",
                                                "数据库迁移: v5 -> v6 (修复 FTS 触发器级联)",
                                                "数据库迁移: v6 -> v7 (笔记模板)",
                                                "数据库迁移: v7 -> v8 (notes.pdf_path)",
                                                "数据库迁移: v8 -> v9 (pdf_path → source_file_path + source_file_type)",
                                                "数据库迁移: v9 -> v10 (自愈 source_file_path / source_file_type)",
                                                "数据库迁移: v10 -> v11（同步历史表）",
                                                "数据库迁移: v11 -> v12（待办任务）",
                                                "数据库迁移: v12 -> v13 (notes 新增 content_html 备份字段)",
                                                "数据库迁移: v13 -> v14 (notes.content HTML → Markdown)",
                                                "[v14] 准备转换 0 条笔记",
                                                "[v14] 转换完成",
                                                "数据库迁移: v14 -> v15 (tasks 定时提醒字段)",
                                                "数据库迁移完成, 当前版本: 15",
                                            }));
    EXPECT_EQ(database::read_user_version(db).value(), 15);
    // WAL journaling and foreign keys come from apply_connection_pragmas, not from the migrations.
    EXPECT_EQ(text(db, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(count(db, "PRAGMA foreign_keys"), 1);

    // Expected row counts after migrating; only app_config, ai_models and note_templates receive
    // seed rows.
    struct Seed {
        const char* table;
        std::int64_t rows;
    } seeds[] = {{"app_config", 3}, {"ai_models", 1},  {"note_templates", 4}, {"folders", 0},
                 {"notes", 0},      {"tags", 0},       {"note_tags", 0},      {"note_links", 0},
                 {"ai_conversations", 0}, {"ai_messages", 0}, {"sync_history", 0}, {"tasks", 0},
                 {"task_links", 0}};
    for (const auto& seed : seeds)
        EXPECT_EQ(count(db, std::string("SELECT COUNT(*) FROM ") + seed.table), seed.rows) << seed.table;
    // The subquery orders by key so group_concat joins the pairs in a fixed order.
    EXPECT_EQ(text(db, "SELECT group_concat(key || '=' || value, ',') FROM (SELECT * FROM app_config ORDER BY key)"),
              "language=zh-CN,sidebar_collapsed=false,theme=light");
    // IFNULL is needed because concatenating a NULL api_key would make the whole string NULL.
    EXPECT_EQ(text(db, "SELECT name || '|' || provider || '|' || api_url || '|' || IFNULL(api_key, 'NULL') || '|' || "
                       "model_id || '|' || is_default FROM ai_models"),
              "Ollama Llama3|ollama|http://localhost:11434|NULL|llama3|1");
    EXPECT_EQ(text(db, "SELECT group_concat(id || ':' || name, ',') FROM note_templates"),
              "1:会议记录,2:读书笔记,3:周报,4:项目文档");

    // Setting CAIRNOTE_UPDATE_GOLDEN rewrites the golden file with this dump before the
    // comparison, so that run passes by construction.
    std::string golden_path = CAIRNOTE_SOURCE_DIR "/tests/unit/golden/schema_v15.txt";
    std::string dump = schema_dump(db);
    if (std::getenv("CAIRNOTE_UPDATE_GOLDEN")) testing::write_file(golden_path, dump);
    EXPECT_EQ(dump, testing::read_file(golden_path)) << "schema differs from " << golden_path;
}

// The first, scoped connection builds a fully migrated database and is closed before the raw
// reopen.
TEST(SchemaTest, CurrentDatabaseIsLeftUntouched) {
    TempDir dir;
    { auto db = testing::open_test_database(dir.path()); }
    LogCapture logs;
    auto db = open_raw(dir);
    // sqlite3_total_changes64 counts rows inserted, updated or deleted on this connection; an
    // equal count afterwards shows the migration wrote no rows.
    auto changes_before = sqlite3_total_changes64(db.handle());
    ASSERT_TRUE(database::run_migrations(db).has_value());
    EXPECT_EQ(sqlite3_total_changes64(db.handle()), changes_before);
    EXPECT_EQ(logs.messages(kSchemaTarget), std::vector<std::string>{"数据库迁移完成, 当前版本: 15"});
}

// Both cases must fail with the exact error text and leave the database as it was: no objects
// created, version unchanged.
TEST(SchemaTest, NewerAndNegativeVersionsAreRefused) {
    struct Case {
        int version;
        const char* error;
    } cases[] = {
        {16, "数据库版本(16)高于应用支持的版本(15), 请升级应用"},
        {-1, "未知的数据库版本: -1"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        auto db = open_raw(dir);
        run(db, "PRAGMA user_version = " + std::to_string(c.version));
        auto result = database::run_migrations(db);
        ASSERT_FALSE(result.has_value()) << c.version;
        EXPECT_EQ(result.error().display(), c.error);
        EXPECT_EQ(count(db, "SELECT COUNT(*) FROM sqlite_master"), 0) << c.version;
        EXPECT_EQ(database::read_user_version(db).value(), c.version);
    }
}

// A database of version 8 with a note that has a PDF; the test then shapes the columns the way
// older builds left them and claims version 9.
Db version_9_database(const TempDir& dir, bool with_new_path_column) {
    // Migrating to 8 gives notes a pdf_path column. Setting user_version 9 by hand skips the real
    // step 9, so the later steps meet this layout instead.
    auto db = open_raw(dir);
    EXPECT_TRUE(database::migrate_to(db, 8).has_value());
    run(db, "INSERT INTO notes (title, content, pdf_path) VALUES ('old', 'x', 'pdfs/1.pdf')");
    run(db, "INSERT INTO notes (title, content) VALUES ('plain', 'y')");
    // Adds source_file_path by hand, plus a note that has a different value in each path column.
    if (with_new_path_column) {
        run(db, "ALTER TABLE notes ADD COLUMN source_file_path TEXT");
        run(db, "INSERT INTO notes (title, content, pdf_path, source_file_path) VALUES ('both', 'z', 'pdfs/a.pdf', "
                "'pdfs/3.pdf')");
    }
    run(db, "PRAGMA user_version = 9");
    return db;
}

// With only pdf_path present, the v10 step renames it and adds source_file_type. A note with a
// path gets the type 'pdf'; a note without one keeps both columns NULL, shown as '-'.
TEST(SchemaTest, Version9WithOnlyTheOldPathColumnIsRenamed) {
    TempDir dir;
    auto db = version_9_database(dir, false);
    LogCapture logs;
    ASSERT_TRUE(database::run_migrations(db).has_value());
    auto columns = database::table_columns(db, "notes").value();
    EXPECT_EQ(std::ranges::count(columns, "pdf_path"), 0);
    EXPECT_EQ(text(db, "SELECT group_concat(title || ':' || IFNULL(source_file_path, '-') || ':' || "
                       "IFNULL(source_file_type, '-'), ',') FROM notes"),
              "old:pdfs/1.pdf:pdf,plain:-:-");
    auto messages = logs.messages(kSchemaTarget);
    EXPECT_NE(std::ranges::find(messages, "[v10 自愈] RENAME COLUMN pdf_path -> source_file_path"), messages.end());
    EXPECT_NE(std::ranges::find(messages, "[v10 自愈] ADD COLUMN source_file_type"), messages.end());
}

// With both columns present, pdf_path is kept. 'both' keeps its own source_file_path (pdfs/3.pdf)
// rather than taking pdfs/a.pdf, while 'old' gets its path from pdf_path.
TEST(SchemaTest, Version9WithBothPathColumnsMergesAndKeepsBoth) {
    TempDir dir;
    auto db = version_9_database(dir, true);
    ASSERT_TRUE(database::run_migrations(db).has_value());
    auto columns = database::table_columns(db, "notes").value();
    EXPECT_EQ(std::ranges::count(columns, "pdf_path"), 1);
    EXPECT_EQ(text(db, "SELECT group_concat(title || ':' || IFNULL(source_file_path, '-') || ':' || "
                       "IFNULL(source_file_type, '-'), ',') FROM notes"),
              "old:pdfs/1.pdf:pdf,plain:-:-,both:pdfs/3.pdf:pdf");
}

// content_html already exists at version 12: a stored copy ('older') survives the v13 step, and a
// NULL copy is filled from content.
TEST(SchemaTest, Version12KeepsAnExistingHtmlCopy) {
    TempDir dir;
    auto db = open_raw(dir);
    ASSERT_TRUE(database::migrate_to(db, 12).has_value());
    run(db, "ALTER TABLE notes ADD COLUMN content_html TEXT");
    run(db, "INSERT INTO notes (title, content, content_html) VALUES ('kept', '<p>new</p>', '<p>older</p>')");
    run(db, "INSERT INTO notes (title, content) VALUES ('copied', '<p>body</p>')");
    ASSERT_TRUE(database::run_migrations(db).has_value());
    EXPECT_EQ(text(db, "SELECT group_concat(title || '=' || content_html, ',') FROM notes"),
              "kept=<p>older</p>,copied=<p>body</p>");
}

// Converting to Markdown must keep updated_at, recompute word_count and update the full-text
// index. The log must announce 3 notes even though 4 rows exist.
TEST(SchemaTest, Version13BodiesBecomeMarkdown) {
    TempDir dir;
    auto db = open_raw(dir);
    ASSERT_TRUE(database::migrate_to(db, 13).has_value());
    run(db, "INSERT INTO notes (title, content, updated_at) VALUES "
            "('html', '<h2>标题</h2><p>Hello <strong>world</strong></p>', '2024-01-02 03:04:05'),"
            "('blank', ' \n\u3000 \n', '2024-01-02 03:04:05'),"
            "('empty', '', '2024-01-02 03:04:05')");
    run(db, "INSERT INTO notes (title, content, is_deleted, deleted_at) VALUES ('trashed', '<p>gone</p>', 1, "
            "'2024-01-03 00:00:00')");
    // Fills the HTML backup that v13 would have made, so the conversion has originals to keep.
    run(db, "UPDATE notes SET content_html = content");
    LogCapture logs;
    ASSERT_TRUE(database::run_migrations(db).has_value());

    // Each expected word_count matches counting every character except the ASCII space: "##
    // 标题\n\nHello **world**" has 22 characters, two of them spaces, giving 20.
    struct Expect {
        const char* title;
        const char* content;
        std::int64_t word_count;
    } expects[] = {
        {"html", "## 标题\n\nHello **world**", 20},
        {"blank", "", 0},
        {"empty", "", 0},
        {"trashed", "gone", 4},
    };
    for (const auto& e : expects) {
        auto row = db.query_row(
            "SELECT content, word_count, updated_at FROM notes WHERE title = ?1",
            [](const Row& r) -> Result<std::tuple<std::string, std::int64_t, std::string>> {
                return std::tuple{TRY(r.text(0)), TRY(r.i64(1)), TRY(r.text(2))};
            },
            e.title);
        ASSERT_TRUE(row.has_value()) << e.title;
        EXPECT_EQ(std::get<0>(*row), e.content) << e.title;
        EXPECT_EQ(std::get<1>(*row), e.word_count) << e.title;
        // The trashed note's updated_at is not compared.
        if (std::string(e.title) != "trashed") {
            EXPECT_EQ(std::get<2>(*row), "2024-01-02 03:04:05") << e.title;
        }
    }
    EXPECT_EQ(text(db, "SELECT content_html FROM notes WHERE title = 'html'"),
              "<h2>标题</h2><p>Hello <strong>world</strong></p>");
    // The full-text index follows the converted body.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM notes_fts WHERE notes_fts MATCH '\"strong\"'"), 0);
    // Only the 'html' note holds "world" after conversion.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM notes_fts WHERE notes_fts MATCH '\"world\"'"), 1);
    auto messages = logs.messages(kSchemaTarget);
    EXPECT_NE(std::ranges::find(messages, "[v14] 准备转换 3 条笔记"), messages.end());
}

// When the reminder columns already exist, the v15 step adds nothing (tasks keeps 12 columns) but
// still records version 15.
TEST(SchemaTest, Version14WithReminderColumnsOnlyWritesTheVersion) {
    TempDir dir;
    auto db = open_raw(dir);
    ASSERT_TRUE(database::migrate_to(db, 14).has_value());
    run(db, "ALTER TABLE tasks ADD COLUMN remind_before_minutes INTEGER");
    run(db, "ALTER TABLE tasks ADD COLUMN reminded_at TEXT");
    ASSERT_TRUE(database::run_migrations(db).has_value());
    EXPECT_EQ(database::read_user_version(db).value(), 15);
    auto columns = database::table_columns(db, "tasks").value();
    EXPECT_EQ(columns.size(), 12u);
}

// A view named tasks lets the step's CREATE TABLE IF NOT EXISTS pass, so the failure comes from a
// later statement in the same step.
TEST(SchemaTest, AStepThatFailsPartWayLeavesThePreviousVersionAndRunsAgain) {
    TempDir dir;
    auto db = open_raw(dir);
    ASSERT_TRUE(database::migrate_to(db, 11).has_value());
    // A view in the way: the step's CREATE TABLE IF NOT EXISTS passes, its first index fails.
    run(db, "CREATE VIEW tasks AS SELECT 1 AS status");
    auto failed = database::run_migrations(db);
    ASSERT_FALSE(failed.has_value());
    // The version stays 11 and neither task_links nor the index exists, so the statements that ran
    // before the failure were undone along with it.
    EXPECT_EQ(database::read_user_version(db).value(), 11);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('task_links', 'idx_tasks_status')"), 0);

    run(db, "DROP VIEW tasks");
    // After the view is removed, the same step runs again from the start.
    ASSERT_TRUE(database::run_migrations(db).has_value());
    EXPECT_EQ(database::read_user_version(db).value(), 15);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM ai_models"), 1);  // no second seed from a re-run
}

// Runs on a fully migrated database; each case reads back its own row through last_insert_rowid.
TEST(SchemaTest, WordCountTriggers) {
    TempDir dir;
    auto db = testing::open_test_database(dir.path());
    struct Case {
        const char* content;
        std::int64_t words;
    } cases[] = {{"a b\nc", 4}, {"中文 笔记", 4}, {"   ", 0}, {"**粗体**\t!", 8}};
    for (const auto& c : cases) {
        // Expected counts follow the characters-minus-spaces rule: "a b\nc" is 5 characters with
        // one space, so 4. Tabs and newlines are counted.
        ASSERT_TRUE(db.execute("INSERT INTO notes (title, content) VALUES ('t', ?1)", c.content).has_value());
        EXPECT_EQ(db.query_row("SELECT word_count FROM notes WHERE id = ?1", [](const Row& r) { return r.i64(0); },
                               db.last_insert_rowid())
                      .value(),
                  c.words)
            << c.content;
    }
    // Id 1 is the first case; changing content recomputes its count to 3.
    run(db, "UPDATE notes SET content = 'x y z' WHERE id = 1");
    EXPECT_EQ(count(db, "SELECT word_count FROM notes WHERE id = 1"), 3);
    // A change of another column leaves the count and the index alone.
    run(db, "UPDATE notes SET word_count = 99 WHERE id = 2");
    run(db, "UPDATE notes SET is_pinned = 1 WHERE id = 2");
    EXPECT_EQ(count(db, "SELECT word_count FROM notes WHERE id = 2"), 99);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM notes_fts WHERE notes_fts MATCH '\"x\"'"), 1);
    // A title change alone must reach the full-text index.
    run(db, "UPDATE notes SET title = 'renamed' WHERE id = 3");
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM notes_fts WHERE notes_fts MATCH 'title:\"renamed\"'"), 1);
}

TEST(SchemaTest, DeletesCascadeWithForeignKeysOn) {
    TempDir dir;
    auto db = testing::open_test_database(dir.path());
    // Folder 2 is a child of folder 1; notes 1 and 3 sit in folder 1 and note 2 in folder 2. Links
    // run between all three notes.
    run(db, "INSERT INTO folders (name) VALUES ('top');"
            "INSERT INTO folders (name, parent_id) VALUES ('child', 1);"
            "INSERT INTO notes (title, content, folder_id) VALUES ('a', 'alpha', 1), ('b', 'beta', 2), ('c', 'gamma', 1);"
            "INSERT INTO tags (name) VALUES ('t');"
            "INSERT INTO note_tags VALUES (1, 1), (2, 1);"
            "INSERT INTO note_links VALUES (1, 2, 'x'), (2, 1, 'y'), (3, 2, 'z');");
    run(db, "DELETE FROM notes WHERE id = 1");
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM note_tags WHERE note_id = 1"), 0);
    // Links from or to note 1 go, whichever side it is on; only the link from 3 to 2 remains.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM note_links"), 1);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM notes_fts WHERE notes_fts MATCH '\"alpha\"'"), 0);
    run(db, "DELETE FROM folders WHERE id = 1");
    // Deleting folder 1 clears folder_id on note 3 and parent_id on folder 2 instead of deleting
    // them; note 2 keeps folder 2.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM notes WHERE folder_id IS NULL"), 1);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM folders WHERE parent_id IS NULL"), 1);
    run(db, "DELETE FROM tags");
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM note_tags"), 0);
    run(db, "INSERT INTO ai_conversations (model_id) VALUES (1);"
            "INSERT INTO ai_messages (conversation_id, role, content) VALUES (1, 'user', 'hi');");
    // Removing the model cascades through its conversation to that conversation's messages.
    run(db, "DELETE FROM ai_models");
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM ai_conversations"), 0);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM ai_messages"), 0);
}

}  // namespace
}  // namespace cairnote
