/*
 * Exercises the notes commands end to end by sending JSON arguments through a dispatcher built
 * from the default registry, then checking both the reply and the notes table itself. Every helper
 * shares one AppState, so direct SQL writes (sql, folder, age) and command calls see the same
 * database. Each helper holds the database lock only for its own statement, and command calls take
 * no lock here. ListNotesTest seeds notes with known edit times to pin down paging, filtering and
 * order. The last tests call the service functions other areas use, including the paging
 * arithmetic, directly.
 */
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "commands/areas.hpp"
#include "commands/dispatcher.hpp"
#include "services/notes.hpp"
#include "support/lib/command_harness.hpp"
#include "support/lib/test_support.hpp"

namespace cairnote {
namespace {

using commands::Reply;
using core::Json;
using testing::expect_ok;
using testing::RecordingEventSink;
using testing::TempDir;

// A migrated library in a temporary folder, reached through the real dispatcher.
class NotesTest : public ::testing::Test {
protected:
    TempDir dir;
    // Members are built in declaration order: state needs dir's path, and the dispatcher's context
    // copies state. Moving dispatcher above either would hand it an unconstructed value.
    std::shared_ptr<AppState> state = testing::make_test_state(dir.path());
    RecordingEventSink events;
    commands::Dispatcher dispatcher{commands::default_registry(),
                                    commands::CommandContext{state, &events, dir.path()}};

    // Parses the arguments and requires the command to be handled and answered synchronously,
    // exactly once, through the callback. Any other outcome is recorded as a test failure.
    Reply call(std::string_view name, std::string_view args_json) {
        Json args = Json::parse(args_json);
        std::optional<Reply> reply;
        // handled being false means the dispatcher did not take the command, which is reported
        // separately from a missing answer.
        bool handled = dispatcher.invoke(name, &args, [&](Reply r) {
            EXPECT_FALSE(reply.has_value()) << name << " answered twice";
            reply = std::move(r);
        });
        EXPECT_TRUE(handled) << name;
        EXPECT_TRUE(reply.has_value()) << name << " not answered inline";
        // An unanswered call still yields an error reply, so callers can read reply.error()
        // without touching an empty optional.
        return reply ? *reply : Reply(std::unexpected(std::string("no reply")));
    }
    // The reply as the channel sends it: "ERR <text>" or the compact JSON value.
    std::string text(std::string_view name, std::string_view args_json) {
        auto reply = call(name, args_json);
        // A success is dumped compactly, so a null result reads "null" and a pin state reads
        // "true" or "false", as the delete and pin tests compare.
        return reply ? reply->dump() : "ERR " + reply.error();
    }
    // On failure it records the command, arguments and error, then returns an empty Value so later
    // indexing goes on and the following checks fail on their own.
    commands::Value ok(std::string_view name, std::string_view args_json) {
        auto reply = call(name, args_json);
        EXPECT_TRUE(reply.has_value()) << name << " " << args_json << ": " << (reply ? "" : reply.error());
        return reply ? reply->tree() : commands::Value();
    }

