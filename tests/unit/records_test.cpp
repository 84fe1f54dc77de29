/*
 * Pins the exact JSON form of the model records and the row readers that build them from database
 * rows. The first test writes each record with model::to_json and compares the dumped text, fixing
 * key order, null for empty optionals and true or false for flags. The row tests seed a small
 * library, run SQL through core::Db::query_all with each *_from_row reader, and turn the rows back
 * into JSON through as_json and read_list so one string holds the whole result. A row that does
 * not fit its reader fails the whole list with an error naming the column position, while
 * read_ai_context_notes instead skips unreadable rows and stops quietly at a failing step.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>

#include "model/records.hpp"
#include "support/lib/test_support.hpp"

namespace cairnote {
namespace {

using model::ConverterKind;
using Out = nlohmann::ordered_json;
using testing::TempDir;

// --- JSON forms -----------------------------------------------------------------------------------

model::Note bare_note() {
    // Note with every optional field empty, used alone and inside a page result so both cases
    // share one expected note form.
    return model::Note{.id = 7,
                       .title = "空",
                       .content = "",
                       .folder_id = std::nullopt,
                       .is_daily = false,
                       .daily_date = std::nullopt,
                       .is_pinned = false,
                       .word_count = 0,
                       .created_at = "2024-03-01 08:00:00",
                       .updated_at = "2024-03-01 08:00:00",
                       .source_file_path = std::nullopt,
                       .source_file_type = std::nullopt};
}

// Each case is one record written with to_json; the expected text fixes key order, null for every
// empty optional, and true or false rather than 0 or 1 for flags.
TEST(RecordsJson, EveryRecordWritesItsKeysInOrderWithNullsAndBooleans) {
    model::Note full{.id = 1,
                     .title = "周报 \"Q1\"",
                     .content = "# 标题\n正文",
                     .folder_id = 3,
                     .is_daily = true,
                     .daily_date = "2024-03-01",
                     .is_pinned = true,
                     .word_count = 6,
                     .created_at = "2024-03-01 08:00:00",
                     .updated_at = "2024-03-02 09:30:00",
                     .source_file_path = "pdfs/1.pdf",
                     .source_file_type = "pdf"};
    // A negative sort_order and a two-level chain of children check that signed values survive and
    // that children are written recursively.
    model::Folder tree{.id = 1, .name = "工作", .parent_id = std::nullopt, .sort_order = -1, .children = {}, .note_count = 2};
    model::Folder child{.id = 2, .name = "a", .parent_id = 1, .sort_order = 0, .children = {}, .note_count = 0};
    // The grandchild goes into child before child is pushed into tree, since push_back copies
    // child and later changes to child would not reach tree.
    child.children.push_back({.id = 3, .name = "b", .parent_id = 2, .sort_order = 5, .children = {}, .note_count = 1});
    tree.children.push_back(child);
    // Two links, one without a label and one with, check that links are written in order with null
    // for a missing label.
    model::Task task{.id = 4,
                     .title = "写周报",
                     .description = "周五前",
                     .priority = 0,
                     .important = true,
                     .status = 1,
                     .due_date = "2024-03-08 18:00",
                     .completed_at = "2024-03-08 17:00:00",
                     .created_at = "2024-03-01 08:00:00",
                     .updated_at = "2024-03-08 17:00:00",
                     .remind_before_minutes = 30,
                     .reminded_at = "2024-03-08 17:30:00",
                     .links = {{.id = 1, .task_id = 4, .kind = "url", .target = "https://example.com", .label = std::nullopt},
                               {.id = 2, .task_id = 4, .kind = "note", .target = "1", .label = "周报"}}};
    // Task with every optional field empty and no links, so the expected text shows each null and
    // an empty links array.
    model::Task bare_task{.id = 5,
                          .title = "t",
                          .description = std::nullopt,
                          .priority = 1,
                          .important = false,
                          .status = 0,
                          .due_date = std::nullopt,
                          .completed_at = std::nullopt,
                          .created_at = "c",
                          .updated_at = "u",
                          .remind_before_minutes = std::nullopt,
                          .reminded_at = std::nullopt,
                          .links = {}};
    // The largest 64-bit unsigned value, so the dumps show totals written as exact integers with
    // no rounding or sign change.
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

    // Records are compared as ordered JSON so key order is part of the check. Some cases pin forms
    // that are easy to break: references and statsJson stay JSON text inside a string, NoteTitle
    // is a two-element array, ConverterKind is a bare string, and OpenMarkdownResult writes
    // conflict as false when it is not set.
    struct Case {
        const char* name;
        Out json;
        const char* expected;
    } cases[] = {
        {"note with every optional absent", model::to_json(bare_note()),
         R"({"id":7,"title":"空","content":"","folder_id":null,"is_daily":false,"daily_date":null,"is_pinned":false,)"
         R"("word_count":0,"created_at":"2024-03-01 08:00:00","updated_at":"2024-03-01 08:00:00",)"
         R"("source_file_path":null,"source_file_type":null})"},
        {"note with every field set", model::to_json(full),
         R"({"id":1,"title":"周报 \"Q1\"","content":"# 标题\n正文","folder_id":3,"is_daily":true,)"
         R"("daily_date":"2024-03-01","is_pinned":true,"word_count":6,"created_at":"2024-03-01 08:00:00",)"
         R"("updated_at":"2024-03-02 09:30:00","source_file_path":"pdfs/1.pdf","source_file_type":"pdf"})"},
        {"folder tree nested two levels", model::to_json(tree),
         R"({"id":1,"name":"工作","parent_id":null,"sort_order":-1,"children":[{"id":2,"name":"a","parent_id":1,)"
         R"("sort_order":0,"children":[{"id":3,"name":"b","parent_id":2,"sort_order":5,"children":[],"note_count":1}],)"
         R"("note_count":0}],"note_count":2})"},
        {"tag without colour", model::to_json(model::Tag{.id = 1, .name = "x", .color = std::nullopt, .note_count = 0}),
         R"({"id":1,"name":"x","color":null,"note_count":0})"},
        {"tag with colour", model::to_json(model::Tag{.id = 2, .name = "y", .color = "#1677ff", .note_count = 3}),
         R"({"id":2,"name":"y","color":"#1677ff","note_count":3})"},
        {"task with links", model::to_json(task),
         R"({"id":4,"title":"写周报","description":"周五前","priority":0,"important":true,"status":1,)"
         R"("due_date":"2024-03-08 18:00","completed_at":"2024-03-08 17:00:00","created_at":"2024-03-01 08:00:00",)"
         R"("updated_at":"2024-03-08 17:00:00","remind_before_minutes":30,"reminded_at":"2024-03-08 17:30:00",)"
         R"("links":[{"id":1,"task_id":4,"kind":"url","target":"https://example.com","label":null},)"
         R"({"id":2,"task_id":4,"kind":"note","target":"1","label":"周报"}]})"},
        {"task without links", model::to_json(bare_task),
         R"({"id":5,"title":"t","description":null,"priority":1,"important":false,"status":0,"due_date":null,)"
         R"("completed_at":null,"created_at":"c","updated_at":"u","remind_before_minutes":null,"reminded_at":null,)"
         R"("links":[]})"},
        {"note template",
         model::to_json(model::NoteTemplate{.id = 1, .name = "周报", .description = "", .content = "<p></p>", .created_at = "c"}),
         R"({"id":1,"name":"周报","description":"","content":"<p></p>","created_at":"c"})"},
        {"ai model without key",
         model::to_json(model::AiModel{.id = 1, .name = "Ollama Llama3", .provider = "ollama", .api_url = "http://127.0.0.1:11434",
                                       .api_key = std::nullopt, .model_id = "llama3", .is_default = true, .created_at = "c"}),
         R"({"id":1,"name":"Ollama Llama3","provider":"ollama","api_url":"http://127.0.0.1:11434","api_key":null,)"
         R"("model_id":"llama3","is_default":true,"created_at":"c"})"},
        {"ai conversation",
         model::to_json(model::AiConversation{.id = 9, .title = "新对话", .model_id = 1, .created_at = "c", .updated_at = "u"}),
         R"({"id":9,"title":"新对话","model_id":1,"created_at":"c","updated_at":"u"})"},
        {"ai message references stay a string",
         model::to_json(model::AiMessage{.id = 1, .conversation_id = 9, .role = "assistant", .content = "答",
                                         .references = "[3,5]", .created_at = "c"}),
         R"({"id":1,"conversation_id":9,"role":"assistant","content":"答","references":"[3,5]","created_at":"c"})"},
        {"ai message without references",
         model::to_json(model::AiMessage{.id = 2, .conversation_id = 9, .role = "user", .content = "问",
                                         .references = std::nullopt, .created_at = "c"}),
         R"({"id":2,"conversation_id":9,"role":"user","content":"问","references":null,"created_at":"c"})"},
        {"sync history stats stay a string",
         model::to_json(model::SyncHistoryItem{.id = 1, .direction = "push", .startedAt = "s", .finishedAt = std::nullopt,
                                               .success = false, .error = std::nullopt, .statsJson = "{}"}),
         R"({"id":1,"direction":"push","startedAt":"s","finishedAt":null,"success":false,"error":null,"statsJson":"{}"})"},
        {"empty page", model::to_json(model::PageResult{.items = {}, .total = 0, .page = 1, .page_size = 20}),
         R"({"items":[],"total":0,"page":1,"page_size":20})"},
        {"page of one note", model::to_json(model::PageResult{.items = {bare_note()}, .total = 41, .page = 3, .page_size = 20}),
         R"({"items":[{"id":7,"title":"空","content":"","folder_id":null,"is_daily":false,"daily_date":null,)"
         R"("is_pinned":false,"word_count":0,"created_at":"2024-03-01 08:00:00","updated_at":"2024-03-01 08:00:00",)"
         R"("source_file_path":null,"source_file_type":null}],"total":41,"page":3,"page_size":20})"},
        {"search result",
         model::to_json(model::SearchResult{.id = 1, .title = "t", .snippet = "...<mark>词</mark>...", .updated_at = "u",
                                            .folder_id = std::nullopt}),
         R"({"id":1,"title":"t","snippet":"...<mark>词</mark>...","updated_at":"u","folder_id":null})"},
        {"backlink", model::to_json(model::NoteLink{.source_id = 2, .source_title = "s", .context = std::nullopt, .updated_at = "u"}),
         R"({"source_id":2,"source_title":"s","context":null,"updated_at":"u"})"},
        {"empty graph", model::to_json(model::GraphData{}), R"({"nodes":[],"edges":[]})"},
        {"graph",
         model::to_json(model::GraphData{
             .nodes = {{.id = 1, .title = "a", .is_daily = true, .is_pinned = false, .tag_count = 2, .link_count = 1}},
             .edges = {{.source = 1, .target = 2}}}),
         R"({"nodes":[{"id":1,"title":"a","is_daily":true,"is_pinned":false,"tag_count":2,"link_count":1}],)"
         R"("edges":[{"source":1,"target":2}]})"},
        {"dashboard", model::to_json(model::DashboardStats{1, 2, 3, 4, 5, kMax}),
         R"({"total_notes":1,"total_folders":2,"total_tags":3,"total_links":4,"today_updated":5,)"
         R"("total_words":18446744073709551615})"},
        {"daily writing", model::to_json(model::DailyWritingStat{.date = "2024-03-01", .note_count = 2, .word_count = 900}),
         R"({"date":"2024-03-01","note_count":2,"word_count":900})"},
        {"task stats", model::to_json(model::TaskStats{1, 2, 3, 4, 5}),
         R"({"totalTodo":1,"totalDone":2,"urgentTodo":3,"overdue":4,"dueToday":5})"},
        {"system info", model::to_json(model::SystemInfo{"linux", "x86_64", "0.1.0", "/d", "/d/qv_assets/images"}),
         R"({"os":"linux","arch":"x86_64","appVersion":"0.1.0","dataDir":"/d","imagesDir":"/d/qv_assets/images"})"},
        {"scanned file", model::to_json(model::ScannedFile{.path = "/m/a.md", .name = "a.md", .size = 12}),
         R"({"path":"/m/a.md","name":"a.md","size":12})"},
        {"import progress", model::to_json(model::ImportProgress{.current = 1, .total = 3, .file_name = "a.md"}),
         R"({"current":1,"total":3,"file_name":"a.md"})"},
        {"export progress", model::to_json(model::ExportProgress{.current = 3, .total = 3, .file_name = "b.md"}),
         R"({"current":3,"total":3,"file_name":"b.md"})"},
        {"import result without errors", model::to_json(model::ImportResult{.imported = 2, .skipped = 1, .errors = {}}),
         R"({"imported":2,"skipped":1,"errors":[]})"},
        {"export result with an error",
         model::to_json(model::ExportResult{.exported = 1, .errors = {"b: 失败"}, .output_dir = "/out"}),
         R"({"exported":1,"errors":["b: 失败"],"output_dir":"/out"})"},
        {"open markdown", model::to_json(model::OpenMarkdownResult{.noteId = 12, .wasSynced = true}),
         R"({"noteId":12,"wasSynced":true,"conflict":false})"},
        {"orphan scan",
         model::to_json(model::OrphanImageScan{.count = 2, .totalBytes = 10, .paths = {"1/a.png", "1/b.png"}, .truncated = false}),
         R"({"count":2,"totalBytes":10,"paths":["1/a.png","1/b.png"],"truncated":false})"},
        {"orphan clean", model::to_json(model::OrphanImageClean{.deleted = 0, .freedBytes = 0, .failed = {}}),
         R"({"deleted":0,"freedBytes":0,"failed":[]})"},
        {"pdf import failed",
         model::to_json(model::PdfImportResult{.sourcePath = "/x.pdf", .noteId = std::nullopt, .title = std::nullopt,
                                               .error = "无法读取"}),
         R"({"sourcePath":"/x.pdf","noteId":null,"title":null,"error":"无法读取"})"},
        {"pdf import succeeded",
         model::to_json(model::PdfImportResult{.sourcePath = "/y.pdf", .noteId = 4, .title = "y", .error = std::nullopt}),
         R"({"sourcePath":"/y.pdf","noteId":4,"title":"y","error":null})"},
        {"converter kind libre-office", model::to_json(ConverterKind::LibreOffice), R"("libre-office")"},
        {"converter kind windows-com", model::to_json(ConverterKind::WindowsCom), R"("windows-com")"},
        {"converter kind none", model::to_json(ConverterKind::None), R"("none")"},
        {"converter diagnostic",
         model::to_json(model::ConverterDiagnostic{.libreOfficePath = std::nullopt, .comAttempts = {}, .active = ConverterKind::None}),
         R"({"libreOfficePath":null,"comAttempts":[],"active":"none"})"},
        {"converter diagnostic with an attempt",
         model::to_json(model::ConverterDiagnostic{
             .libreOfficePath = "/usr/bin/soffice",
             .comAttempts = {{.progid = "Word.Application", .ok = false, .error = "无"}},
             .active = ConverterKind::LibreOffice}),
         R"({"libreOfficePath":"/usr/bin/soffice","comAttempts":[{"progid":"Word.Application","ok":false,"error":"无"}],)"
         R"("active":"libre-office"})"},
        {"sync stats", model::to_json(model::SyncStats{1, 2, 3, 4, 5, 6, kMax}),
         R"({"notesCount":1,"foldersCount":2,"tagsCount":3,"imagesCount":4,"pdfsCount":5,"sourcesCount":6,)"
         R"("assetsSize":18446744073709551615})"},
        {"link target pair", model::to_json(model::NoteTitle{.id = 3, .title = "标题"}), R"([3,"标题"])"},
        {"settings row", model::to_json(model::AppConfig{.key = "theme", .value = "dark"}), R"({"key":"theme","value":"dark"})"},
    };
    // The dumped text is compared, not parsed JSON, so escaping of quotes and newlines and
    // non-ASCII text written as UTF-8 are part of the contract.
    for (const auto& c : cases) EXPECT_EQ(c.json.dump(), c.expected) << c.name;
}

// --- reading rows of a real database ----------------------------------------------------------------

// Row shapes that are not sent on their own, written as arrays so that a table can compare them.
template <typename T>
Out as_json(const std::optional<T>& value) {
    // An empty optional becomes JSON null; a set one is converted as its held type.
    return value ? Out(*value) : Out(nullptr);
}
// Rows read as plain text are already their JSON form.
Out as_json(const std::string& text) { return text; }
// Written as a positional array in field order, with the optional folder id going through the
// optional overload above.
Out as_json(const model::LikeSearchHit& h) {
    return Out::array({h.id, h.title, h.content, h.updated_at, as_json(h.folder_id)});
}
// Same positional form: id, title, folder, daily flag and daily date.
Out as_json(const model::ExportNote& n) {
    return Out::array({n.id, n.title, as_json(n.folder_id), n.is_daily, as_json(n.daily_date)});
}
// The source path is null when the note has no attached file.
Out as_json(const model::TrashedNoteSource& n) { return Out::array({n.id, as_json(n.source_file_path)}); }
// Id, title and content in that order, matching the columns the context-note reader takes.
Out as_json(const model::AiContextNote& n) { return Out::array({n.id, n.title, n.content}); }
// Every other row type uses its record's to_json; for the types above, the non-template overloads
// and the optional template are better matches than this catch-all, so they win.
template <typename T>
Out as_json(const T& record) {
    return model::to_json(record);
}

// Reads every row of `sql` with `reader`: the rows as one JSON array, or the error's display text.
template <typename F>
std::string read_list(core::Db& db, std::string_view sql, F reader) {
    // query_all runs `reader` on each row; if any row fails, the whole list is dropped and the
    // error's display text is returned, which is what the failure tests compare.
    auto rows = db.query_all(sql, reader);
    if (!rows) return rows.error().display();
    Out out = Out::array();
    // Each row is converted through the as_json overload matching the reader's result type.
    for (const auto& row : *rows) out.push_back(as_json(row));
    return out.dump();
}

// Column order matters: readers take columns by position, not by name, so this list must match the
// order note_from_row expects.
constexpr const char* kNoteColumns =
    "SELECT id, title, content, folder_id, is_daily, daily_date, is_pinned, word_count, created_at, updated_at, "
    "source_file_path, source_file_type FROM notes";
// Same rule for tasks; task_from_row reads these twelve columns by position and leaves links
// empty.
constexpr const char* kTaskColumns =
    "SELECT id, title, description, priority, important, status, due_date, completed_at, created_at, updated_at, "
    "remind_before_minutes, reminded_at FROM tasks";

// A small library: two folders, a pinned note (stored flag 2) with an attachment, a daily note
// with every optional column NULL, tags, links both ways, two tasks, an AI chat and sync runs.
constexpr const char* kLibrary = R"sql(
INSERT INTO folders (id, name, parent_id, sort_order) VALUES (1, '工作', NULL, -2), (2, 'sub', 1, 3);
INSERT INTO notes (id, title, content, folder_id, is_daily, daily_date, created_at, updated_at, is_pinned,
                   source_file_path, source_file_type)
VALUES (1, '周报', 'a b' || char(10) || 'c', 1, 0, NULL, '2024-01-02 09:00:00', '2024-01-03 10:00:00', 2,
        'pdfs/1.pdf', 'pdf'),
       (2, '2024-01-05', '', NULL, 1, '2024-01-05', '2024-01-05 08:00:00', '2024-01-05 08:00:00', 0, NULL, NULL);
INSERT INTO tags (id, name, color) VALUES (1, 'red', '#ff0000'), (2, 'plain', NULL);
INSERT INTO note_tags (note_id, tag_id) VALUES (1, 1), (2, 1);
INSERT INTO note_links (source_id, target_id, context) VALUES (2, 1, '见 [[周报]]'), (1, 2, NULL);
INSERT INTO tasks (id, title, description, priority, important, status, due_date, completed_at, created_at,
                   updated_at, remind_before_minutes, reminded_at)
VALUES (1, '写周报', NULL, 0, 1, 0, '2024-01-10', NULL, '2024-01-01 00:00:00', '2024-01-01 00:00:00', 30, NULL),
       (2, 'done', 'desc', 2, 0, 1, NULL, '2024-01-04 08:00:00', '2024-01-01 00:00:00', '2024-01-04 08:00:00',
        NULL, '2024-01-04 07:00:00');
INSERT INTO task_links (id, task_id, kind, target, label) VALUES (1, 1, 'url', 'https://example.com', NULL),
                                                                 (2, 1, 'note', '1', '周报');
INSERT INTO note_templates (id, name, description, content, created_at) VALUES (5, '空白', '', '', '2024-01-01 00:00:00');
INSERT INTO ai_models (id, name, provider, api_url, api_key, model_id, is_default, created_at)
VALUES (2, 'gpt', 'openai', 'https://api.example.com/v1', 'sk-x', 'gpt-4o', 0, '2024-01-01 00:00:00');
INSERT INTO ai_conversations (id, title, model_id, created_at, updated_at)
VALUES (1, 'chat', 2, '2024-01-01 00:00:00', '2024-01-02 00:00:00');
INSERT INTO ai_messages (id, conversation_id, role, content, references_json, created_at)
VALUES (1, 1, 'user', 'hi', NULL, '2024-01-01 00:00:01'), (2, 1, 'assistant', 'hello', '[1,2]', '2024-01-01 00:00:02');
INSERT INTO sync_history (id, direction, started_at, finished_at, success, error, stats_json)
VALUES (1, 'push', '2024-01-06 10:00:00', NULL, 0, '网络错误', '{}'),
       (2, 'export', '2024-01-07 10:00:00', '2024-01-07 10:00:05', 1, NULL, '{"notesCount":2}');
)sql";

// Seeds the library, then runs each reader over SQL shaped for it; the expected text shows, for
// example, the stored pinned flag 2 read back as true.
TEST(RecordsRows, EachReaderTakesItsColumnsByPosition) {
    TempDir dir;
    // Opened through the test support helper, so the schema exists and already holds its own
    // seeded rows, such as the default AI model.
    auto db = testing::open_test_database(dir.path());
    // ASSERT stops the test if seeding fails, since every case below depends on these rows.
    ASSERT_TRUE(db.execute_batch(kLibrary).has_value());

    struct Case {
        const char* name;
        std::function<std::string(core::Db&)> read;
        const char* expected;
    } cases[] = {
        {"notes", [](core::Db& db) { return read_list(db, std::string(kNoteColumns) + " ORDER BY id", model::note_from_row); },
         R"([{"id":1,"title":"周报","content":"a b\nc","folder_id":1,"is_daily":false,"daily_date":null,"is_pinned":true,)"
         R"("word_count":4,"created_at":"2024-01-02 09:00:00","updated_at":"2024-01-03 10:00:00",)"
         R"("source_file_path":"pdfs/1.pdf","source_file_type":"pdf"},)"
         R"({"id":2,"title":"2024-01-05","content":"","folder_id":null,"is_daily":true,"daily_date":"2024-01-05",)"
         R"("is_pinned":false,"word_count":0,"created_at":"2024-01-05 08:00:00","updated_at":"2024-01-05 08:00:00",)"
         R"("source_file_path":null,"source_file_type":null}])"},
        {"folders",
         [](core::Db& db) {
             // The note count is computed by a subquery as the fifth column; the reader leaves
             // children empty, so each folder is written with an empty list.
             return read_list(db,
                              "SELECT f.id, f.name, f.parent_id, f.sort_order, "
                              "(SELECT COUNT(*) FROM notes n WHERE n.folder_id = f.id) FROM folders f ORDER BY f.id",
                              model::folder_from_row);
         },
         R"([{"id":1,"name":"工作","parent_id":null,"sort_order":-2,"children":[],"note_count":1},)"
         R"({"id":2,"name":"sub","parent_id":1,"sort_order":3,"children":[],"note_count":0}])"},
        {"tags",
         [](core::Db& db) {
             // The fourth column counts tagged notes: the red tag is on both notes, the plain tag
             // on none, and its NULL colour reads as null.
             return read_list(db,
                              "SELECT t.id, t.name, t.color, (SELECT COUNT(*) FROM note_tags nt WHERE nt.tag_id = t.id) "
                              "FROM tags t ORDER BY t.id",
                              model::tag_from_row);
         },
         R"([{"id":1,"name":"red","color":"#ff0000","note_count":2},{"id":2,"name":"plain","color":null,"note_count":0}])"},
        {"tasks", [](core::Db& db) { return read_list(db, std::string(kTaskColumns) + " ORDER BY id", model::task_from_row); },
         R"([{"id":1,"title":"写周报","description":null,"priority":0,"important":true,"status":0,"due_date":"2024-01-10",)"
         R"("completed_at":null,"created_at":"2024-01-01 00:00:00","updated_at":"2024-01-01 00:00:00",)"
         R"("remind_before_minutes":30,"reminded_at":null,"links":[]},)"
         R"({"id":2,"title":"done","description":"desc","priority":2,"important":false,"status":1,"due_date":null,)"
         R"("completed_at":"2024-01-04 08:00:00","created_at":"2024-01-01 00:00:00","updated_at":"2024-01-04 08:00:00",)"
         R"("remind_before_minutes":null,"reminded_at":"2024-01-04 07:00:00","links":[]}])"},
        {"task links",
         [](core::Db& db) {
             // A NULL label reads as null, not as an empty string.
             return read_list(db, "SELECT id, task_id, kind, target, label FROM task_links ORDER BY id",
                              model::task_link_from_row);
         },
         R"([{"id":1,"task_id":1,"kind":"url","target":"https://example.com","label":null},)"
         R"({"id":2,"task_id":1,"kind":"note","target":"1","label":"周报"}])"},
        {"templates",
         [](core::Db& db) {
             // Restricted to the seeded template id, so any templates the database already holds
             // stay out of the result.
             return read_list(db, "SELECT id, name, description, content, created_at FROM note_templates WHERE id = 5",
                              model::note_template_from_row);
         },
         R"([{"id":5,"name":"空白","description":"","content":"","created_at":"2024-01-01 00:00:00"}])"},
        {"ai models, the seeded default first",
         [](core::Db& db) {
             // The constant 'c' fills the created_at position so the seeded row's creation time
             // stays out of the expected text. The row with id 1 comes from the test database
             // itself, not from the library batch.
             return read_list(db,
                              "SELECT id, name, provider, api_url, api_key, model_id, is_default, 'c' FROM ai_models "
                              "ORDER BY id",
                              model::ai_model_from_row);
         },
         R"([{"id":1,"name":"Ollama Llama3","provider":"ollama","api_url":"http://localhost:11434","api_key":null,)"
         R"("model_id":"llama3","is_default":true,"created_at":"c"},)"
         R"({"id":2,"name":"gpt","provider":"openai","api_url":"https://api.example.com/v1","api_key":"sk-x",)"
         R"("model_id":"gpt-4o","is_default":false,"created_at":"c"}])"},
        {"ai conversations",
         [](core::Db& db) {
             // Only one conversation exists, so no ORDER BY is needed.
             return read_list(db, "SELECT id, title, model_id, created_at, updated_at FROM ai_conversations",
                              model::ai_conversation_from_row);
         },
         R"([{"id":1,"title":"chat","model_id":2,"created_at":"2024-01-01 00:00:00","updated_at":"2024-01-02 00:00:00"}])"},
        {"ai messages",
         [](core::Db& db) {
             // The references_json column is read into references and kept as text; NULL reads as
             // null.
             return read_list(db,
                              "SELECT id, conversation_id, role, content, references_json, created_at FROM ai_messages "
                              "ORDER BY id",
                              model::ai_message_from_row);
         },
         R"([{"id":1,"conversation_id":1,"role":"user","content":"hi","references":null,"created_at":"2024-01-01 00:00:01"},)"
         R"({"id":2,"conversation_id":1,"role":"assistant","content":"hello","references":"[1,2]",)"
         R"("created_at":"2024-01-01 00:00:02"}])"},
        {"sync history",
         [](core::Db& db) {
             // Ordered newest first, so id 2 comes before id 1. The stored 0 and 1 in success read
             // as false and true, and the snake_case columns fill camelCase keys.
             return read_list(db,
                              "SELECT id, direction, started_at, finished_at, success, error, stats_json FROM sync_history "
                              "ORDER BY started_at DESC",
                              model::sync_history_item_from_row);
         },
         R"([{"id":2,"direction":"export","startedAt":"2024-01-07 10:00:00","finishedAt":"2024-01-07 10:00:05",)"
         R"("success":true,"error":null,"statsJson":"{\"notesCount\":2}"},)"
         R"({"id":1,"direction":"push","startedAt":"2024-01-06 10:00:00","finishedAt":null,"success":false,)"
         R"("error":"网络错误","statsJson":"{}"}])"},
        {"search hits",
         [](core::Db& db) {
             // The snippet is built in SQL by prefixing the title; the reader only takes the third
             // column as text.
             return read_list(db, "SELECT id, title, '…' || title, updated_at, folder_id FROM notes ORDER BY id",
                              model::search_result_from_row);
         },
         R"([{"id":1,"title":"周报","snippet":"…周报","updated_at":"2024-01-03 10:00:00","folder_id":1},)"
         R"({"id":2,"title":"2024-01-05","snippet":"…2024-01-05","updated_at":"2024-01-05 08:00:00","folder_id":null}])"},
        {"like search hits",
         [](core::Db& db) {
             // Content is returned whole here, including its newline.
             return read_list(db, "SELECT id, title, content, updated_at, folder_id FROM notes ORDER BY id",
                              model::like_search_hit_from_row);
         },
         R"([[1,"周报","a b\nc","2024-01-03 10:00:00",1],[2,"2024-01-05","","2024-01-05 08:00:00",null]])"},
        {"backlinks",
         [](core::Db& db) {
             // Each link's source note is joined in; the NULL context of the link from note 1
             // reads as null.
             return read_list(db,
                              "SELECT n.id, n.title, l.context, n.updated_at FROM note_links l JOIN notes n "
                              "ON n.id = l.source_id ORDER BY n.id",
                              model::note_link_from_row);
         },
         R"([{"source_id":1,"source_title":"周报","context":null,"updated_at":"2024-01-03 10:00:00"},)"
         R"({"source_id":2,"source_title":"2024-01-05","context":"见 [[周报]]","updated_at":"2024-01-05 08:00:00"}])"},
        {"graph nodes",
         [](core::Db& db) {
             // Counts come from subqueries; link_count counts links in either direction, so each
             // note has 2 from the one link each way.
             return read_list(db,
                              "SELECT n.id, n.title, n.is_daily, n.is_pinned, "
                              "(SELECT COUNT(*) FROM note_tags t WHERE t.note_id = n.id), "
                              "(SELECT COUNT(*) FROM note_links l WHERE l.source_id = n.id OR l.target_id = n.id) "
                              "FROM notes n ORDER BY n.id",
                              model::graph_node_from_row);
         },
         R"([{"id":1,"title":"周报","is_daily":false,"is_pinned":true,"tag_count":1,"link_count":2},)"
         R"({"id":2,"title":"2024-01-05","is_daily":true,"is_pinned":false,"tag_count":1,"link_count":2}])"},
        {"graph edges",
         [](core::Db& db) {
             // Ordered by source, so the edge from note 1 comes first.
             return read_list(db, "SELECT source_id, target_id FROM note_links ORDER BY source_id",
                              model::graph_edge_from_row);
         },
         R"([{"source":1,"target":2},{"source":2,"target":1}])"},
        {"link targets",
         [](core::Db& db) { return read_list(db, "SELECT id, title FROM notes ORDER BY id", model::note_title_from_row); },
         R"([[1,"周报"],[2,"2024-01-05"]])"},
        {"daily writing",
         [](core::Db& db) {
             // Groups notes by the day of their last update; COALESCE keeps the sum non-NULL, and
             // the two notes fall on different days, so each group has a count of 1.
             return read_list(db,
                              "SELECT date(updated_at), COUNT(*), COALESCE(SUM(word_count), 0) FROM notes "
                              "GROUP BY date(updated_at) ORDER BY 1",
                              model::daily_writing_stat_from_row);
         },
         R"([{"date":"2024-01-03","note_count":1,"word_count":4},{"date":"2024-01-05","note_count":1,"word_count":0}])"},
        {"export notes",
         [](core::Db& db) {
             // Read as positional arrays through the ExportNote overload; the daily note's NULL
             // folder reads as null.
             return read_list(db, "SELECT id, title, folder_id, is_daily, daily_date FROM notes ORDER BY id",
                              model::export_note_from_row);
         },
         R"([[1,"周报",1,false,null],[2,"2024-01-05",null,true,"2024-01-05"]])"},
        {"trashed sources",
         [](core::Db& db) {
             // Note 1 has an attachment path; note 2's NULL path reads as null.
             return read_list(db, "SELECT id, source_file_path FROM notes ORDER BY id", model::trashed_note_source_from_row);
         },
         R"([[1,"pdfs/1.pdf"],[2,null]])"},
        {"texts",
         [](core::Db& db) {
             // A single text column; only note 2 is daily.
             return read_list(db, "SELECT daily_date FROM notes WHERE is_daily = 1", model::text_from_row);
         },
         R"(["2024-01-05"])"},
        {"context notes",
         [](core::Db& db) {
             // The ordinary reader over the same columns read_ai_context_notes uses later in this
             // file.
             return read_list(db, "SELECT id, title, content FROM notes ORDER BY id", model::ai_context_note_from_row);
         },
         R"([[1,"周报","a b\nc"],[2,"2024-01-05",""]])"},
    };
    // Each case runs against the one seeded database; none of them writes.
    for (const auto& c : cases) EXPECT_EQ(c.read(db), c.expected) << c.name;
}

// A row that does not fit its reader fails the whole list; the error names the column position,
// so a reader that looks at the wrong column shows up here too.
TEST(RecordsRows, ARowThatDoesNotFitFailsTheWholeListAsADatabaseError) {
    // Two rows each, with only the second broken, so a failure must throw away the first row
    // already read rather than return a partial list.
    constexpr const char* kTwoNotes =
        "INSERT INTO notes (id, title, content) VALUES (1, 'good', 'x'), (2, 'broken', 'y');";
    // Only id and title are given; the other task columns fall back to the schema's defaults.
    constexpr const char* kTwoTasks = "INSERT INTO tasks (id, title) VALUES (1, 'good'), (2, 'broken');";
    struct Case {
        const char* name;
        std::string setup;
        std::function<std::string(core::Db&)> read;
        const char* expected;
    } cases[] = {
        {"NULL in a required text column",
         kTwoNotes,
         [](core::Db& db) {
             // NULLIF turns the broken row's title into NULL while keeping the column named title,
             // so the error names index 1 and title.
             return read_list(db,
                              "SELECT id, NULLIF(title, 'broken') AS title, content, folder_id, is_daily, daily_date, "
                              "is_pinned, word_count, created_at, updated_at, source_file_path, source_file_type "
                              "FROM notes ORDER BY id",
                              model::note_from_row);
         },
         "数据库错误: Invalid column type Null at index: 1, name: title"},
        {"blob in a text column",
         std::string(kTwoNotes) + "UPDATE notes SET content = X'00' WHERE id = 2;",
         [](core::Db& db) { return read_list(db, std::string(kNoteColumns) + " ORDER BY id", model::note_from_row); },
         "数据库错误: Invalid column type Blob at index: 2, name: content"},
        {"invalid UTF-8 in a title",
         std::string(kTwoNotes) + "UPDATE notes SET title = CAST(X'E6A2' AS TEXT) WHERE id = 2;",
         [](core::Db& db) { return read_list(db, std::string(kNoteColumns) + " ORDER BY id", model::note_from_row); },
         "数据库错误: Conversion error from type Text at index: 1, invalid utf-8 sequence from index 0"},
        {"flag beyond 32 bits is not simply true",
         std::string(kTwoNotes) + "UPDATE notes SET is_pinned = 4294967296 WHERE id = 2;",
         [](core::Db& db) { return read_list(db, std::string(kNoteColumns) + " ORDER BY id", model::note_from_row); },
         "数据库错误: Integer 4294967296 out of range at index 6"},
        {"text in an int32 column",
         std::string(kTwoTasks) + "UPDATE tasks SET priority = 'high' WHERE id = 2;",
         [](core::Db& db) { return read_list(db, std::string(kTaskColumns) + " ORDER BY id", model::task_from_row); },
         "数据库错误: Invalid column type Text at index: 3, name: priority"},
        {"int32 column beyond 32 bits",
         std::string(kTwoTasks) + "UPDATE tasks SET status = 2147483648 WHERE id = 2;",
         [](core::Db& db) { return read_list(db, std::string(kTaskColumns) + " ORDER BY id", model::task_from_row); },
         "数据库错误: Integer 2147483648 out of range at index 5"},
        {"optional int32 below its range",
         std::string(kTwoTasks) + "UPDATE tasks SET remind_before_minutes = -2147483649 WHERE id = 2;",
         [](core::Db& db) { return read_list(db, std::string(kTaskColumns) + " ORDER BY id", model::task_from_row); },
         "数据库错误: Integer -2147483649 out of range at index 10"},
        {"blob in an optional text column",
         "UPDATE ai_models SET api_key = X'01';",
         [](core::Db& db) {
             // The update reaches the database's own seeded row. Optional text columns still
             // reject a wrong type: only NULL reads as absent.
             return read_list(db, "SELECT id, name, provider, api_url, api_key, model_id, is_default, created_at FROM ai_models",
                              model::ai_model_from_row);
         },
         "数据库错误: Invalid column type Blob at index: 4, name: api_key"},
        {"real in an int32 column",
         "INSERT INTO folders (id, name, sort_order) VALUES (1, 'a', 0), (2, 'b', 1.5);",
         [](core::Db& db) {
             // 1.5 in sort_order is rejected rather than truncated; parent_id is NULL and the note
             // count is a constant 0.
             return read_list(db, "SELECT id, name, parent_id, sort_order, 0 FROM folders ORDER BY id",
                              model::folder_from_row);
         },
         "数据库错误: Invalid column type Real at index: 3, name: sort_order"},
        {"negative count",
         std::string(kTwoNotes) + "UPDATE notes SET word_count = -5 WHERE id = 2;",
         [](core::Db& db) {
             // Groups by id so the broken note forms its own group: SUM over its one row gives -5
             // at index 2, which the reader refuses as a count.
             return read_list(db, "SELECT title, COUNT(*), SUM(word_count) FROM notes GROUP BY id ORDER BY id",
                              model::daily_writing_stat_from_row);
         },
         "数据库错误: Integer -5 out of range at index 2"},
        {"text in an int32 flag",
         "INSERT INTO sync_history (id, direction, started_at, success) VALUES (1, 'push', 's', 'yes');",
         [](core::Db& db) {
             // Text in the success flag is a type error, not read as true.
             return read_list(db, "SELECT id, direction, started_at, finished_at, success, error, stats_json FROM sync_history",
                              model::sync_history_item_from_row);
         },
         "数据库错误: Invalid column type Text at index: 4, name: success"},
        {"broken content is reported before the id of a search hit",
         "INSERT INTO notes (id, title, content) VALUES (1, 't', 'x'); UPDATE notes SET content = X'00';",
         [](core::Db& db) {
             // The first column holds text where the id belongs, yet the error is about the blob
             // at index 2, so this reader reads content before the id.
             return read_list(db, "SELECT 'not an id', title, content, updated_at, folder_id FROM notes",
                              model::like_search_hit_from_row);
         },
         "数据库错误: Invalid column type Blob at index: 2, name: content"},
    };
    // Each case gets its own folder and database, so one case's setup never sees another's rows.
    // Other cases show integer ranges: 4294967296 is 2^32, past the 32-bit flag range, 2147483648
    // is one past the largest 32-bit signed value, and -2147483649 is one below the smallest.
    for (const auto& c : cases) {
        TempDir dir;
        auto db = testing::open_test_database(dir.path());
        // ASSERT stops the test if the setup SQL itself fails, since the comparison would then be
        // meaningless.
        ASSERT_TRUE(db.execute_batch(c.setup).has_value()) << c.name;
        EXPECT_EQ(c.read(db), c.expected) << c.name;
    }
}

// read_ai_context_notes steps a prepared statement itself, skipping rows it cannot read and ending
// without error when a step fails, unlike query_all.
TEST(RecordsRows, ContextNotesSkipUnreadableRowsAndStopQuietlyOnAFailingStep) {
    TempDir dir;
    auto db = testing::open_test_database(dir.path());
    // Four notes, with note 2's title replaced by a blob so that row alone is unreadable as text.
    ASSERT_TRUE(db.execute_batch("INSERT INTO notes (id, title, content) VALUES (1, 'a', 'x'), (2, 'b', 'y'), "
                                 "(3, 'c', 'z'), (4, 'd', 'w');"
                                 "UPDATE notes SET title = X'00' WHERE id = 2;")
                    .has_value());
    // Only ids are compared, which is enough to show which rows were kept.
    auto ids = [](const std::vector<model::AiContextNote>& notes) {
        std::vector<std::int64_t> out;
        for (const auto& n : notes) out.push_back(n.id);
        return out;
    };
    struct Case {
        const char* name;
        const char* sql;
        std::vector<std::int64_t> expected;
    } cases[] = {
        {"an unreadable row is left out", "SELECT id, title, content FROM notes ORDER BY id", {1, 3, 4}},
        // json() raises an error while the fourth row is produced: the rows before it are kept.
        {"a failing step ends the list",
         "SELECT id, title, content FROM notes WHERE json(CASE WHEN id < 4 THEN '1' ELSE '{' END) IS NOT NULL "
         "ORDER BY id",
         {1, 3}},
        {"no rows", "SELECT id, title, content FROM notes WHERE id > 10", {}},
    };
    for (const auto& c : cases) {
        // Each case prepares its own statement, and read_ai_context_notes steps it to the end.
        auto statement = db.prepare(c.sql);
        ASSERT_TRUE(statement.has_value()) << c.name;
        // The result holds ids in row order, or nothing when there are no rows.
        EXPECT_EQ(ids(model::read_ai_context_notes(*statement)), c.expected) << c.name;
    }
    // The same unreadable row fails an ordinary list.
    EXPECT_EQ(read_list(db, "SELECT id, title, content FROM notes ORDER BY id", model::ai_context_note_from_row),
              "数据库错误: Invalid column type Blob at index: 1, name: title");
}

}  // namespace
}  // namespace cairnote
