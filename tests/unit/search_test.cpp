/*
 * Tests the text helpers behind note search and the search_notes command from end to end. The
 * first tests call the pure functions directly: building a full-text match string from a query,
 * stripping markup, cutting a 150-character snippet and wrapping matches in <mark>. The SearchTest
 * fixture writes rows straight into the notes table and then runs the command. The command takes
 * one of two roads: the full-text index, which ranks hits by relevance, or a substring scan, which
 * lists the newest first. The last tests cover limits, trashed notes, blank queries and argument
 * errors.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "commands/areas.hpp"
#include "core/unicode.hpp"
#include "database/search.hpp"
#include "services/search.hpp"
#include "support/lib/command_harness.hpp"

namespace cairnote {
namespace {

using core::Json;

// Joins piece to itself the given number of times, and returns an empty string for zero. The tests
// use it to build texts with exact character positions.
std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Characters [from, from + count) of a text, counted in characters.
std::string chars(std::string_view text, std::size_t from, std::size_t count) {
    // core::char_slice counts code points, not bytes. This lets the expected snippets cut
    // multi-byte text at the same offsets that make_snippet uses.
    return std::string(core::char_slice(text, from, count));
}

// Each word of the query is wrapped in double quotes, and the characters " * ( ) : ^ { } are
// deleted, so "note:week" becomes one word. Words split on any white space, including U+3000.
// Operator words stay as quoted words. A query made only of operator characters gives an empty
// string.
TEST(SearchTextTest, MatchQueryQuotesEveryWordAndDropsOperatorCharacters) {
    struct Case {
        const char* name;
        const char* query;
        const char* match;
    } cases[] = {
        {"plain words", "weekly plan", R"("weekly" "plan")"},
        {"colon joins both sides", "note:week (plan)", R"("noteweek" "plan")"},
        {"column filter disarmed", "title:x", R"("titlex")"},
        {"quotes removed, no phrase", "\"hello world\"", R"("hello" "world")"},
        {"prefix and boost removed", "pre* ^start {a b}", R"("pre" "start" "a" "b")"},
        {"operators are words", "a AND b OR NOT c NEAR", R"("a" "AND" "b" "OR" "NOT" "c" "NEAR")"},
        {"case kept", "Hello WORLD", R"("Hello" "WORLD")"},
        {"runs of any white space", "一\u3000\u3000二\t三\n", R"("一" "二" "三")"},
        {"only operator characters", "* () \"\" :^{}", ""},
        {"other punctuation stays", "c++ a-b e.g.", R"("c++" "a-b" "e.g.")"},
    };
    for (const auto& c : cases) EXPECT_EQ(database::fts_match_query(c.query), c.match) << c.name;
}

// Everything from a < up to the next > is dropped. A lone > is removed by itself, so "a > b" keeps
// both spaces. A < with no closing > drops the rest of the text.
TEST(SearchTextTest, StripTagsDropsMarkupSpans) {
    struct Case {
        const char* name;
        const char* text;
        const char* stripped;
    } cases[] = {
        {"paragraph and bold", "<p>Hello</p> <b>World</b>", "Hello World"},
        {"stray closing bracket", "a > b", "a  b"},
        {"unclosed tag drops the rest", "keep <this and more", "keep "},
        {"Chinese around tags", "中<i>文</i>字", "中文字"},
        {"attributes with quotes", "<img src=\"a.png\" alt=\"x\">after", "after"},
        {"nothing left", "<br><hr/>", ""},
        {"empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(database::strip_tags(c.text), c.stripped) << c.name;
}

// The window starts 30 characters before the match and holds 150 characters, and "..." marks each
// side that was cut. In han the match is at character 100, so the window is [70, 220) of 1,000 and
// gets "..." on both sides. In the query-order case, "early" is at 305 of 309, so the window runs
// from 275 to the end.
TEST(SearchTextTest, MakeSnippetCutsWindowsCountedInCharacters) {
    // 1,000 characters of Chinese with the match starting at character 100.
    const std::string han = repeat("汉", 100) + "目标" + repeat("字", 898);
    const std::string latin = repeat("x", 10) + "Target" + repeat("y", 84);  // 100 characters
    const std::string long_text = repeat("ab", 100);                          // 200 characters
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> words;
        std::string snippet;
    } cases[] = {
        {"window around a late match", han, {"目标"}, "..." + chars(han, 70, 150) + "..."},
        {"early match keeps the start", latin, {"target"}, latin},
        {"match at character 30 starts at 0", repeat("a", 30) + "zz" + repeat("a", 10), {"zz"},
         repeat("a", 30) + "zz" + repeat("a", 10)},
        {"match at character 31 cuts one", "b" + repeat("a", 30) + "zz", {"zz"}, "..." + repeat("a", 30) + "zz"},
        {"no match: the first 150", long_text, {"nothing"}, chars(long_text, 0, 150) + "..."},
        {"exactly 150 has no tail", repeat("c", 150), {"c"}, repeat("c", 150)},
        {"first word in query order decides", repeat("-", 200) + "late" + repeat("-", 100) + "early",
         {"early", "late"}, "..." + repeat("-", 30) + "early"},
        {"case-insensitive find", repeat(".", 50) + "ÉCOLE", {"école"}, "..." + repeat(".", 30) + "ÉCOLE"},
        {"empty text", "", {"a"}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(database::make_snippet(c.text, c.words), c.snippet) << c.name;
}

TEST(SearchTextTest, MakeSnippetKeepsPositionsInsideTheTextWhenLowerCasingGrows) {
    // U+0130 lower-cases to two characters, so the match lies further out in the lower-cased text.
    const std::string text = repeat("\u0130", 40) + "x";
    EXPECT_EQ(database::make_snippet(text, {"x"}), "...");
    const std::string shorter = repeat("\u0130", 20) + "xyz";
    // After lowering, z is at 42, so the start is 12, and the window is clamped to the 11
    // characters left.
    auto snippet = database::make_snippet(shorter, {"z"});
    EXPECT_TRUE(core::is_valid_utf8(snippet));
    EXPECT_EQ(snippet, "..." + chars(shorter, 12, 11));
}

// Matching ignores case, but the output keeps the original letters, and occurrences never overlap.
// Each word makes its own pass over the output of the pass before it, so "mark" is found inside
// the tags that the first pass added.
TEST(SearchTextTest, HighlightWordsMarksLeftToRightKeepingCase) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::string> words;
        const char* marked;
    } cases[] = {
        {"case kept", "Hello World", {"world"}, "Hello <mark>World</mark>"},
        {"every occurrence", "ab AB aB", {"ab"}, "<mark>ab</mark> <mark>AB</mark> <mark>aB</mark>"},
        {"no overlap", "aaa", {"aa"}, "<mark>aa</mark>a"},
        {"Chinese", "今天天气很好，天气晴", {"天气"}, "今天<mark>天气</mark>很好，<mark>天气</mark>晴"},
        {"two words in query order", "plan week", {"week", "plan"}, "<mark>plan</mark> <mark>week</mark>"},
        {"later passes see earlier tags", "a", {"a", "mark"},
         "<<mark>mark</mark>>a</<mark>mark</mark>>"},
        {"ellipsis is text too", "...x...", {"."}, "<mark>.</mark><mark>.</mark><mark>.</mark>x<mark>.</mark><mark>.</mark><mark>.</mark>"},
        {"no match", "nothing here", {"zzz"}, "nothing here"},
        {"non-ASCII letters", "École école", {"ÉCOLE"}, "<mark>École</mark> <mark>école</mark>"},
    };
    for (const auto& c : cases) EXPECT_EQ(database::highlight_words(c.text, c.words), c.marked) << c.name;

    // U+0130 grows when lowered, which shifts the offsets; the result must still be valid UTF-8
    // and must still contain a mark.
    auto drifted = database::highlight_words("\u0130stanbul", {"stan"});
    EXPECT_TRUE(core::is_valid_utf8(drifted));
    EXPECT_NE(drifted.find("<mark>"), std::string::npos);
}

class SearchTest : public ::testing::Test {
protected:
    testing::TempDir dir;
    testing::CommandHarness app{dir.path()};
    std::shared_ptr<AppState> state = app.state;

    std::string run(const Json& args) { return app.run("search_notes", args); }
    Json search(const Json& args) { return app.value("search_notes", args); }
    std::vector<std::int64_t> ids(const Json& args) {
        std::vector<std::int64_t> out;
        for (const auto& hit : search(args)) out.push_back(hit["id"].get<std::int64_t>());
        return out;
    }

    // Inserts the note with raw SQL so that updated_at and is_deleted can be set freely, and
    // returns the row id. The lock guard goes away on return, before any search runs.
    std::int64_t note(std::string title, std::string content, std::string updated_at = "2024-01-01 10:00:00",
                      bool trashed = false) {
        auto db = testing::expect_ok(state->lock_db());
        testing::expect_ok(db->execute("INSERT INTO notes (title, content, updated_at, is_deleted) VALUES (?1, ?2, ?3, ?4)",
                                       title, content, updated_at, trashed ? 1 : 0));
        return db->last_insert_rowid();
    }
};

// None of these updated_at values would give this order, so the ranking must come from relevance.
TEST_F(SearchTest, FullTextRoadRanksByRelevanceAndMarksTheSnippet) {
    // The weaker hit is the newer one, so an answer in rank order can only come from the index.
    auto weak = note("misc", "an apple among " + repeat("many other words ", 20), "2024-05-01 10:00:00");
    auto strong = note("Apple pie", "apple apple apple and more apple", "2024-01-01 10:00:00");
    note("nothing", "banana", "2024-06-01 10:00:00");

    auto hits = search({{"query", "APPLE"}});
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0]["id"], strong);
    EXPECT_EQ(hits[1]["id"], weak);
    EXPECT_EQ(hits[0]["snippet"], "<mark>apple</mark> <mark>apple</mark> <mark>apple</mark> and more <mark>apple</mark>");
    // The index cuts at 32 tokens and marks the cut with "...".
    auto weak_snippet = hits[1]["snippet"].get<std::string>();
    EXPECT_NE(weak_snippet.find("<mark>apple</mark> among many"), std::string::npos) << weak_snippet;
    EXPECT_TRUE(weak_snippet.ends_with("...")) << weak_snippet;
    EXPECT_EQ(hits[0]["updated_at"], "2024-01-01 10:00:00");
    EXPECT_TRUE(hits[0]["folder_id"].is_null());
}

// All queries run over the same seven notes. A query whose match string is empty, such as "*" or
// "()", takes the substring road, as do Chinese fragments. The trashed note shares many of these
// words but never appears.
TEST_F(SearchTest, QueriesOnBothRoads) {
    auto plan = note("Weekly plan", "we note the week and the plan", "2024-01-02 10:00:00");
    auto colon = note("odd", "look for title:x here and noteweek too", "2024-01-03 10:00:00");
    auto star = note("stars", "rate it * five", "2024-01-04 10:00:00");
    auto parens = note("parens", "call f() now", "2024-01-05 10:00:00");
    auto chinese = note("会议", "今天我们讨论了项目计划和预算安排", "2024-01-06 10:00:00");
    auto both = note("Hello big", "the world is wide", "2024-01-07 10:00:00");
    note("trashed", "we note the week and the plan 项目计划", "2024-09-09 10:00:00", /*trashed=*/true);

    struct Case {
        const char* name;
        const char* query;
        std::vector<std::int64_t> ids;
    } cases[] = {
        {"all words required, anywhere", "plan week", {plan}},
        {"title words count", "weekly note", {plan}},
        {"operators removed for the index", "(plan) week*", {plan}},
        {"colon joins the word for the index", "note:week", {colon}},
        {"quoted words are no phrase", "\"world hello\"", {both}},
        {"operator words are words", "plan AND week", {plan}},
        {"OR is no alternative", "plan OR zebra", {}},
        {"a lone star goes to the substring road", "*", {star}},
        {"parentheses alone go to the substring road", "()", {parens}},
        {"Chinese inside a longer run: substring road", "项目", {chinese}},
        {"two Chinese fragments", "讨论 预算", {chinese}},
        {"Chinese title", "会议", {chinese}},
        {"nothing matches", "zebra", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ids({{"query", c.query}}), c.ids) << c.name;
}

