#include "database/schema.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "core/unicode.hpp"
#include "database/html_to_markdown.hpp"

namespace cairnote::database {

namespace {

using core::Db;

// Set while a reference schema is built: its steps migrate nobody's library and are not logged.
thread_local bool building_reference = false;

// While building_reference is set this returns a logger built once with no sinks, so its messages
// go nowhere; otherwise it returns the shared schema logger.
spdlog::logger& log() {
    static spdlog::logger silent("cairnote-schema-reference", spdlog::sinks_init_list{});
    return building_reference ? silent : core::logger(kSchemaLogTarget);
}

// IF NOT EXISTS and INSERT OR IGNORE make the batch harmless on a table that already exists, and
// rows that already hold a value keep it.
constexpr std::string_view kCreateAppConfig = R"(CREATE TABLE IF NOT EXISTS app_config (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (datetime('now', 'localtime')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now', 'localtime'))
);
INSERT OR IGNORE INTO app_config (key, value) VALUES ('theme', 'light');
INSERT OR IGNORE INTO app_config (key, value) VALUES ('language', 'zh-CN');
INSERT OR IGNORE INTO app_config (key, value) VALUES ('sidebar_collapsed', 'false');)";

// ON DELETE SET NULL only takes effect because apply_connection_pragmas turns foreign keys on;
// deleting a folder then leaves its notes and subfolders without a parent.
constexpr std::string_view kStepV2 = R"(CREATE TABLE IF NOT EXISTS folders (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    parent_id INTEGER REFERENCES folders(id) ON DELETE SET NULL,
    sort_order INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now', 'localtime'))
);
CREATE TABLE IF NOT EXISTS notes (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    title TEXT NOT NULL,
    content TEXT NOT NULL DEFAULT '',
    folder_id INTEGER REFERENCES folders(id) ON DELETE SET NULL,
    is_daily INTEGER NOT NULL DEFAULT 0,
    daily_date TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now', 'localtime')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now', 'localtime'))
);
CREATE INDEX IF NOT EXISTS idx_notes_folder ON notes(folder_id);
CREATE INDEX IF NOT EXISTS idx_notes_updated ON notes(updated_at DESC);
CREATE INDEX IF NOT EXISTS idx_notes_daily ON notes(is_daily, daily_date);)";

// ALTER TABLE ADD COLUMN has no IF NOT EXISTS, so this batch fails if the columns exist and must
// not run twice. notes_fts is an external-content index kept in step by the three triggers. The
// final INSERT indexes the notes that existed before the triggers did.
constexpr std::string_view kStepV3 = R"(ALTER TABLE notes ADD COLUMN is_pinned INTEGER NOT NULL DEFAULT 0;
ALTER TABLE notes ADD COLUMN is_deleted INTEGER NOT NULL DEFAULT 0;
ALTER TABLE notes ADD COLUMN deleted_at TEXT;
ALTER TABLE notes ADD COLUMN word_count INTEGER NOT NULL DEFAULT 0;
CREATE TABLE IF NOT EXISTS tags (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    color TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now', 'localtime'))
);
CREATE TABLE IF NOT EXISTS note_tags (
    note_id INTEGER NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
    tag_id INTEGER NOT NULL REFERENCES tags(id) ON DELETE CASCADE,
    PRIMARY KEY (note_id, tag_id)
);
CREATE TABLE IF NOT EXISTS note_links (
    source_id INTEGER NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
    target_id INTEGER NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
    context TEXT,
    PRIMARY KEY (source_id, target_id)
);
CREATE VIRTUAL TABLE IF NOT EXISTS notes_fts USING fts5(
    title,
    content,
    content=notes,
    content_rowid=id,
    tokenize='unicode61'
);
CREATE TRIGGER IF NOT EXISTS notes_fts_insert AFTER INSERT ON notes BEGIN
    INSERT INTO notes_fts(rowid, title, content) VALUES (new.id, new.title, new.content);