    void sql(std::string_view statement) {
        auto db = expect_ok(state->lock_db());
        expect_ok(db->execute_batch(statement), "sql");
    }
    // Expects a single row whose first column is an integer, such as a COUNT(*).
    std::int64_t count(std::string_view query) {
        auto db = expect_ok(state->lock_db());
        return expect_ok(db->query_row(query, [](const core::Row& r) { return r.i64(0); }));
    }
    // SQL NULL is rendered as the word NULL so cleared folders and paths compare as plain strings.
    // The column name is spliced into the SQL text while the id is bound, so name must be a real
    // column of notes.
    std::string column(std::int64_t id, std::string_view name) {
        auto db = expect_ok(state->lock_db());
        return expect_ok(db->query_row(fmt::format("SELECT COALESCE(CAST({} AS TEXT), 'NULL') FROM notes WHERE id = ?1", name),
                                       [](const core::Row& r) { return r.text(0); }, id));
    }
    // Goes through the create_note command so its validation and database-side effects apply.
    // folder_id is sent only when given, and the reply's id is returned, or 0 when it has none.
    std::int64_t create(std::string_view title, std::string_view content = "",
                        std::optional<std::int64_t> folder = std::nullopt) {
        Json input = {{"title", title}, {"content", content}};
        if (folder) input["folder_id"] = *folder;
        auto note = ok("create_note", Json{{"input", input}}.dump());
        return note.value("id", std::int64_t{0});
    }
    // Inserts straight into folders, bypassing any command, and returns the new row id. Without a
    // parent the folder is top level.
    std::int64_t folder(std::string_view name, std::optional<std::int64_t> parent = std::nullopt) {
        auto db = expect_ok(state->lock_db());
        expect_ok(db->execute("INSERT INTO folders (name, parent_id) VALUES (?1, ?2)", name, parent));
        return db->last_insert_rowid();
    }
    // Moves a note's time stamps into the past, so a refresh is visible within the same second.
    void age(std::int64_t id) {
        auto db = expect_ok(state->lock_db());
        // Only updated_at is rewritten. Tests compare against this exact string to see whether a
        // command refreshed it or, as with trashing, left it alone.
        expect_ok(db->execute("UPDATE notes SET updated_at = '2001-01-01 00:00:00' WHERE id = ?1", id));
    }
};

// Used with regex_match, so the whole value must be in the stored "YYYY-MM-DD HH:MM:SS" form.
const std::regex kTimestamp(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");

// A title counts as blank after trimming white space, including U+3000 and U+00A0. An accepted
// title is still stored exactly as sent, surrounding blanks included, both in the reply and in the
// table.
TEST_F(NotesTest, CreateChecksTheTrimmedTitleAndStoresItAsSent) {
    struct Case {
        const char* name;
        const char* title;
        const char* error;  // nullptr: created with this title
    } cases[] = {
        {"empty", "", "参数无效: 笔记标题不能为空"},
        {"three blanks", "   ", "参数无效: 笔记标题不能为空"},
        {"ideographic space", "\u3000", "参数无效: 笔记标题不能为空"},
        {"tabs and line breaks", "\t\r\n\u00a0", "参数无效: 笔记标题不能为空"},
        {"word between blanks", " 周报 ", nullptr},
        {"ideographic spaces kept", "\u3000标题\u3000", nullptr},
    };
    for (const auto& c : cases) {
        // The row count taken before each case shows that a refused create adds nothing.
        auto before = count("SELECT COUNT(*) FROM notes");
        auto args = Json{{"input", {{"title", c.title}, {"content", "x"}}}}.dump();
        auto reply = call("create_note", args);
        if (c.error) {
            ASSERT_FALSE(reply.has_value()) << c.name;
            EXPECT_EQ(reply.error(), c.error) << c.name;
            EXPECT_EQ(count("SELECT COUNT(*) FROM notes"), before) << c.name;
        } else {
            ASSERT_TRUE(reply.has_value()) << c.name << ": " << reply.error();
            EXPECT_EQ((*reply)["title"], c.title) << c.name;
            // Reading the column back shows the untrimmed title reached the table, not just the
            // reply.
            EXPECT_EQ(column((*reply)["id"].get<std::int64_t>(), "title"), c.title) << c.name;
        }
    }
}

// word_count is not sent by the client, so the 8 in the expected JSON checks the value the
// database derives for this mixed Chinese and ASCII content.
TEST_F(NotesTest, CreatedNoteComesBackWithDefaultsAndTheTriggerWordCount) {
    auto f = folder("工作");
    auto reply = call("create_note",
                      Json{{"input", {{"title", "周报"}, {"content", "你好 世界\nab c"}, {"folder_id", f}}}}.dump());
    ASSERT_TRUE(reply.has_value()) << reply.error();
    // created_at is stamped by the database, so it is read back and reused for updated_at: a new
    // note starts with both equal.
    auto created_at = (*reply)["created_at"].get<std::string>();
    ASSERT_TRUE(std::regex_match(created_at, kTimestamp)) << created_at;
    // Doubled braces are fmt escapes for literal JSON braces. The id is 1 because this is the
    // first note in a fresh library.
    auto expected = fmt::format(
        R"({{"ok":true,"value":{{"id":1,"title":"周报","content":"你好 世界\nab c","folder_id":{},"is_daily":false,)"
        R"("daily_date":null,"is_pinned":false,"word_count":8,"created_at":"{}","updated_at":"{}",)"
        R"("source_file_path":null,"source_file_type":null}}}})",
        f, created_at, created_at);
    EXPECT_EQ(commands::envelope(reply), expected);
    // The full-text index follows the insert.
    EXPECT_EQ(count("SELECT COUNT(*) FROM notes_fts WHERE notes_fts MATCH '\"世界\"'"), 1);
}

TEST_F(NotesTest, AFolderThatDoesNotExistIsRefusedByTheDatabase) {
    // The SQLite foreign key message passes through unchanged behind the database error prefix, so
    // an unknown folder fails without any check in the command itself.
    EXPECT_EQ(text("create_note", R"({"input":{"title":"t","content":"","folder_id":404}})"),
              "ERR 数据库错误: FOREIGN KEY constraint failed");
    EXPECT_EQ(count("SELECT COUNT(*) FROM notes"), 0);

    auto id = create("t");
    // Moving to an unknown folder fails the same way and leaves folder_id untouched.
    EXPECT_EQ(text("move_note_to_folder", fmt::format(R"({{"noteId":{},"folderId":404}})", id)),
              "ERR 数据库错误: FOREIGN KEY constraint failed");
    EXPECT_EQ(column(id, "folder_id"), "NULL");
}

// Each refusal names the argument key and command, then the reason: a missing top-level key, a
// missing field inside input, a negative page where an unsigned value is expected, or a string id
// where an integer is expected. move_note_to_folder reads noteId, while toggle_pin and delete_note
// read id.
TEST_F(NotesTest, ArgumentsAreReadByTheirKeys) {
    struct Case {
        const char* command;
        const char* args;
        const char* reply;
    } cases[] = {
        {"create_note", R"({})",
         "ERR invalid args `input` for command `create_note`: command create_note missing required key input"},
        {"create_note", R"({"input":{"title":"t"}})",
         "ERR invalid args `input` for command `create_note`: missing field `content`"},
        {"update_note", R"({"input":{"title":"t","content":""}})",
         "ERR invalid args `id` for command `update_note`: command update_note missing required key id"},
        {"list_notes", R"({})",
         "ERR invalid args `query` for command `list_notes`: command list_notes missing required key query"},
        {"list_notes", R"({"query":{"page":-1}})",
         "ERR invalid args `query` for command `list_notes`: invalid value: integer `-1`, expected usize"},
        {"move_note_to_folder", R"({"id":1})",
         "ERR invalid args `noteId` for command `move_note_to_folder`: command move_note_to_folder missing required "
         "key noteId"},
        {"toggle_pin", R"({"noteId":1})",
         "ERR invalid args `id` for command `toggle_pin`: command toggle_pin missing required key id"},
        {"delete_note", R"({"id":"1"})",
         "ERR invalid args `id` for command `delete_note`: invalid type: string \"1\", expected i64"},
    };
    for (const auto& c : cases) EXPECT_EQ(text(c.command, c.args), c.reply) << c.command << " " << c.args;
    // None of the refused calls created a note.
    EXPECT_EQ(count("SELECT COUNT(*) FROM notes"), 0);
}

// folder_id is taken from each update's input as a whole, so an update that omits it moves the
// note out of its folder. word_count and updated_at are refreshed as well.
TEST_F(NotesTest, UpdateRewritesTheNoteAndClearsTheFolderWhenNoneIsSent) {
    auto f = folder("f");
    auto id = create("旧", "old", f);
    // Aging first makes a refreshed updated_at visible even within the same second.
    age(id);

    auto updated = ok("update_note", fmt::format(R"({{"id":{},"input":{{"title":" 新 ","content":"a b"}}}})", id));
    EXPECT_EQ(updated["title"], " 新 ");
    EXPECT_EQ(updated["content"], "a b");
    EXPECT_TRUE(updated["folder_id"].is_null());
    EXPECT_EQ(updated["word_count"], 2);
    EXPECT_NE(updated["updated_at"], "2001-01-01 00:00:00");
    EXPECT_EQ(column(id, "folder_id"), "NULL");

    // Sending folder_id again puts the note back, so the folder is set, never kept from before.
    ok("update_note", fmt::format(R"({{"id":{},"input":{{"title":"t","content":"","folder_id":{}}}}})", id, f));
    EXPECT_EQ(column(id, "folder_id"), std::to_string(f));

    struct Case {
        const char* name;
        std::string args;
        std::string reply;
    } failures[] = {
        {"missing note", R"({"id":999,"input":{"title":"t","content":""}})", "ERR 未找到: 笔记 999 不存在"},
        {"blank title", fmt::format(R"({{"id":{},"input":{{"title":"\u3000 ","content":"lost"}}}})", id),
         "ERR 参数无效: 笔记标题不能为空"},
    };
    // Neither failure writes: content stays empty from the previous update even though the
    // blank-title case sent "lost".
    for (const auto& c : failures) EXPECT_EQ(text("update_note", c.args), c.reply) << c.name;
    EXPECT_EQ(column(id, "content"), "");
}

TEST_F(NotesTest, TrashedNotesFollowTheirOwnRules) {
    auto id = create("trash me", "body");
    auto other = create("stays");
    age(id);
    auto trash = fmt::format(R"({{"id":{}}})", id);

    // delete_note answers null and only flags the row: is_deleted becomes 1 and deleted_at gets a
    // time stamp.
    EXPECT_EQ(text("delete_note", trash), "null");
    EXPECT_EQ(column(id, "is_deleted"), "1");
    EXPECT_TRUE(std::regex_match(column(id, "deleted_at"), kTimestamp));
    EXPECT_EQ(column(id, "updated_at"), "2001-01-01 00:00:00");  // trashing is not an edit

    // Once trashed, a second delete, pinning and moving all refuse the note as missing. Only
    // delete's message also mentions the trash, and it uses the same wording for an id that never
    // existed.
    struct Case {
        const char* command;
        std::string args;
        std::string reply;
    } cases[] = {
        {"delete_note", trash, fmt::format("ERR 未找到: 笔记 {} 不存在或已在回收站", id)},
        {"delete_note", R"({"id":777})", "ERR 未找到: 笔记 777 不存在或已在回收站"},
        {"toggle_pin", trash, fmt::format("ERR 未找到: 笔记 {} 不存在", id)},
        {"move_note_to_folder", fmt::format(R"({{"noteId":{},"folderId":null}})", id),
         fmt::format("ERR 未找到: 笔记 {} 不存在", id)},
    };
    for (const auto& c : cases) EXPECT_EQ(text(c.command, c.args), c.reply) << c.command << " " << c.args;

    // Still readable and editable, and it stays in the trash.
    EXPECT_EQ(ok("get_note", trash)["title"], "trash me");
    // get_note and update_note still reach a trashed note, and editing it does not restore it.
    EXPECT_EQ(ok("update_note", fmt::format(R"({{"id":{},"input":{{"title":"edited","content":""}}}})", id))["title"],
              "edited");
    EXPECT_EQ(column(id, "is_deleted"), "1");
    // An empty query hides trashed notes, so both items and total count only the other note.
    auto page = ok("list_notes", R"({"query":{}})");
    ASSERT_EQ(page["items"].size(), 1u);
    EXPECT_EQ(page["items"][0]["id"], other);
    EXPECT_EQ(page["total"], 1);
}

// toggle_pin answers the new pinned state and move_note_to_folder answers null. An omitted
// folderId acts like null, and both commands refresh updated_at.
TEST_F(NotesTest, PinAndMoveRefreshUpdatedAt) {
    auto f = folder("f");
    auto id = create("n");
    auto by_id = fmt::format(R"({{"id":{}}})", id);
    struct Step {
        const char* command;
        std::string args;
        std::string reply;
        std::string folder_after;
    } steps[] = {
        {"toggle_pin", by_id, "true", "NULL"},
        {"toggle_pin", by_id, "false", "NULL"},
        {"move_note_to_folder", fmt::format(R"({{"noteId":{},"folderId":{}}})", id, f), "null", std::to_string(f)},
        {"move_note_to_folder", fmt::format(R"({{"noteId":{},"folderId":null}})", id), "null", "NULL"},
        {"move_note_to_folder", fmt::format(R"({{"noteId":{},"folderId":{}}})", id, f), "null", std::to_string(f)},
        {"move_note_to_folder", fmt::format(R"({{"noteId":{}}})", id), "null", "NULL"},
    };
    for (const auto& s : steps) {
        // Aging before every step makes each step's own refresh of updated_at observable.
        age(id);
        EXPECT_EQ(text(s.command, s.args), s.reply) << s.command << " " << s.args;
        EXPECT_NE(column(id, "updated_at"), "2001-01-01 00:00:00") << s.command << " " << s.args;
        EXPECT_EQ(column(id, "folder_id"), s.folder_after) << s.command << " " << s.args;
    }
    // Two toggles bring is_pinned back to 0.
    EXPECT_EQ(column(id, "is_pinned"), "0");
    // Both commands refuse an id that was never created, using the not-found wording.
    EXPECT_EQ(text("toggle_pin", R"({"id":31})"), "ERR 未找到: 笔记 31 不存在");
    EXPECT_EQ(text("move_note_to_folder", R"({"noteId":31,"folderId":null})"), "ERR 未找到: 笔记 31 不存在");
}

TEST_F(NotesTest, GetNoteAnswersTheStoredNoteOrNotFound) {
    // Inserting by SQL sets every column by hand, including the daily and source file fields.
    // is_pinned is stored as 2 and read back as true, so any nonzero value counts as pinned.
    sql("INSERT INTO folders (id, name) VALUES (4, 'f');"
        "INSERT INTO notes (id, title, content, folder_id, is_daily, daily_date, is_pinned, created_at, updated_at,"
        " source_file_path, source_file_type) VALUES (9, '日记 \"引号\"', 'a\\b', 4, 1, '2024-03-01', 2,"
        " '2024-03-01 08:00:00', '2024-03-02 09:30:00', 'pdfs/9.pdf', 'pdf');");
    // The quote and backslash come back JSON-escaped. word_count is 3 although none was inserted,
    // so the database derives it for rows written outside the commands too.
    EXPECT_EQ(text("get_note", R"({"id":9})"),
              R"({"id":9,"title":"日记 \"引号\"","content":"a\\b","folder_id":4,"is_daily":true,)"
              R"("daily_date":"2024-03-01","is_pinned":true,"word_count":3,"created_at":"2024-03-01 08:00:00",)"
              R"("updated_at":"2024-03-02 09:30:00","source_file_path":"pdfs/9.pdf","source_file_type":"pdf"})");
    EXPECT_EQ(text("get_note", R"({"id":10})"), "ERR 未找到: 笔记 10 不存在");
    // A negative id is simply not found, not an argument error.
    EXPECT_EQ(text("get_note", R"({"id":-1})"), "ERR 未找到: 笔记 -1 不存在");
}

TEST_F(NotesTest, TextThatIsNotUtf8FailsTheRowAsADatabaseError) {
    auto good = create("good");
    // Note 50 is written by SQL with a title that is not valid UTF-8, which no command would
    // store.
    sql("INSERT INTO notes (id, title, content) VALUES (50, CAST(X'66FF6F' AS TEXT), '')");
    const std::string broken = "ERR 数据库错误: Conversion error from type Text at index: 1, invalid utf-8 sequence from index 1";
    EXPECT_EQ(text("get_note", R"({"id":50})"), broken);
    // A single unreadable row fails the whole list instead of being skipped.
    EXPECT_EQ(text("list_notes", R"({"query":{}})"), broken);  // no partial page
    // Other notes stay readable after the failure.
    EXPECT_EQ(ok("get_note", fmt::format(R"({{"id":{}}})", good))["title"], "good");
    // A row that cannot be read is an error, not a missing note, for the other areas too.
    auto note = services::get_note_by_id(*state, 50);
    ASSERT_FALSE(note.has_value());
    EXPECT_EQ(note.error().kind(), AppError::Kind::Database);
}

// --- list_notes ------------------------------------------------------------------------------------

class ListNotesTest : public NotesTest {
protected:
    // Filled in SetUp: sub is a child of work, and archive holds only the fillers.
    std::int64_t work = 0, sub = 0, archive = 0;

