/*
 * Exercises the tag commands end to end through a command harness on a temporary database:
 * creating, renaming and deleting tags, linking them to notes, counting live notes per tag and
 * paging a tag's notes. Tags are made through the create_tag command, but notes are inserted with
 * raw SQL so a test can mark them trashed. Each note gets an updated_at one minute later than the
 * note before it, so update order follows creation order. Raw SQL also restores notes and counts
 * rows to check what the commands left behind, and replies are compared as the exact text the
 * harness returns.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "commands/areas.hpp"
#include "services/tags.hpp"
#include "support/lib/command_harness.hpp"

namespace cairnote {
namespace {

using core::Json;

class TagsTest : public ::testing::Test {
protected:
    // Declared before the harness so the directory exists when the harness is built from its path.
    testing::TempDir dir;
    testing::CommandHarness app{dir.path()};
    // Shares the harness's state, so direct SQL sees the same database the commands write.
    std::shared_ptr<AppState> state = app.state;

    // Answers the id field of the create_tag reply; the name is passed untrimmed, so callers see
    // the command's own trimming.
    std::int64_t tag(const std::string& name) { return app.value("create_tag", {{"name", name}})["id"].get<std::int64_t>(); }
    std::int64_t note(const std::string& title, bool trashed = false) {
        // Incremented before use, so the first note is stamped 00:01. The time is minute_/60 and
        // minute_%60; for example, the 121st note gets "2024-01-01 02:01:00". Timestamps stay
        // within the one day for up to 1439 notes.
        ++minute_;
        auto db = testing::expect_ok(state->lock_db());
        testing::expect_ok(db->execute("INSERT INTO notes (title, updated_at, is_deleted) VALUES (?1, ?2, ?3)", title,
                                       fmt::format("2024-01-01 {:02}:{:02}:00", minute_ / 60, minute_ % 60), trashed ? 1 : 0));
        return db->last_insert_rowid();
    }
    void attach(std::int64_t note_id, std::int64_t tag_id) {
        // A successful link replies with the text "null", even when the pair already exists.
        EXPECT_EQ(app.run("add_tag_to_note", {{"noteId", note_id}, {"tagId", tag_id}}), "null");
    }
    void sql(const std::string& statement) {
        auto db = testing::expect_ok(state->lock_db());
        testing::expect_ok(db->execute_batch(statement));
    }
    std::int64_t count(const std::string& query) {
        auto db = testing::expect_ok(state->lock_db());
        // Reads the first column of the single row as an integer, so the query must return exactly
        // one numeric value.
        return testing::expect_ok(db->query_row(query, core::read_i64));
    }
    // "name:count" of each tag in reply order.
    static std::string counts(const Json& tags) {
        std::string out;
        for (const auto& t : tags) {
            if (!out.empty()) out += ",";
            // note_count is read as unsigned; a negative or missing count would throw here.
            out += t["name"].get<std::string>() + ":" + std::to_string(t["note_count"].get<std::uint64_t>());
        }
        return out;
    }

private:
    // Shared by every note() call in a test, which keeps updated_at strictly increasing.
    int minute_ = 0;
};

TEST_F(TagsTest, CreateTrimsTheNameAndKeepsTheColourAsSent) {
    struct Case {
        const char* name;
        Json args;
        const char* reply;
    } cases[] = {
        {"trimmed, colour kept", {{"name", "  Work  "}, {"color", " #f00 "}},
         R"({"id":1,"name":"Work","color":" #f00 ","note_count":0})"},
        {"no colour", {{"name", "plain"}}, R"({"id":2,"name":"plain","color":null,"note_count":0})"},
        {"null colour", {{"name", "nulled"}, {"color", nullptr}}, R"({"id":3,"name":"nulled","color":null,"note_count":0})"},
        {"empty colour stays empty", {{"name", "empty"}, {"color", ""}}, R"({"id":4,"name":"empty","color":"","note_count":0})"},
        {"other case is another tag", {{"name", "work"}}, R"({"id":5,"name":"work","color":null,"note_count":0})"},
        {"blank name", {{"name", "\u3000 "}}, "ERR 参数无效: 标签名称不能为空"},
        {"taken name", {{"name", "Work "}}, "ERR 数据库错误: UNIQUE constraint failed: tags.name"},
    };
    // Cases run in order, so the ids 1 to 5 only hold if the two failing cases come last. The
    // "blank name" case shows that trimming also removes the full-width space.
    for (const auto& c : cases) EXPECT_EQ(app.run("create_tag", c.args), c.reply) << c.name;
    // Five rows: the blank and taken names added none, and "work" counts as distinct from "Work",
    // so uniqueness is case-sensitive.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tags"), 5);
    // The empty colour is stored as an empty string rather than NULL.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tags WHERE color = ''"), 1);
}

TEST_F(TagsTest, RenameAndDelete) {
    auto a = tag("A");
    auto b = tag("B");
    auto carried = tag("carried");
    std::vector<std::int64_t> notes{note("n1"), note("n2"), note("n3", /*trashed=*/true)};
    for (auto n : notes) attach(n, carried);

    struct Case {
        const char* name;
        const char* command;
        Json args;
        const char* reply;
    } cases[] = {
        {"to another tag's name", "rename_tag", {{"id", a}, {"name", "B"}}, "ERR 数据库错误: UNIQUE constraint failed: tags.name"},
        {"to its own name", "rename_tag", {{"id", b}, {"name", " B "}}, "null"},
        {"trimmed", "rename_tag", {{"id", a}, {"name", " A2 "}}, "null"},
        {"blank", "rename_tag", {{"id", a}, {"name", " "}}, "ERR 参数无效: 标签名称不能为空"},
        {"missing id", "rename_tag", {{"id", 404}, {"name", "x"}}, "ERR 未找到: 标签 404 不存在"},
        {"delete missing", "delete_tag", {{"id", 404}}, "ERR 未找到: 标签 404 不存在"},
        {"delete carried by three", "delete_tag", {{"id", carried}}, "null"},
    };
    // Renaming b to " B " succeeds because the trimmed name matches its own row. "trimmed" runs
    // before "blank", so a is already A2 when the blank rename is refused.
    for (const auto& c : cases) EXPECT_EQ(app.run(c.command, c.args), c.reply) << c.name;
    // carried is gone, and the remaining tags carry no notes, so both counts are 0.
    EXPECT_EQ(counts(app.value("list_tags")), "A2:0,B:0");
    // Deleting carried removed all three of its links, including the one to the trashed note.
    EXPECT_EQ(count("SELECT COUNT(*) FROM note_tags"), 0);
    // The notes themselves survive the tag's deletion.
    EXPECT_EQ(count("SELECT COUNT(*) FROM notes"), 3);
}