END;
CREATE TRIGGER IF NOT EXISTS notes_fts_update AFTER UPDATE ON notes BEGIN
    INSERT INTO notes_fts(notes_fts, rowid, title, content) VALUES('delete', old.id, old.title, old.content);
    INSERT INTO notes_fts(rowid, title, content) VALUES (new.id, new.title, new.content);
END;
CREATE TRIGGER IF NOT EXISTS notes_fts_delete AFTER DELETE ON notes BEGIN
    INSERT INTO notes_fts(notes_fts, rowid, title, content) VALUES('delete', old.id, old.title, old.content);
END;
CREATE INDEX IF NOT EXISTS idx_notes_deleted ON notes(is_deleted, deleted_at);
CREATE INDEX IF NOT EXISTS idx_notes_pinned ON notes(is_pinned, updated_at DESC) WHERE is_deleted = 0;
CREATE INDEX IF NOT EXISTS idx_note_tags_tag ON note_tags(tag_id);
CREATE INDEX IF NOT EXISTS idx_note_links_target ON note_links(target_id);
INSERT INTO notes_fts(rowid, title, content) SELECT id, title, content FROM notes;)";

// The model row is a plain INSERT, so each run of this batch adds another default row.
constexpr std::string_view kStepV4 = R"(CREATE TABLE IF NOT EXISTS ai_models (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    provider TEXT NOT NULL,
    api_url TEXT NOT NULL,
    api_key TEXT,
    model_id TEXT NOT NULL,
    is_default INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (datetime('now', 'localtime'))
);
CREATE TABLE IF NOT EXISTS ai_conversations (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    title TEXT NOT NULL DEFAULT '新对话',
    model_id INTEGER NOT NULL REFERENCES ai_models(id) ON DELETE CASCADE,
    created_at TEXT NOT NULL DEFAULT (datetime('now', 'localtime')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now', 'localtime'))
);
CREATE TABLE IF NOT EXISTS ai_messages (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    conversation_id INTEGER NOT NULL REFERENCES ai_conversations(id) ON DELETE CASCADE,
    role TEXT NOT NULL,
    content TEXT NOT NULL,
    references_json TEXT,
    created_at TEXT NOT NULL DEFAULT (datetime('now', 'localtime'))
);
CREATE INDEX IF NOT EXISTS idx_ai_conv_updated ON ai_conversations(updated_at DESC);
CREATE INDEX IF NOT EXISTS idx_ai_msg_conv ON ai_messages(conversation_id, created_at);
INSERT INTO ai_models (name, provider, api_url, api_key, model_id, is_default) VALUES
    ('Ollama Llama3', 'ollama', 'http://localhost:11434', NULL, 'llama3', 1);)";

// word_count is the length of the body once spaces are removed, so it counts characters rather
// than words: 'ab cd' gives 4. The insert trigger writes back into the row it fired for, and the
// closing UPDATE fills in rows created before the triggers existed.
constexpr std::string_view kStepV5 = R"(CREATE INDEX IF NOT EXISTS idx_notes_title ON notes(title) WHERE is_deleted = 0;
CREATE INDEX IF NOT EXISTS idx_notes_created ON notes(created_at DESC) WHERE is_deleted = 0;
CREATE TRIGGER IF NOT EXISTS notes_word_count_insert AFTER INSERT ON notes BEGIN
    UPDATE notes SET word_count = LENGTH(REPLACE(new.content, ' ', '')) WHERE id = new.id;
END;
CREATE TRIGGER IF NOT EXISTS notes_word_count_update AFTER UPDATE OF content ON notes BEGIN
    UPDATE notes SET word_count = LENGTH(REPLACE(new.content, ' ', '')) WHERE id = new.id;
END;
UPDATE notes SET word_count = LENGTH(REPLACE(content, ' ', '')) WHERE word_count = 0 AND LENGTH(content) > 0;
ANALYZE;)";