// The substring road strips markup before cutting its window. After stripping, 项目 sits at
// character 100 (97 前 plus 我们的), so the window starts at 70. It then holds 27 前, 我们的, the marked
// match, 计划, and the 116 characters that follow, which are 58 后记, and ends with "...".
TEST_F(SearchTest, SubstringRoadCutsAndMarksItsOwnSnippet) {
    const std::string body = "<p>" + repeat("前", 97) + "我们的项目计划" + repeat("后记", 100) + "</p>";
    auto long_note = note("长文", body);
    auto tagged = note("tagged", "<p>Hello</p> <b>World</b> 世界");
    // Only the title matches, so the snippet is the first 150 characters of the content.
    auto title_only = note("标题里有关键词", repeat("正文", 100));
    auto markup_only = note("仅有标记的笔记", "<img src=\"x.png\">");

    struct Case {
        const char* name;
        const char* query;
        std::int64_t id;
        std::string snippet;
    } cases[] = {
        {"window in characters", "项目", long_note,
         "..." + repeat("前", 27) + "我们的<mark>项目</mark>计划" + repeat("后记", 58) + "..."},
        {"markup stripped, case kept", "world 界", tagged, "Hello <mark>World</mark> 世<mark>界</mark>"},
        {"title-only match shows the start", "关键词", title_only, repeat("正文", 75) + "..."},
        {"content of markup only", "标记", markup_only, ""},
    };
    for (const auto& c : cases) {
        auto hits = search({{"query", c.query}});
        ASSERT_EQ(hits.size(), 1u) << c.name << ": " << hits.dump();
        EXPECT_EQ(hits[0]["id"], c.id) << c.name;
        EXPECT_EQ(hits[0]["snippet"], c.snippet) << c.name;
    }
}