TEST_F(TagsTest, PairsAreUniqueAndMustNameRows) {
    auto t = tag("t");
    auto n = note("n");
    auto trashed = note("in trash", /*trashed=*/true);
    attach(n, t);
    // Linking the same pair again still replies "null" but adds no second row.
    attach(n, t);
    attach(trashed, t);  // the trash state is not looked at
    // Two rows: the duplicate collapsed, and the trashed note was linked.
    EXPECT_EQ(count("SELECT COUNT(*) FROM note_tags"), 2);

    // Both ends of a link must exist, since the database enforces the foreign keys.
    EXPECT_EQ(app.run("add_tag_to_note", {{"noteId", 404}, {"tagId", t}}), "ERR 数据库错误: FOREIGN KEY constraint failed");
    EXPECT_EQ(app.run("add_tag_to_note", {{"noteId", n}, {"tagId", 404}}), "ERR 数据库错误: FOREIGN KEY constraint failed");
    EXPECT_EQ(app.run("remove_tag_from_note", {{"noteId", n}, {"tagId", t}}), "null");
    // Removing a pair that is already gone is not an error.
    EXPECT_EQ(app.run("remove_tag_from_note", {{"noteId", n}, {"tagId", t}}), "null");
    EXPECT_EQ(count("SELECT COUNT(*) FROM note_tags"), 1);
}