    // Titled notes with distinct edit times (a larger number is more recent), plus 120 older fillers.
    void SetUp() override {
        work = folder("work");
        sub = folder("sub", work);
        archive = folder("archive");
        struct Seed {
            const char* title;
            const char* content;
            std::optional<std::int64_t> folder;
            int minute;
            bool pinned = false;
            bool trashed = false;
        };
        // Each seed's minute becomes updated_at 2024-05-01 10:MM:00, so edit order runs alpha
        // (50), Alpha beta (49), gamma (48), and so on. The trashed note at 59 would come first if
        // it were listed, and the pinned note at minute 1 is the oldest seed.
        const Seed seeds[] = {
            {"alpha", "", work, 50},
            {"Alpha beta", "", work, 49},
            {"gamma", "alpha only in the content", std::nullopt, 48},
            {"100% done", "", sub, 47},
            {"a_b", "", std::nullopt, 46},
            {"axb", "", std::nullopt, 45},
            {"with space", "", work, 44},
            {"pinned old", "", std::nullopt, 1, true},
            {"alpha trashed", "", work, 59, false, true},
        };
        auto db = expect_ok(state->lock_db());
        // All seeds and fillers go in one transaction, so the setup commits at once.
        auto tx = expect_ok(core::Transaction::begin(*db));
        for (const auto& s : seeds)
            expect_ok(db->execute("INSERT INTO notes (title, content, folder_id, is_pinned, is_deleted, updated_at) "
                                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                                  s.title, s.content, s.folder, s.pinned, s.trashed,
                                  fmt::format("2024-05-01 10:{:02}:00", s.minute)));
        // Each filler's day is 1 + i / 24 and its hour is i % 24. For example, i = 25 gives
        // 2024-04-02 01:00:00. Every filler is distinct and older than every seed.
        for (int i = 0; i < 120; ++i)
            expect_ok(db->execute("INSERT INTO notes (title, content, folder_id, updated_at) VALUES (?1, '', ?2, ?3)",
                                  fmt::format("filler-{:03}", i), archive,
                                  fmt::format("2024-04-{:02} {:02}:00:00", 1 + i / 24, i % 24)));
        expect_ok(tx.commit());
    }
};

// Live notes are the eight untrashed seeds plus the 120 fillers, 128 in all.
constexpr int kLive = 8 + 120;

// page and page_size default to 1 and 20, a 0 is raised to 1, and the size is capped at 100. Notes
// are ordered by updated_at, newest first, with pins ignored. The keyword is a title LIKE in which
// % and _ act as wildcards. The folder filter matches folder_id exactly, so sub-folders are not
// included.
TEST_F(ListNotesTest, PagingFilteringAndOrder) {
    // Worked cases: page 2 of size 3 skips 3 notes and gives the seeds at minutes 47, 46 and 45.
    // The keyword a_b also matches "Alpha beta" through its "a b". A keyword of one space matches
    // the four titles containing a space. A 100-size second page holds 128 - 100 = 28 notes.
    struct Case {
        const char* name;
        std::string query;
        std::uint64_t total;
        std::uint64_t page;
        std::uint64_t page_size;
        std::vector<std::string> titles;  // the whole page, in order
        std::size_t items;                // when titles is empty
    } cases[] = {
        {"empty query", "{}", kLive, 1, 20, {}, 20},
        {"nulls are not given", R"({"folder_id":null,"keyword":null,"page":null,"page_size":null})", kLive, 1, 20, {}, 20},
        {"first page starts with the latest edit", R"({"page_size":3})", kLive, 1, 3, {"alpha", "Alpha beta", "gamma"}, 0},
        {"second page", R"({"page":2,"page_size":3})", kLive, 2, 3, {"100% done", "a_b", "axb"}, 0},
        {"page 0 and size 0", R"({"page":0,"page_size":0})", kLive, 1, 1, {"alpha"}, 0},
        {"size over 100", R"({"page_size":500})", kLive, 1, 100, {}, 100},
        {"size exactly 100, last partial page", R"({"page":2,"page_size":100})", kLive, 2, 100, {}, kLive - 100},
        {"past the last page", R"({"page":99,"page_size":10})", kLive, 99, 10, {}, 0},
        {"largest page", R"({"page":18446744073709551615,"page_size":100})", kLive, 18446744073709551615ull, 100, {}, 0},
        // (page - 1) x size is exactly 2^64 here: wrapping would answer the first page.
        {"offset that would wrap to 0", R"({"page":9223372036854775809,"page_size":2})", kLive,
         9223372036854775809ull, 2, {}, 0},
        {"pinned notes are not put first", R"({"keyword":"pinned"})", 1, 1, 20, {"pinned old"}, 0},
        {"keyword is a title LIKE, ASCII case folded", R"({"keyword":"ALPHA"})", 2, 1, 20, {"alpha", "Alpha beta"}, 0},
        {"empty keyword lists like none", R"({"keyword":"","page_size":1})", kLive, 1, 1, {"alpha"}, 0},
        {"percent matches every title", R"({"keyword":"%"})", kLive, 1, 20, {}, 20},
        {"underscore is one character", R"({"keyword":"a_b"})", 3, 1, 20, {"Alpha beta", "a_b", "axb"}, 0},
        {"percent inside a keyword", R"({"keyword":"0% d"})", 1, 1, 20, {"100% done"}, 0},
        {"blank keyword is not trimmed", R"({"keyword":" "})", 4, 1, 20, {"Alpha beta", "100% done", "with space", "pinned old"}, 0},
        {"content is not searched", R"({"keyword":"content"})", 0, 1, 20, {}, 0},
        {"folder holds only its own notes", fmt::format(R"({{"folder_id":{}}})", work), 3, 1, 20,
         {"alpha", "Alpha beta", "with space"}, 0},
        {"folder and keyword", fmt::format(R"({{"folder_id":{},"keyword":"alpha"}})", work), 2, 1, 20,
         {"alpha", "Alpha beta"}, 0},
        {"folder and keyword, second page", fmt::format(R"({{"folder_id":{},"keyword":"alpha","page":2,"page_size":1}})", work),
         2, 2, 1, {"Alpha beta"}, 0},
        {"folder and keyword exclude each other", fmt::format(R"({{"folder_id":{},"keyword":"alpha"}})", archive), 0, 1,
         20, {}, 0},
        {"sub-folder", fmt::format(R"({{"folder_id":{}}})", sub), 1, 1, 20, {"100% done"}, 0},
        {"unknown folder", R"({"folder_id":12345})", 0, 1, 20, {}, 0},
    };
    for (const auto& c : cases) {
        auto page = ok("list_notes", fmt::format(R"({{"query":{}}})", c.query));
        EXPECT_EQ(page["total"], c.total) << c.name;
        EXPECT_EQ(page["page"], c.page) << c.name;
        EXPECT_EQ(page["page_size"], c.page_size) << c.name;
        std::vector<std::string> titles;
        for (const auto& item : page["items"]) titles.push_back(item["title"]);
        // When titles is left empty, only the number of items on the page is checked.
        if (c.titles.empty()) EXPECT_EQ(titles.size(), c.items) << c.name;
        else EXPECT_EQ(titles, c.titles) << c.name;
        // The trashed seed has the latest edit time, so this would catch it on any first page.
        for (const auto& title : titles) EXPECT_NE(title, "alpha trashed") << c.name;
    }
}

// Seven pages of 20 cover all 128 notes, with 8 on the last page. Reversed iteration checks
// descending order, and since every time stamp is distinct, adjacent_find shows no note appeared
// twice.
TEST_F(ListNotesTest, PagesCoverEveryLiveNoteOnceInEditOrder) {
    std::vector<std::string> seen;
    for (int page = 1; page <= 7; ++page) {
        auto reply = ok("list_notes", fmt::format(R"({{"query":{{"page":{},"page_size":20}}}})", page));
        for (const auto& item : reply["items"]) seen.push_back(item["updated_at"]);
    }
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kLive));
    EXPECT_TRUE(std::is_sorted(seen.rbegin(), seen.rend()));
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
}