// Ordered by updated_at, newest first, not by insertion order.
TEST_F(SearchTest, SubstringRoadListsTheNewestFirst) {
    auto older = note("a", "项目一", "2024-01-01 10:00:00");
    auto newer = note("b", "项目二", "2024-03-01 10:00:00");
    auto middle = note("c", "项目三", "2024-02-01 10:00:00");
    EXPECT_EQ(ids({{"query", "项目"}}), (std::vector<std::int64_t>{newer, middle, older}));
}

// One prepared statement is reset, rebound and stepped for each of the 250 rows. The block ends
// before any search runs, which frees the lock.
TEST_F(SearchTest, LimitsOnBothRoads) {
    {
        auto db = testing::expect_ok(state->lock_db());
        auto insert = testing::expect_ok(db->prepare("INSERT INTO notes (title, content) VALUES (?1, ?2)"));
        for (int i = 0; i < 250; ++i) {
            testing::expect_ok(insert.reset());
            testing::expect_ok(insert.bind_all(fmt::format("n{}", i), "shared word 共同的项目文本"));
            while (testing::expect_ok(insert.step())) {
            }
        }
    }
    struct Case {
        const char* name;
        Json limit;
        std::size_t hits;
    } cases[] = {
        {"missing", nullptr, 50}, {"zero", 0, 0}, {"one", 1, 1}, {"fifty", 50, 50},
        {"two hundred", 200, 200}, {"above the cap", 500, 200}, {"huge", 18446744073709551615ull, 200},
    };
    // Both roads apply the same limit rules. A missing limit means 50 and zero means none.
    // Anything above 200, up to the largest unsigned 64-bit value, is capped at 200.
    for (const char* query : {"shared", "项目"}) {
        for (const auto& c : cases) {
            Json args = {{"query", query}};
            if (!c.limit.is_null()) args["limit"] = c.limit;
            EXPECT_EQ(search(args).size(), c.hits) << query << " / " << c.name;
        }
    }
}

