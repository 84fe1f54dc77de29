/*
 * Exercises the link commands through CommandHarness against a temporary database: syncing a
 * note's outgoing links, backlinks, link-target search, loose title lookup and graph data. The
 * fixture inserts rows with raw SQL so tests control ids, trash flags and update times. Tests then
 * check replies either as text through run or parsed through call, along with the note_links rows
 * left behind. Case tables run in order against shared rows, so each case starts from what the
 * previous one left.
 */
#include <gtest/gtest.h>

#include <set>

#include <fmt/format.h>

#include "commands/areas.hpp"
#include "services/links.hpp"
#include "support/lib/command_harness.hpp"

namespace cairnote {
namespace {

using core::Json;

class LinksTest : public ::testing::Test {
protected:
    testing::TempDir dir;
    // Members initialise in declaration order, so dir must exist before the harness opens its
    // state under dir.path(), and state then shares the harness's AppState.
    testing::CommandHarness app{dir.path()};
    std::shared_ptr<AppState> state = app.state;

    // Notes are updated a minute apart in creation order unless told otherwise.
    std::int64_t note(std::string title, bool trashed = false, std::optional<std::string> updated_at = std::nullopt) {
        auto db = testing::expect_ok(state->lock_db());
        // minute_ is bumped before formatting, so the first note gets 10:01:00 and the second
        // 10:02:00. Passing updated_at leaves the counter untouched.
        auto stamp = updated_at.value_or(fmt::format("2024-01-01 10:{:02}:00", ++minute_));
        testing::expect_ok(db->execute("INSERT INTO notes (title, updated_at, is_deleted) VALUES (?1, ?2, ?3)", title,
                                       stamp, trashed ? 1 : 0));
        // The id is read while the same locked connection is still held.
        return db->last_insert_rowid();
    }
    void sql(const std::string& statement) {
        auto db = testing::expect_ok(state->lock_db());
        testing::expect_ok(db->execute_batch(statement));
    }
    std::vector<std::string> links() {
        auto db = testing::expect_ok(state->lock_db());
        // Flattens the link table into "source->target" strings sorted by source and then target,
        // so a whole table compares as one vector.
        return testing::expect_ok(db->query_all(
            "SELECT source_id || '->' || target_id FROM note_links ORDER BY source_id, target_id", model::text_from_row));
    }

private:
    int minute_ = 0;
};

TEST_F(LinksTest, SyncReplacesTheOutgoingLinksOfOneNote) {
    auto n1 = note("one");
    auto n2 = note("two");
    auto n3 = note("three");
    auto n4 = note("four");
    // Links each way between n1 and n2. The n2->n1 row must survive every sync of n1.
    sql(fmt::format("INSERT INTO note_links (source_id, target_id) VALUES ({0}, {1}), ({1}, {0})", n1, n2));

    auto pair = [](std::int64_t a, std::int64_t b) { return fmt::format("{}->{}", a, b); };
    struct Case {
        const char* name;
        std::int64_t source;
        Json targets;
        std::string reply;
        std::vector<std::string> rows;
    } cases[] = {
        {"self and repeats skipped", n1, {n2, n1, n2, n3}, "null", {pair(n1, n2), pair(n1, n3), pair(n2, n1)}},
        {"replaced as a whole", n1, {n4}, "null", {pair(n1, n4), pair(n2, n1)}},
        {"a trashed note is still a row", n2, {n3}, "null", {pair(n1, n4), pair(n2, n3)}},
        {"empty list only deletes", n1, Json::array(), "null", {pair(n2, n3)}},
        // Not atomic: the old links are gone and the targets before the bad one are linked.
        {"missing target after deleting", n2, {n4, 999, n1}, "ERR 数据库错误: FOREIGN KEY constraint failed",
         {pair(n2, n4)}},
        {"missing source", 999, {n1}, "ERR 数据库错误: FOREIGN KEY constraint failed", {pair(n2, n4)}},
    };
    // n3 is trashed after its id is known but before the cases run, so the third case targets a
    // trashed note.
    sql(fmt::format("UPDATE notes SET is_deleted = 1 WHERE id = {}", n3));
    for (const auto& c : cases) {
        // In the first case, targets {n2, n1, n2, n3} leave only n1->n2 and n1->n3, because the
        // self-link and the repeat are dropped. In the last case nothing is deleted for the
        // unknown source, so n2->n4 stays.
        EXPECT_EQ(app.run("sync_note_links", {{"sourceId", c.source}, {"targetIds", c.targets}}), c.reply) << c.name;
        EXPECT_EQ(links(), c.rows) << c.name;
    }
}

TEST_F(LinksTest, BacklinksHideTrashedNotesUntilTheyAreRestored) {
    auto target = note("target");
    auto older = note("older source");
    auto newer = note("newer source");
    auto trashed = note("trashed source", /*trashed=*/true);
    for (auto source : {older, newer, trashed})
        sql(fmt::format("INSERT INTO note_links (source_id, target_id) VALUES ({}, {})", source, target));

    // Newest update comes first: newer at 10:03 precedes older at 10:02. The trashed source at
    // 10:04 is left out, and context is null because no context was stored.
    EXPECT_EQ(app.run("get_backlinks", {{"noteId", target}}),
              fmt::format(R"([{{"source_id":{},"source_title":"newer source","context":null,"updated_at":"2024-01-01 10:03:00"}},)"
                          R"({{"source_id":{},"source_title":"older source","context":null,"updated_at":"2024-01-01 10:02:00"}}])",
                          newer, older));
    sql(fmt::format("UPDATE notes SET is_deleted = 0 WHERE id = {}", trashed));
    auto restored = app.call("get_backlinks", {{"noteId", target}});
    ASSERT_TRUE(restored) << restored.error();
    // Once restored, the third source's 10:04 stamp puts it first.
    EXPECT_EQ((*restored)[0]["source_id"], trashed);
    EXPECT_EQ(restored->size(), 3u);

    // The target itself is not looked at.
    sql(fmt::format("UPDATE notes SET is_deleted = 1 WHERE id = {}", target));
    EXPECT_EQ(app.call("get_backlinks", {{"noteId", target}})->size(), 3u);
    // An unknown note id is not an error; it gives an empty array.
    EXPECT_EQ(app.run("get_backlinks", {{"noteId", 404}}), "[]");
}

TEST_F(LinksTest, LinkTargetsMatchTitlesWithLikeNewestFirst) {
    std::vector<std::int64_t> plain;
    // The plain notes get minutes 1–12, then abc gets 13, a-c 14 and ABC 15, so later notes sort
    // first.
    for (int i = 0; i < 12; ++i) plain.push_back(note(fmt::format("note {}", i)));
    auto abc = note("abc");
    auto dash = note("a-c");
    auto upper = note("ABC");
    note("abc trashed", /*trashed=*/true);

    auto ids = [&](const Json& args) {
        std::vector<std::int64_t> out;
        // A failed call throws, so an error reply shows up as an exception in the case rather than
        // as an empty list.
        auto reply = app.call("search_link_targets", args);
        if (!reply) throw std::runtime_error(reply.error());
        for (const auto& pair : *reply) out.push_back(pair[0].get<std::int64_t>());
        return out;
    };
    struct Case {
        const char* name;
        Json args;
        std::vector<std::int64_t> ids;
    } cases[] = {
        {"underscore matches any one character", {{"keyword", "a_c"}}, {upper, dash, abc}},
        {"ASCII case folded", {{"keyword", "aBc"}}, {upper, abc}},
        {"limit", {{"keyword", "abc"}, {"limit", 1}}, {upper}},
        {"zero limit", {{"keyword", "abc"}, {"limit", 0}}, {}},
        {"content is not searched", {{"keyword", "zzz"}}, {}},
        {"huge limit is held, not wrapped", {{"keyword", "a"}, {"limit", 18446744073709551615ull}}, {upper, dash, abc}},
    };
    // "aBc" finds ABC and abc but not a-c, because '-' in the keyword only matches itself. The
    // keyword "a" hits only the three short titles, since no "note N" title contains an a and the
    // trashed title is excluded.
    for (const auto& c : cases) EXPECT_EQ(ids(c.args), c.ids) << c.name;

    // An empty keyword and no limit: the ten most recently updated live notes.
    auto newest = ids({{"keyword", ""}});
    // The ten newest are minutes 15 down to 6, so the last is plain[5], which was stamped 10:06.
    ASSERT_EQ(newest.size(), 10u);
    EXPECT_EQ(newest.front(), upper);
    EXPECT_EQ(newest.back(), plain[5]);
    // run gives the exact reply text, with each hit as an [id, title] pair.
    EXPECT_EQ(app.run("search_link_targets", {{"keyword", "a-c"}}), fmt::format(R"([[{},"a-c"]])", dash));
}

TEST_F(LinksTest, LooseTitleLookup) {
    // Leading and trailing blanks are trimmed, and a run of spaces, tabs and U+3000 becomes one
    // space before lower-casing.
    EXPECT_EQ(services::normalize_title("  Weekly \t\u3000 PLAN  "), "weekly plan");
    // Lower-casing goes beyond ASCII, and the last capital sigma of a word becomes the final form
    // U+03C2, not U+03C3.
    EXPECT_EQ(services::normalize_title("ÉCOLE \u03a3\u039f\u03a6\u039f\u03a3"), "école \u03c3\u03bf\u03c6\u03bf\u03c2");

    // spaced and newest both normalise to "weekly plan", and newest wins by its later updated_at.
    auto spaced = note("Weekly  Plan", false, "2024-01-01 09:00:00");
    auto newest = note(" weekly plan ", false, "2024-03-01 09:00:00");
    auto dashed = note("Weekly-Plan", false, "2024-02-01 09:00:00");
    auto accented = note("Résumé", false, "2024-02-01 09:00:00");
    note("Only Trashed", /*trashed=*/true, "2024-04-01 09:00:00");
    (void)spaced;

    struct Case {
        const char* name;
        const char* title;
        std::string reply;
    } cases[] = {
        {"newest of several loose matches", "WEEKLY\u3000plan", std::to_string(newest)},
        {"punctuation is kept", "weekly-plan", std::to_string(dashed)},
        {"full lower-casing beyond ASCII", "RÉSUMÉ", std::to_string(accented)},
        {"trashed never match", "only trashed", "null"},
        {"no match", "weekly plans", "null"},
        {"empty", "", "null"},
        {"white space only", " \u3000\t", "null"},
    };
    // The looked-up title is normalised the same way, so the U+3000 in the first case matches. A
    // reply is the bare id or null.
    for (const auto& c : cases) EXPECT_EQ(app.run("find_note_id_by_title_loose", {{"title", c.title}}), c.reply) << c.name;
}

TEST_F(LinksTest, GraphCountsEveryLinkButDrawsOnlyVisibleEdges) {
    // An empty library gives empty arrays, not an error.
    EXPECT_EQ(app.run("get_graph_data"), R"({"nodes":[],"edges":[]})");

    auto a = note("A");
    auto b = note("B");
    auto hidden = note("hidden", /*trashed=*/true);
    auto daily = note("daily");
    sql(fmt::format("UPDATE notes SET is_daily = 1, is_pinned = 1 WHERE id = {}", daily));
    // The rows are a->b, b->a, a->hidden and hidden->b. Both a and b touch three rows, which is
    // the link_count expected for each below, even though hidden is trashed.
    sql(fmt::format("INSERT INTO note_links (source_id, target_id) VALUES ({0}, {1}), ({1}, {0}), ({0}, {2}), ({2}, {1})",
                    a, b, hidden));
    sql("INSERT INTO tags (name) VALUES ('t1'), ('t2')");
    // a gets two tags; hidden's tag counts nowhere because hidden is not a node.
    sql(fmt::format("INSERT INTO note_tags (note_id, tag_id) VALUES ({0}, 1), ({0}, 2), ({1}, 1)", a, hidden));

    auto reply = app.call("get_graph_data");
    ASSERT_TRUE(reply) << reply.error();
    // Nodes come in reverse creation order here (daily, B, A), and the trashed note is absent.
    EXPECT_EQ((*reply)["nodes"].dump(),
              fmt::format(R"([{{"id":{},"title":"daily","is_daily":true,"is_pinned":true,"tag_count":0,"link_count":0}},)"
                          R"({{"id":{},"title":"B","is_daily":false,"is_pinned":false,"tag_count":0,"link_count":3}},)"
                          R"({{"id":{},"title":"A","is_daily":false,"is_pinned":false,"tag_count":2,"link_count":3}}])",
                          daily, b, a));
    std::set<std::pair<std::int64_t, std::int64_t>> edges;
    // A set makes the check independent of edge order. Only a<->b remains, since both other rows
    // involve hidden.
    for (const auto& edge : (*reply)["edges"]) edges.emplace(edge["source"], edge["target"]);
    EXPECT_EQ(edges, (std::set<std::pair<std::int64_t, std::int64_t>>{{a, b}, {b, a}}));
}

}  // namespace
}  // namespace cairnote