// The new trigger fires only on updates of title or content, so writes to other columns, such as
// the word_count updates from v5's triggers, no longer delete and re-add the row's index entry.
// 'rebuild' then regenerates the whole index from notes.
constexpr std::string_view kStepV6 = R"(DROP TRIGGER IF EXISTS notes_fts_update;
CREATE TRIGGER IF NOT EXISTS notes_fts_update AFTER UPDATE OF title, content ON notes BEGIN
    INSERT INTO notes_fts(notes_fts, rowid, title, content) VALUES('delete', old.id, old.title, old.content);
    INSERT INTO notes_fts(rowid, title, content) VALUES (new.id, new.title, new.content);
END;
INSERT INTO notes_fts(notes_fts) VALUES('rebuild');)";

// Seeds four templates whose bodies are in the editor's HTML form.
constexpr std::string_view kStepV7 = R"(CREATE TABLE IF NOT EXISTS note_templates (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    content TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (datetime('now', 'localtime'))
);
INSERT INTO note_templates (name, description, content) VALUES
    ('会议记录', '记录会议要点、决策和待办事项', '<h2>会议信息</h2><p><strong>日期：</strong></p><p><strong>参与人：</strong></p><p><strong>主题：</strong></p><h2>议题与讨论</h2><ol><li><p></p></li></ol><h2>决策事项</h2><ul><li><p></p></li></ul><h2>待办事项</h2><ul data-type="taskList"><li data-type="taskItem" data-checked="false"><label><input type="checkbox"><span></span></label><div><p></p></div></li></ul>'),
    ('读书笔记', '记录书籍要点、摘抄和感想', '<h2>书籍信息</h2><p><strong>书名：</strong></p><p><strong>作者：</strong></p><p><strong>阅读日期：</strong></p><h2>核心观点</h2><ol><li><p></p></li></ol><h2>精彩摘录</h2><blockquote><p></p></blockquote><h2>我的思考</h2><p></p>'),
    ('周报', '总结本周工作和下周计划', '<h2>本周完成</h2><ul data-type="taskList"><li data-type="taskItem" data-checked="true"><label><input type="checkbox"><span></span></label><div><p></p></div></li></ul><h2>进行中</h2><ul data-type="taskList"><li data-type="taskItem" data-checked="false"><label><input type="checkbox"><span></span></label><div><p></p></div></li></ul><h2>下周计划</h2><ol><li><p></p></li></ol><h2>问题与风险</h2><p></p>'),
    ('项目文档', '记录项目背景、方案和进展', '<h2>项目概述</h2><p></p><h2>背景与目标</h2><p></p><h2>技术方案</h2><p></p><h2>里程碑</h2><ul data-type="taskList"><li data-type="taskItem" data-checked="false"><label><input type="checkbox"><span></span></label><div><p></p></div></li></ul><h2>参考资料</h2><ul><li><p></p></li></ul>');)";

constexpr std::string_view kStepV8 = "ALTER TABLE notes ADD COLUMN pdf_path TEXT;";

// RENAME COLUMN needs pdf_path to exist, and every path present at this point is marked as a PDF.
constexpr std::string_view kStepV9 = R"(ALTER TABLE notes ADD COLUMN source_file_type TEXT;
ALTER TABLE notes RENAME COLUMN pdf_path TO source_file_path;
UPDATE notes SET source_file_type = 'pdf' WHERE source_file_path IS NOT NULL;)";

constexpr std::string_view kStepV11 = R"(CREATE TABLE IF NOT EXISTS sync_history (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    direction TEXT NOT NULL, -- 'export' / 'import' / 'push' / 'pull'
    started_at TEXT NOT NULL,
    finished_at TEXT,
    success INTEGER NOT NULL DEFAULT 0,
    error TEXT,
    stats_json TEXT NOT NULL DEFAULT '{}'
);
CREATE INDEX IF NOT EXISTS idx_sync_history_started ON sync_history(started_at DESC);)";