TEST_F(ListNotesTest, ReplyIsThePageRecord) {
    // Setting created_at makes the whole record predictable. The id 6 comes from axb being the
    // sixth seed inserted.
    sql("UPDATE notes SET created_at = '2024-05-01 09:00:00' WHERE title = 'axb'");
    EXPECT_EQ(commands::envelope(call("list_notes", R"({"query":{"keyword":"axb","page_size":5}})")),
              R"({"ok":true,"value":{"items":[{"id":6,"title":"axb","content":"","folder_id":null,"is_daily":false,)"
              R"("daily_date":null,"is_pinned":false,"word_count":0,"created_at":"2024-05-01 09:00:00",)"
              R"("updated_at":"2024-05-01 10:45:00","source_file_path":null,"source_file_type":null}],)"
              R"("total":1,"page":1,"page_size":5}})");
}

// --- services the other areas call -----------------------------------------------------------------

TEST_F(NotesTest, ServicesForOtherAreas) {
    // These service functions are called directly on the shared state, without the dispatcher.
    auto id = create("n");
    age(id);

    // The attached file: set, replaced, cleared; no edit time, trashed notes included.
    expect_ok(services::set_note_source_file(*state, id, "pdfs/1.pdf", "pdf"));
    EXPECT_EQ(column(id, "source_file_path"), "pdfs/1.pdf");
    EXPECT_EQ(column(id, "source_file_type"), "pdf");
    expect_ok(services::move_note_to_trash(*state, id));
    expect_ok(services::set_note_source_file(*state, id, std::nullopt, std::nullopt));
    EXPECT_EQ(column(id, "source_file_path"), "NULL");
    EXPECT_EQ(column(id, "source_file_type"), "NULL");
    EXPECT_EQ(column(id, "updated_at"), "2001-01-01 00:00:00");
    // An unknown note is a not-found error here.
    EXPECT_EQ(services::set_note_source_file(*state, 404, "sources/404.docx", "docx").error().display(),
              "未找到: 笔记 404 不存在");

    // get_note_by_id answers an empty optional for a missing note.
    EXPECT_EQ(expect_ok(services::get_note_by_id(*state, id))->id, id);
    EXPECT_FALSE(expect_ok(services::get_note_by_id(*state, 404)).has_value());
    {
        // The block ends the connection lock before create_note, which is given the state and not
        // a connection.
        auto db = expect_ok(state->lock_db());
        EXPECT_EQ(expect_ok(services::load_note_by_id(*db, id)).title, "n");
        // load_note_by_id takes a locked connection and reports a missing row as a database error,
        // not as not found.
        EXPECT_EQ(services::load_note_by_id(*db, 404).error().display(), "数据库错误: Query returned no rows");
    }
    // create_note leaves the title check to its callers.
    auto blank = expect_ok(services::create_note(*state, model::NoteInput{" ", "", std::nullopt}));
    EXPECT_EQ(blank.title, " ");
}

