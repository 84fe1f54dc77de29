#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "services/ai_retrieval.hpp"
#include "support/lib/test_support.hpp"

namespace cairnote {
namespace {

using testing::TempDir;
using Terms = std::vector<std::string>;

TEST(AiRetrievalTest, KeywordsFromQuestions) {
    struct Case {
        const char* question;
        Terms keywords;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"什么是RAG", {"么是", "RAG"}},  // 什么 is a stop word
             {"什么", {}},
             {"AI模型", {"AI", "模型"}},
             {"帮我总结笔记", {"我总", "总结", "结笔", "笔记"}},
             {"cat Cat cat", {"cat", "Cat"}},
             {"foo_bar", {"foo_bar"}},
             {"a", {"a"}},
             {"ひらがな", {"ひら", "らが", "がな"}},
             {"한국어 단어", {"한국어", "단어"}},
             {"Café—naïve, Привет!", {"Café", "naïve", "Привет"}},
             {"我🙂你", {}},  // single characters split by the emoji, both stop words
             {"树🙂林", {"树", "林"}},
             {"！？。", {}},
             {"", {}},
         })
        EXPECT_EQ(services::extract_chat_keywords(c.question), c.keywords) << c.question;

    EXPECT_EQ(services::like_keyword_patterns("什么"), Terms{"%什么%"});
    EXPECT_EQ(services::like_keyword_patterns("我"), Terms{"%我%"});
    EXPECT_EQ(services::like_keyword_patterns("a_bc 的的 的"), (Terms{"%bc%", "%的的%", "%的%"}));
    EXPECT_TRUE(services::like_keyword_patterns("?!").empty());
}

class AiRetrievalNotesTest : public ::testing::Test {
protected:
    TempDir dir;
    core::Db db = testing::open_test_database(dir.path());
    int clock = 0;

    // Each note is later than the one before.
    std::int64_t note(std::string_view title, std::string_view content, bool trashed = false) {
        testing::expect_ok(db.execute("INSERT INTO notes (title, content, is_deleted, updated_at) VALUES (?1, ?2, ?3, ?4)",
                                      title, content, trashed ? 1 : 0,
                                      fmt::format("2024-01-01 00:00:{:02}", ++clock)));
        return db.last_insert_rowid();
    }
    std::vector<std::int64_t> found(std::string_view question) {
        std::vector<std::int64_t> ids;
        for (const auto& n : testing::expect_ok(services::find_related_notes(db, question))) ids.push_back(n.id);
        return ids;
    }
};

TEST_F(AiRetrievalNotesTest, ScoringRanksByHitsThenRecency) {
    auto both = note("cat 笔记", "has CAT");
    auto older = note("only cat", "");
    auto newer = note("another", "a cat here");
    note("trashed cat cat", "cat", true);
    note("unrelated", "dog");
    // Two patterns for cat and Cat: every case matches both, so all score 2 and recency decides.
    EXPECT_EQ(found("cat Cat cat"), (std::vector<std::int64_t>{newer, older, both}));
    // 笔记 adds a hit to the first note.
    EXPECT_EQ(found("cat笔记"), (std::vector<std::int64_t>{both, newer, older}));
    // The fallback of a stop word alone, and no note at all for punctuation.
    auto question = note("什么问题", "");
    EXPECT_EQ(found("什么"), std::vector<std::int64_t>{question});
    EXPECT_TRUE(found("？？").empty());
    EXPECT_TRUE(found("").empty());
    // LIKE keeps its wildcard meaning inside keywords.
    auto wild = note("fooXbar", "");
    EXPECT_EQ(found("foo_bar"), std::vector<std::int64_t>{wild});
}

TEST_F(AiRetrievalNotesTest, FullTextTopsUpOnlyForAsciiKeywordsAndBelowFive) {
    // The index folds accents; LIKE does not: only the full-text query finds café for "cafe".
    auto accented = note("Café 手记", "espresso");
    note("Café trashed", "cafe", true);
    auto plain = note("cafe plain", "");
    EXPECT_EQ(found("cafe"), (std::vector<std::int64_t>{plain, accented}));
    // Listed once, at its scoring place.
    EXPECT_EQ(found("espresso"), std::vector<std::int64_t>{accented});
    // No ASCII keyword: no full-text query.
    auto cjk = note("手记本", "");
    EXPECT_EQ(found("手记"), (std::vector<std::int64_t>{cjk, accented}));

    // Five found by scoring: the full-text query does not run and café stays out.
    std::vector<std::int64_t> five;
    for (int i = 0; i < 5; ++i) five.insert(five.begin(), note(fmt::format("cafe {}", i), ""));
    auto result = found("cafe");
    EXPECT_EQ(result, five);
}