// The trailing comments on the columns are part of the stored CREATE statement.
constexpr std::string_view kStepV12 = R"(CREATE TABLE IF NOT EXISTS tasks (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    title TEXT NOT NULL,
    description TEXT,
    priority INTEGER NOT NULL DEFAULT 1, -- 0=urgent / 1=normal / 2=low
    important INTEGER NOT NULL DEFAULT 0, -- 0/1 艾森豪威尔重要性维度
    status INTEGER NOT NULL DEFAULT 0, -- 0=todo / 1=done
    due_date TEXT, -- 'YYYY-MM-DD'，NULL 表示无截止
    completed_at TEXT, -- 完成时间（ISO）
    created_at TEXT NOT NULL DEFAULT (datetime('now','localtime')),
    updated_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);
CREATE INDEX IF NOT EXISTS idx_tasks_status ON tasks(status);
CREATE INDEX IF NOT EXISTS idx_tasks_due_date ON tasks(due_date);
CREATE INDEX IF NOT EXISTS idx_tasks_priority ON tasks(priority);
CREATE TABLE IF NOT EXISTS task_links (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    task_id INTEGER NOT NULL REFERENCES tasks(id) ON DELETE CASCADE,
    kind TEXT NOT NULL, -- 'note' / 'path' / 'url'
    target TEXT NOT NULL, -- note_id 字符串 / 绝对路径 / URL
    label TEXT, -- 展示文案（如笔记标题）
    created_at TEXT NOT NULL DEFAULT (datetime('now','localtime'))
);
CREATE INDEX IF NOT EXISTS idx_task_links_task ON task_links(task_id);)";

// Exact string match against the names that table_columns returns.
bool has(const std::vector<std::string>& columns, std::string_view name) {
    return std::ranges::find(columns, name) != columns.end();
}

// Steps v9→v10: make any mixture of the old pdf_path and the newer attachment columns consistent.
Unit repair_attachment_columns(Db& db) {
    // Columns are read once, before any change, and every check below uses this snapshot. Both
    // columns present: old values fill only the empty new ones. Only pdf_path present: it is
    // renamed. Neither present: the column is added. Only source_file_path present: nothing is
    // done to the path.
    auto columns = TRY(table_columns(db, "notes"));
    bool old_path = has(columns, "pdf_path"), new_path = has(columns, "source_file_path");
    if (old_path && new_path) {
        log().info("[v10 自愈] 合并残留 pdf_path 数据到 source_file_path");
        TRY(db.execute_batch(
            "UPDATE notes SET source_file_path = pdf_path WHERE source_file_path IS NULL AND pdf_path IS NOT NULL"));
    } else if (old_path) {
        log().info("[v10 自愈] RENAME COLUMN pdf_path -> source_file_path");
        TRY(db.execute_batch("ALTER TABLE notes RENAME COLUMN pdf_path TO source_file_path"));
    } else if (!new_path) {
        log().info("[v10 自愈] ADD COLUMN source_file_path");
        TRY(db.execute_batch("ALTER TABLE notes ADD COLUMN source_file_path TEXT"));
    }
    // The rename above does not affect this check, because source_file_type is a separate column.
    if (!has(columns, "source_file_type")) {
        log().info("[v10 自愈] ADD COLUMN source_file_type");
        TRY(db.execute_batch("ALTER TABLE notes ADD COLUMN source_file_type TEXT"));
    }
    // Only rows with a path and no type are filled, so types already set are never overwritten.
    return db.execute_batch(
        "UPDATE notes SET source_file_type = 'pdf' WHERE source_file_path IS NOT NULL AND source_file_type IS NULL");
}

// Keeps a copy of each body in content_html, because the v14 step overwrites content. Only NULL
// copies are filled, so a rerun keeps the first copy.
Unit copy_html_bodies(Db& db) {
    auto columns = TRY(table_columns(db, "notes"));
    if (!has(columns, "content_html")) TRY(db.execute_batch("ALTER TABLE notes ADD COLUMN content_html TEXT"));
    return db.execute_batch("UPDATE notes SET content_html = content WHERE content_html IS NULL AND content IS NOT NULL");
}