TEST_F(TagsTest, CountsSeeLiveNotesOnly) {
    auto shared = tag("shared");
    auto other = tag("other");
    auto live1 = note("live 1");
    auto live2 = note("live 2");
    auto trashed = note("trashed", /*trashed=*/true);
    for (auto n : {live1, live2, trashed}) attach(n, shared);
    attach(trashed, other);

    // The trashed note is left out of every count. other is still listed, at 0, even though its
    // only note is trashed.
    EXPECT_EQ(counts(app.value("list_tags")), "shared:2,other:0");
    // Works for a trashed note and lists other before shared, an order unlike list_tags. The
    // counts are the same live-only counts.
    EXPECT_EQ(counts(app.value("get_note_tags", {{"noteId", trashed}})), "other:0,shared:2");
    auto page = app.value("list_notes_by_tag", {{"tagId", shared}});
    EXPECT_EQ(page["total"], 2);
    ASSERT_EQ(page["items"].size(), 2u);
    EXPECT_EQ(page["items"][0]["id"], live2);  // most recently updated first
    EXPECT_EQ(page["items"][1]["id"], live1);

    // Restores the trashed note behind the commands' back, so every count must now include it.
    sql(fmt::format("UPDATE notes SET is_deleted = 0 WHERE id = {}", trashed));
    EXPECT_EQ(counts(app.value("list_tags")), "shared:3,other:1");
    EXPECT_EQ(counts(app.value("get_note_tags", {{"noteId", live1}})), "shared:3");
    EXPECT_EQ(app.value("list_notes_by_tag", {{"tagId", shared}})["total"], 3);
    // An unknown note yields an empty array rather than an error.
    EXPECT_EQ(app.run("get_note_tags", {{"noteId", 404}}), "[]");
}

TEST_F(TagsTest, ListOrdersByCountThenNameAndKeepsTagsWithoutNotes) {
    auto five = tag("five");
    auto b = tag("b two");
    auto a = tag("a two");
    tag("unused");
    tag("Unused");
    for (int i = 0; i < 5; ++i) attach(note("n"), five);
    for (int i = 0; i < 2; ++i) {
        auto n = note("m");
        attach(n, a);
        attach(n, b);
    }
    // Ties at 2 go by name, so "a two" precedes "b two" despite being created later. "Unused"
    // sorts before "unused", as in a byte-wise comparison, and tags with no notes are still
    // listed.
    EXPECT_EQ(counts(app.value("list_tags")), "five:5,a two:2,b two:2,Unused:0,unused:0");
}

TEST_F(TagsTest, NotesByTagArePaged) {
    auto t = tag("t");
    for (int i = 0; i < 120; ++i) attach(note(fmt::format("n{}", i)), t);
    // The trashed note is linked too, but the totals below stay at 120.
    attach(note("trashed", /*trashed=*/true), t);

    struct Case {
        const char* name;
        Json args;
        std::uint64_t page, page_size, items;
    } cases[] = {
        {"defaults", Json::object(), 1, 20, 20},
        {"nulls are defaults", {{"page", nullptr}, {"pageSize", nullptr}}, 1, 20, 20},
        {"zeros become one", {{"page", 0}, {"pageSize", 0}}, 1, 1, 1},
        {"size capped at 100", {{"pageSize", 500}}, 1, 100, 100},
        {"last partial page", {{"page", 2}, {"pageSize", 100}}, 2, 100, 20},
        {"beyond the last page", {{"page", 7}, {"pageSize", 20}}, 7, 20, 0},
        {"huge page does not wrap", {{"page", 18446744073709551615ull}, {"pageSize", 100}}, 18446744073709551615ull, 100, 0},
    };
    for (const auto& c : cases) {
        Json args = c.args;
        args["tagId"] = t;
        auto page = app.value("list_notes_by_tag", args);
        EXPECT_EQ(page["total"], 120) << c.name;
        EXPECT_EQ(page["page"], c.page) << c.name;
        EXPECT_EQ(page["page_size"], c.page_size) << c.name;
        EXPECT_EQ(page["items"].size(), c.items) << c.name;
    }
    // An unknown tag gets an empty page with the default paging, not an error.
    EXPECT_EQ(app.run("list_notes_by_tag", {{"tagId", 404}}), R"({"items":[],"total":0,"page":1,"page_size":20})");
    // The newest updated_at comes first, so a one-item first page holds the last note created,
    // n119.
    EXPECT_EQ(app.value("list_notes_by_tag", {{"tagId", t}, {"pageSize", 1}})["items"][0]["title"], "n119");
}

}  // namespace
}  // namespace cairnote