// paging_of applies the same defaults, the raise from 0 to 1 and the cap at 100. offset() is (page
// - 1) × size, saturated at the int64 maximum. For example, page 2^63 + 1 with size 2 gives
// exactly 2^64 and saturates, while page 2^62 with size 2 gives 2^63 - 2, which still fits.
TEST(NotesPaging, OffsetSaturatesInsteadOfWrapping) {
    constexpr auto max_u64 = std::numeric_limits<std::uint64_t>::max();
    constexpr auto max_i64 = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::optional<std::uint64_t> page, size;
        std::uint64_t used_page, used_size;
        std::int64_t offset;
    } cases[] = {
        {std::nullopt, std::nullopt, 1, 20, 0},
        {0, 0, 1, 1, 0},
        {3, 7, 3, 7, 14},
        {2, 101, 2, 100, 100},
        {max_u64, 100, max_u64, 100, max_i64},
        {(1ull << 63) + 1, 2, (1ull << 63) + 1, 2, max_i64},
        {1ull << 62, 2, 1ull << 62, 2, max_i64 - 1},
    };
    for (const auto& c : cases) {
        auto paging = services::paging_of(c.page, c.size);
        // An absent page or size prints as 0 in the failure label.
        auto row = fmt::format("page {} size {}", c.page.value_or(0), c.size.value_or(0));
        EXPECT_EQ(paging.page, c.used_page) << row;
        EXPECT_EQ(paging.page_size, c.used_size) << row;
        EXPECT_EQ(paging.offset(), c.offset) << row;
        // The limit is always the page size actually used, after defaulting and capping.
        EXPECT_EQ(paging.limit(), static_cast<std::int64_t>(c.used_size)) << row;
    }
}

}  // namespace
}  // namespace cairnote