TEST_F(AiRetrievalNotesTest, TooManyKeywordsFailWithTheDatabaseError) {
    std::string question;
    for (int i = 0; i < 33000; ++i) question += fmt::format("w{} ", i);
    auto result = services::find_related_notes(db, question);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().display().starts_with("数据库错误: ")) << result.error().display();
}

// The chat service's road: a read-only connection of its own beside the shared one, finding
// exactly what the shared connection finds, and never reading through (or waiting for) it.
TEST(AiRetrievalOwnConnectionTest, FindsWhatTheSharedConnectionFinds) {
    TempDir dir;
    auto state = testing::make_test_state(dir.path());
    auto ids = [](const std::vector<model::AiContextNote>& notes) {
        std::vector<std::int64_t> out;
        for (const auto& n : notes) out.push_back(n.id);
        return out;
    };
    {
        auto db = state->lock_db().value();
        int second = 0;
        for (auto [title, content] : std::initializer_list<std::pair<const char*, const char*>>{
                 {"RAG 笔记", "检索增强生成"}, {"Café 手记", "espresso"}, {"cafe plain", ""}, {"项目会议", "计划"},
                 {"什么问题", ""}, {"cat", "CAT cat"}, {"另一个项目", "会议纪要 RAG"}}) {
            testing::expect_ok(db->execute("INSERT INTO notes (title, content, updated_at) VALUES (?1, ?2, ?3)", title,
                                           content, fmt::format("2024-01-01 00:00:{:02}", ++second)));
        }
    }
    for (const char* question : {"什么是RAG", "cafe", "项目会议的计划", "什么", "cat Cat", "？？", "手记"}) {
        auto shared = [&] {
            auto db = state->lock_db().value();
            return ids(testing::expect_ok(services::find_related_notes(*db, question)));
        }();
        auto own = ids(testing::expect_ok(services::find_related_notes(*state, question)));
        EXPECT_EQ(own, shared) << question;
    }

    // A write of the shared connection not yet committed: the shared connection sees it, the
    // retrieval's own connection reads the library as last committed and is not held up by it.
    std::int64_t pending = 0;
    {
        auto db = state->lock_db().value();
        testing::expect_ok(db->execute_batch("BEGIN"));
        testing::expect_ok(db->execute("INSERT INTO notes (title, content) VALUES ('RAG 新笔记', '')"));
        pending = db->last_insert_rowid();
    }
    auto own = ids(testing::expect_ok(services::find_related_notes(*state, "RAG")));
    EXPECT_EQ(std::count(own.begin(), own.end(), pending), 0);
    {
        auto db = state->lock_db().value();
        testing::expect_ok(db->execute_batch("COMMIT"));
    }
    own = ids(testing::expect_ok(services::find_related_notes(*state, "RAG")));
    EXPECT_EQ(own.front(), pending);
}

TEST(AiRetrievalContextTest, ContextTextCutsBodiesAfterRemovingTags) {
    EXPECT_EQ(services::build_note_context({}).text, "");
    std::string body = "<b>粗</b> 1 > 0";
    std::string long_body = "<p>" + std::string(600, 'x') + "</p>";
    auto context = services::build_note_context({{3, "标题甲", body}, {17, "乙", long_body}, {5, "丙", "前<未闭合"}});
    EXPECT_EQ(context.note_ids, (std::vector<std::int64_t>{3, 17, 5}));
    EXPECT_EQ(context.text, "以下是通过关键词检索到的笔记内容（可能相关，也可能无关）：\n\n"
                            "---\n标题: 标题甲\n内容: 粗 1  0\n\n"
                            "---\n标题: 乙\n内容: " + std::string(500, 'x') + "\n\n"
                            "---\n标题: 丙\n内容: 前\n\n");
}

}  // namespace
}  // namespace cairnote