TEST_F(SearchTest, TrashedNotesAreNeverFound) {
    note("gone", "apple 苹果很好吃", "2024-01-01 10:00:00", /*trashed=*/true);
    // The trashed note is hidden whether the query uses the index, uses the substring road or
    // matches only the title.
    for (const char* query : {"apple", "苹果", "gone", "*"}) EXPECT_EQ(search({{"query", query}}), Json::array()) << query;
}

// Throwing while the lock_db guard is alive poisons the lock. A blank query must answer [] before
// it takes the lock, while a real query reports the poisoned lock.
TEST_F(SearchTest, ABlankQueryAnswersEmptyWithoutTheLock) {
    note("x", "anything");
    // Poison the lock: any search that takes it now fails.
    try {
        auto db = testing::expect_ok(state->lock_db());
        throw std::runtime_error("a task dies holding the lock");
    } catch (const std::runtime_error&) {
    }
    for (const char* query : {"", "   ", "\u3000\t\n"}) EXPECT_EQ(run(Json{{"query", query}}), "[]") << query;
    EXPECT_EQ(run(Json{{"query", "x"}}), "ERR poisoned lock: another task failed inside");
}

// Arguments are checked before the command body runs. A negative limit fails conversion to an
// unsigned size, and a missing query is named in the error.
TEST_F(SearchTest, ArgumentsAreCheckedByTheDispatcher) {
    EXPECT_EQ(run(Json{{"query", "a"}, {"limit", -1}}),
              "ERR invalid args `limit` for command `search_notes`: invalid value: integer `-1`, expected usize");
    EXPECT_EQ(run(Json::object()),
              "ERR invalid args `query` for command `search_notes`: command search_notes missing required key query");
}

}  // namespace
}  // namespace cairnote