// Each column is added only when the snapshot lacks it, so a table that already has one of them
// still gets the other.
Unit add_reminder_columns(Db& db) {
    auto columns = TRY(table_columns(db, "tasks"));
    if (!has(columns, "remind_before_minutes"))
        TRY(db.execute_batch("ALTER TABLE tasks ADD COLUMN remind_before_minutes INTEGER"));
    if (!has(columns, "reminded_at")) TRY(db.execute_batch("ALTER TABLE tasks ADD COLUMN reminded_at TEXT"));
    return {};
}

// Runs `body` and the version write as one transaction.
template <typename Body>
Unit in_step_transaction(Db& db, std::int32_t to, Body&& body) {
    // If body() or the version write fails, TRY returns before commit, so the new version is never
    // committed without the changes made before it.
    auto transaction = TRY(core::Transaction::begin(db));
    TRY(body());
    TRY(write_user_version(db, to));
    return transaction.commit();
}

// v13→v14: note bodies from the editor's old HTML to Markdown. All bodies are read first, then
// converted and written in one transaction.
Unit convert_bodies_to_markdown(Db& db) {
    // All rows are collected inside this scope, so the SELECT statement is finished before the
    // transaction and the UPDATE begin. Rows whose id or content cannot be read are skipped.
    std::vector<std::pair<std::int64_t, std::string>> bodies;
    {
        auto statement = TRY(db.prepare("SELECT id, content FROM notes WHERE content IS NOT NULL AND content != ''"));
        while (TRY(statement.step())) {
            auto row = statement.row();
            auto id = row.i64(0);
            auto content = row.text(1);
            if (id && content) bodies.emplace_back(*id, std::move(*content));
        }
    }
    // Counts only the non-empty bodies collected above.
    log().info("[v14] 准备转换 {} 条笔记", bodies.size());
    auto transaction = TRY(core::Transaction::begin(db));
    auto update = TRY(db.prepare("UPDATE notes SET content = ?1 WHERE id = ?2"));
    for (const auto& [id, html] : bodies) {
        // Bodies that core::is_blank accepts are stored as an empty string instead of being passed
        // to the converter.
        std::string markdown = core::is_blank(html) ? std::string() : html_to_markdown(html);
        // One prepared UPDATE is reused for every note, so it is reset before each new pair of
        // bindings.
        TRY(update.reset());
        TRY(update.bind_all(markdown, id));
        // An UPDATE yields no rows, so the first step() finishes it and the loop body never runs.
        while (TRY(update.step())) {
        }
    }
    // Written in the same transaction as the converted bodies, so the version becomes 14 only
    // together with all of them.
    TRY(write_user_version(db, 14));
    TRY(transaction.commit());
    log().info("[v14] 转换完成");
    return {};
}

// One migration step: the line it logs and, for plain steps, the SQL it runs.
struct Step {
    std::string_view log_line;
    std::string_view batch;  // empty for the steps with a sequence of their own
};

// kSteps[v] takes the database from version v to v + 1. The rows with an empty batch are the ones
// run_step sends to their own functions.
constexpr Step kSteps[] = {
    {"数据库迁移: v0 -> v1", kCreateAppConfig},
    {"数据库迁移: v1 -> v2", kStepV2},
    {"数据库迁移: v2 -> v3", kStepV3},
    {"数据库迁移: v3 -> v4", kStepV4},
    {"数据库迁移: v4 -> v5", kStepV5},
    {"数据库迁移: v5 -> v6 (修复 FTS 触发器级联)", kStepV6},
    {"数据库迁移: v6 -> v7 (笔记模板)", kStepV7},
    {"数据库迁移: v7 -> v8 (notes.pdf_path)", kStepV8},
    {"数据库迁移: v8 -> v9 (pdf_path → source_file_path + source_file_type)", kStepV9},
    {"数据库迁移: v9 -> v10 (自愈 source_file_path / source_file_type)", {}},
    {"数据库迁移: v10 -> v11（同步历史表）", kStepV11},
    {"数据库迁移: v11 -> v12（待办任务）", kStepV12},
    {"数据库迁移: v12 -> v13 (notes 新增 content_html 备份字段)", {}},
    {"数据库迁移: v13 -> v14 (notes.content HTML → Markdown)", {}},
    {"数据库迁移: v14 -> v15 (tasks 定时提醒字段)", {}},
};
// A new version therefore needs a new row here, or the build fails.
static_assert(std::size(kSteps) == SCHEMA_VERSION);

// from must lie in [0, SCHEMA_VERSION); both runners check this before calling. The default case
// executes step.batch, so any new row with an empty batch needs a case of its own. Case 13 manages
// its own transaction and version write.
Unit run_step(Db& db, std::int32_t from) {
    const Step& step = kSteps[from];
    log().info("{}", step.log_line);
    switch (from) {
    case 9: return in_step_transaction(db, 10, [&] { return repair_attachment_columns(db); });
    case 12: return in_step_transaction(db, 13, [&] { return copy_html_bodies(db); });
    case 13: return convert_bodies_to_markdown(db);
    case 14: return in_step_transaction(db, 15, [&] { return add_reminder_columns(db); });
    default: return in_step_transaction(db, from + 1, [&] { return db.execute_batch(step.batch); });
    }
}

}  // namespace

// A database SQLite has just created reports 0, which starts the chain at kSteps[0].
Result<std::int32_t> read_user_version(Db& db) {
    return db.query_row("PRAGMA user_version", [](const core::Row& row) { return row.i32(0); });
}

Unit write_user_version(Db& db, std::int32_t version) {
    return db.execute_batch(fmt::format("PRAGMA user_version = {}", version));
}

Result<std::vector<std::string>> table_columns(Db& db, std::string_view table) {
    return db.query_all(fmt::format("PRAGMA table_info({})", table),
                        [](const core::Row& row) { return row.text(1); });
}

// Stops at min(target, SCHEMA_VERSION) and, unlike run_migrations, returns success on a negative
// version without running anything. Example: from 0 with target 9, kSteps[0] to kSteps[8] run, and
// the loop ends when the re-read version is 9.
Unit migrate_to(Db& db, std::int32_t target) {
    std::int32_t version = TRY(read_user_version(db));
    while (version >= 0 && version < std::min(target, SCHEMA_VERSION)) {
        TRY(run_step(db, version));
        version = TRY(read_user_version(db));
    }
    return {};
}

Unit create_reference_schema(Db& db, std::int32_t version) {
    // The flag is thread_local, so only logging on this thread is silenced.
    building_reference = true;
    // The result is held rather than passed through TRY, so the flag is cleared even when a step
    // fails.
    auto built = migrate_to(db, version);
    building_reference = false;
    return built;
}

Unit run_migrations(Db& db) {
    std::int32_t version = TRY(read_user_version(db));
    // A database newer than this build is refused before any step runs.
    if (version > SCHEMA_VERSION)
        return fail(AppError::custom(
            fmt::format("数据库版本({})高于应用支持的版本({}), 请升级应用", version, SCHEMA_VERSION)));
    // Each pass re-reads the version written by the previous step. Example: from 13, the
    // conversion writes 14, the reminder step writes 15, and the next pass logs completion.
    while (true) {
        if (version >= SCHEMA_VERSION) {
            log().info("数据库迁移完成, 当前版本: {}", version);
            return {};
        }
        // Checked inside the loop, after the version-is-current test, so a negative stored version
        // is reported before kSteps is indexed with it.
        if (version < 0) return fail(AppError::custom(fmt::format("未知的数据库版本: {}", version)));
        TRY(run_step(db, version));
        version = TRY(read_user_version(db));
    }
}

}  // namespace cairnote::database
