// The substring index against the scan it stands in for: on every query the index road must give
// the scan's answer exactly (the same notes, in the same order, with the same snippets), however
// the notes were written, and it must decline rather than answer from a state it has not caught
// up with.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <random>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/json_write.hpp"
#include "core/unicode.hpp"
#include "database/search.hpp"
#include "database/search_index.hpp"
#include "services/search.hpp"
#include "services/sync.hpp"
#include "services/sync_archive.hpp"
#include "services/sync_install.hpp"
#include "support/lib/command_harness.hpp"
#include "support/lib/test_support.hpp"

namespace cairnote {
namespace {

namespace fs = std::filesystem;
using core::Json;
using database::Gram;
using testing::CommandHarness;
using testing::TempDir;

constexpr auto kCatchUp = std::chrono::seconds(30);

Gram one(char32_t c) { return c; }
Gram pair(char32_t a, char32_t b) { return ((Gram{a} + 1) << 21) | b; }

std::vector<Gram> sorted(std::vector<Gram> grams) {
    std::sort(grams.begin(), grams.end());
    grams.erase(std::unique(grams.begin(), grams.end()), grams.end());
    return grams;
}

TEST(SearchIndexGramsTest, WordsGiveWhatEveryMatchingTextHolds) {
    struct Case {
        const char* name;
        std::string word;
        std::optional<std::vector<Gram>> grams;
    } cases[] = {
        {"Chinese pair", "项目", std::vector{pair(U'项', U'目')}},
        {"one character", "的", std::vector{one(U'的')}},
        {"ASCII capitals as LIKE compares them", "QLit", std::vector{pair('q', 'l'), pair('l', 'i'), pair('i', 't')}},
        {"other capitals kept", "É", std::vector{one(U'É')}},
        {"percent splits the runs", "项%目标", std::vector{one(U'项'), pair(U'目', U'标')}},
        {"underscore splits too", "a_c", std::vector{one('a'), one('c')}},
        {"wildcards only restrict nothing", "%_%", std::vector<Gram>{}},
        {"punctuation is text", "c++", std::vector{pair('c', '+'), pair('+', '+')}},
        {"a NUL ends LIKE's pattern early", std::string("ab\0cd", 5), std::nullopt},
        {"not UTF-8", "caf\xE9", std::nullopt},
    };
    for (const auto& c : cases) {
        auto grams = database::like_word_grams(c.word);
        if (c.grams) EXPECT_EQ(grams, std::optional(sorted(*c.grams))) << c.name;
        else EXPECT_EQ(grams, std::nullopt) << c.name;
    }
    // A text holds its characters and neighbouring pairs; no pair spans two texts.
    EXPECT_EQ(database::text_grams("Ab项"),
              std::optional(sorted({one('a'), one('b'), one(U'项'), pair('a', 'b'), pair('b', U'项')})));
    EXPECT_EQ(database::text_grams("\xFF"), std::nullopt);
}

// What one query gives on both roads, under one hold of the lock: the scan's answer and the index
// road's (none when the index declined).
struct Answers {
    std::string scan;
    std::optional<std::string> index;
};

Answers both_roads(AppState& state, std::string_view query, std::int64_t limit = 50) {
    auto db = testing::expect_ok(state.lock_db());
    const auto words = database::split_words(core::trim(query));
    Answers answers{core::to_json_text(testing::expect_ok(database::search_substrings(*db, words, limit), "scan")), {}};
    if (auto candidates = state.search_index->candidates(*db, words)) {
        answers.index = core::to_json_text(
            testing::expect_ok(database::search_substrings_among(*db, words, limit, *candidates), "index"));
    }
    return answers;
}

// The command as it stood before the index: the full-text index, else the scan.
std::string search_without_index(AppState& state, std::string_view query, std::int64_t limit) {
    auto db = testing::expect_ok(state.lock_db());
    const auto trimmed = core::trim(query);
    const auto match = database::fts_match_query(trimmed);
    if (!match.empty()) {
        auto hits = database::search_full_text(*db, match, limit);
        if (hits && !hits->empty()) return core::to_json_text(*hits);
    }
    return core::to_json_text(
        testing::expect_ok(database::search_substrings(*db, database::split_words(trimmed), limit), "scan"));
}

class SearchIndexTest : public ::testing::Test {
protected:
    TempDir dir;
    std::unique_ptr<CommandHarness> app = std::make_unique<CommandHarness>(dir.path());

    AppState& state() { return *app->state; }

    std::int64_t note(const std::string& title, const std::string& content,
                      const std::string& updated_at = "2024-01-01 10:00:00", bool trashed = false,
                      std::optional<std::int64_t> folder = std::nullopt) {
        auto db = testing::expect_ok(state().lock_db());
        testing::expect_ok(db->execute(
            "INSERT INTO notes (title, content, updated_at, is_deleted, folder_id) VALUES (?1, ?2, ?3, ?4, ?5)", title,
            content, updated_at, trashed ? 1 : 0, folder));
        return db->last_insert_rowid();
    }

    void caught_up() { ASSERT_TRUE(state().search_index->wait_until_current(kCatchUp)); }
    database::NoteSearchIndex& index() { return dynamic_cast<database::NoteSearchIndex&>(*state().search_index); }

    // Both roads must agree, and the index must have answered.
    void expect_index_answers(std::string_view query, std::int64_t limit = 50) {
        auto answers = both_roads(state(), query, limit);
        ASSERT_TRUE(answers.index) << "the index declined: " << query;
        EXPECT_EQ(*answers.index, answers.scan) << query << " / limit " << limit;
    }

    void reopen() {
        app.reset();
        app = std::make_unique<CommandHarness>(dir.path());
    }
};

TEST_F(SearchIndexTest, GivesTheScansAnswerOnEveryKindOfQuery) {
    std::int64_t folder;
    {
        auto db = testing::expect_ok(state().lock_db());
        testing::expect_ok(db->execute("INSERT INTO folders (name) VALUES ('工作')"));
        folder = db->last_insert_rowid();
    }
    note("会议记录", "今天我们讨论了项目计划和预算安排。", "2024-03-01 09:00:00", false, folder);
    note("Weekly plan", "SQLite 的索引需要重新设计，see the design notes.", "2024-03-01 09:00:00");
    note("混合 Mixed", "用户反馈说搜索有点慢 (slow search), e.g. 项目A-1 c++ 50%_off", "2024-03-02 09:00:00", false, folder);
    note("École", "école et ÉCOLE, SQLITE and sqlite", "2024-03-01 09:00:00");
    note("标题里有项目", "正文没有", "2024-02-01 09:00:00");
    note("回收站", "项目计划 也在这里 SQLite", "2024-05-01 09:00:00", /*trashed=*/true);
    note("markup", "<p>Hello</p> <b>World</b> 世界 项目", "2024-03-01 09:00:00");
    note("空", "", "2024-03-01 09:00:00");
    note("表情", "今天很开心😀😀笑 𠀀字", "2024-03-03 09:00:00");
    for (int i = 0; i < 30; ++i)  // many notes of the same second, so the order of ties shows
        note(fmt::format("同秒 {}", i), fmt::format("批量 项目{} 计划 Plan{}", i % 4, i % 3), "2024-04-01 12:00:00",
             i % 7 == 0, i % 2 ? std::optional(folder) : std::nullopt);
    caught_up();

    // First with the notes held in memory as they were written, then from the file the reopened
    // library indexed them into.
    for (const char* road : {"memory", "file"}) {
        if (std::string_view(road) == "file") {
            reopen();
            caught_up();
        }
        SCOPED_TRACE(road);
        const char* queries[] = {
            "项目",     "项目计划",  "计划 项目", "的",        "项",          "目标不存在", "QLit",     "sqlite",
            "SQLITE",  "école",    "É",        "ÉCOLE",     "c++",         "e.g.",      "50%",      "%_off",
            "项_计",    "项%划",     "(slow",    "，",         "。",           "Hello World", "<b>",     "plan1",
            "Plan2 项目3", "批量 同秒", "同秒 1",   "A-1",       "world 界",     "不存在 项目", "标题",      "x",
            "😀",        "😀笑",     "𠀀",
        };
        for (const char* query : queries) {
            expect_index_answers(query);
            expect_index_answers(query, 3);
        }
    }
}

// A library made at random, queried at random: every answer of the index road is the scan's.
TEST_F(SearchIndexTest, RandomLibraryAndRandomQueriesAgreeWithTheScan) {
    std::mt19937_64 random(20240601);
    const std::u32string alphabet =
        U"项目计划会议记录今天我们讨论了的数据库索引同步搜索用户反馈整理文档周报想法测试"
        U"abcdefgxyzABCDEFGXYZ0123456789 ,.;:!?-+()[]#*%_，。、（）【】“”\n";
    auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    auto text_of = [&](std::size_t length) {
        std::u32string text;
        for (std::size_t i = 0; i < length; ++i) text += alphabet[pick(alphabet.size())];
        return core::to_utf8(text);
    };
    const char* stamps[] = {"2024-01-01 10:00:00", "2024-01-01 10:00:01", "2024-02-03 08:00:00",
                            "2024-02-03 08:00:00", "2025-06-30 23:59:59"};
    std::vector<std::string> texts;
    {
        auto db = testing::expect_ok(state().lock_db());
        testing::expect_ok(db->execute_batch("INSERT INTO folders (name) VALUES ('一'), ('二'), ('三')"));
    }
    for (int i = 0; i < 1500; ++i) {
        auto title = text_of(1 + pick(12));
        auto content = text_of(pick(400));
        texts.push_back(title);
        texts.push_back(content);
        std::optional<std::int64_t> folder;
        if (pick(3) > 0) folder = static_cast<std::int64_t>(1 + pick(3));
        note(title, content, stamps[pick(std::size(stamps))], pick(20) == 0, folder);
    }
    // Some notes leave, some change.
    {
        auto db = testing::expect_ok(state().lock_db());
        testing::expect_ok(db->execute_batch("DELETE FROM notes WHERE id % 97 = 0; "
                                             "UPDATE notes SET content = content || ' 追加的项目计划' WHERE id % 89 = 0; "
                                             "UPDATE notes SET is_deleted = 1 WHERE id % 83 = 0"));
    }
    caught_up();

    auto substring_of = [&](const std::string& text, std::size_t most) {
        const std::size_t length = core::char_count(text);
        if (length == 0) return std::string("项");
        const std::size_t start = pick(length);
        return std::string(core::char_slice(text, start, 1 + pick(most)));
    };
    std::size_t answered = 0, total = 0;
    for (int q = 0; q < 400; ++q) {
        std::string query;
        switch (q % 5) {
        case 0: query = substring_of(texts[pick(texts.size())], 6); break;
        case 1: query = text_of(1 + pick(3)); break;
        case 2: query = substring_of(texts[pick(texts.size())], 3) + " " + substring_of(texts[pick(texts.size())], 3); break;
        case 3: query = core::to_lower(substring_of(texts[pick(texts.size())], 5)); break;
        default: query = substring_of(texts[pick(texts.size())], 2); break;
        }
        if (core::is_blank(query)) continue;
        const std::int64_t limit = q % 3 == 0 ? 5 : 50;
        auto answers = both_roads(state(), query, limit);
        ++total;
        if (!answers.index) {
            // Caught up and idle, it declines only a query whose words are wildcards alone.
            for (const auto& word : database::split_words(core::trim(query)))
                EXPECT_EQ(database::like_word_grams(word), std::optional(std::vector<Gram>{}))
                    << "declined [" << query << "] for the word [" << word << "]";
            continue;
        }
        ++answered;
        EXPECT_EQ(*answers.index, answers.scan) << "query [" << query << "] limit " << limit;
        // The command itself answers as it did before the index.
        auto reply = app->value("search_notes", {{"query", query}, {"limit", limit}});
        EXPECT_EQ(reply, Json::parse(search_without_index(state(), query, limit))) << "query [" << query << "]";
    }
    // Only words made of wildcards alone leave the index nothing to go by.
    EXPECT_GT(answered, total * 9 / 10);
}

TEST_F(SearchIndexTest, KeepsInStepWithEveryWayNotesChange) {
    caught_up();
    auto created = app->value("create_note", {{"input", {{"title", "新建"}, {"content", "第一版 项目甲"}, {"folder_id", nullptr}}}});
    const std::int64_t id = created["id"];
    expect_index_answers("项目甲");

    app->value("update_note", {{"id", id}, {"input", {{"title", "改名"}, {"content", "第二版 计划乙"}, {"folder_id", nullptr}}}});
    for (const char* query : {"项目甲", "计划乙", "改名", "新建"}) expect_index_answers(query);

    app->value("delete_note", {{"id", id}});
    expect_index_answers("计划乙");
    app->value("restore_note", {{"id", id}});
    expect_index_answers("计划乙");
    EXPECT_NE(both_roads(state(), "计划乙").scan, "[]");
    app->value("delete_note", {{"id", id}});
    app->value("permanent_delete_note", {{"id", id}});
    expect_index_answers("计划乙");

    // Many notes at once (an import): the index declines until it has caught up, then answers.
    {
        auto db = testing::expect_ok(state().lock_db());
        auto transaction = testing::expect_ok(core::Transaction::begin(*db));
        for (int i = 0; i < 1000; ++i)
            testing::expect_ok(db->execute("INSERT INTO notes (title, content) VALUES (?1, ?2)", fmt::format("批{}", i),
                                           fmt::format("导入的正文 编号{} 丙丁", i)));
        testing::expect_ok(transaction.commit());
        auto words = database::split_words("丙丁");
        EXPECT_EQ(state().search_index->candidates(*db, words), std::nullopt);
    }
    EXPECT_NE(both_roads(state(), "批999 丙丁").scan.find("批999"), std::string::npos);
    caught_up();
    expect_index_answers("丙丁");
    expect_index_answers("编号77");
    expect_index_answers("编号1000");
}

TEST_F(SearchIndexTest, AReopenedLibraryIsVerifiedAgainstItsNotes) {
    note("留下", "原来的正文 甲乙");
    const auto changed = note("会变", "旧的内容 丙丁");
    const auto removed = note("会删", "删掉的 戊己");
    caught_up();
    app.reset();

    // Written while no index watched: another program, an older build, a restored backup.
    {
        auto db = testing::expect_ok(core::Db::open(dir / "app.db"));
        testing::expect_ok(db.execute("UPDATE notes SET content = '新的内容 庚辛' WHERE id = ?1", changed));
        testing::expect_ok(db.execute("DELETE FROM notes WHERE id = ?1", removed));
        testing::expect_ok(db.execute("INSERT INTO notes (title, content) VALUES ('外来', '外部写入 壬癸')"));
    }
    app = std::make_unique<CommandHarness>(dir.path());
    caught_up();
    for (const char* query : {"甲乙", "丙丁", "庚辛", "戊己", "壬癸", "内容"}) expect_index_answers(query);
    EXPECT_NE(both_roads(state(), "庚辛").scan, "[]");
    EXPECT_NE(both_roads(state(), "壬癸").scan, "[]");
}

TEST_F(SearchIndexTest, AMissingOrDamagedFileIsMadeAgain) {
    note("甲", "项目计划 一");
    note("乙", "项目计划 二");
    caught_up();
    const auto file = dir / std::string(database::kSearchIndexFileName);
    for (const char* damage : {"missing", "garbage"}) {
        app.reset();
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(fs::path(file.native() + suffix));
        if (std::string_view(damage) == "garbage") testing::write_file(file, std::string(8192, 'x'));
        app = std::make_unique<CommandHarness>(dir.path());
        caught_up();
        expect_index_answers("项目计划");
        EXPECT_NE(both_roads(state(), "项目计划").scan, "[]") << damage;
    }
    // Private like "app.db": the index holds what the notes say.
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(SearchIndexTest, ASyncImportReplacesWhatTheIndexKnows) {
    TempDir other_dir;
    TempDir config;
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    CommandHarness other(other_dir.path());
    other.value("create_note", {{"input", {{"title", "别处"}, {"content", "另一台机器上的 星辰大海"}, {"folder_id", nullptr}}}});
    const auto package = other_dir / "package.zip";
    ASSERT_TRUE(other.call("sync_export_to_file", {{"scope", {{"notes", true}, {"images", false}, {"pdfs", false},
                                                              {"sources", false}, {"settings", false}}},
                                                   {"targetPath", package.string()}}));
    {
        // The index file is the program's own cache: it never travels in a package.
        auto bytes = testing::expect_ok(core::read_file_bytes(package));
        auto reader = services::PackageReader::open(bytes);
        ASSERT_TRUE(reader);
        for (std::uint64_t i = 0; i < reader->entry_count(); ++i)
            EXPECT_EQ(reader->name(i).find("search-index"), std::string::npos) << reader->name(i);
    }

    note("本地", "这里的 山川湖泊");
    caught_up();
    expect_index_answers("山川湖泊");
    auto imported = app->call("sync_import_from_file", {{"sourcePath", package.string()}, {"mode", "merge"}});
    ASSERT_TRUE(imported) << imported.error();

    // Right after the import the answers are already the new library's (whose notes replaced the
    // local ones), on whichever road: the index either declines and the scan answers, or it has
    // read the new notes already and answers as the scan does.
    struct Expected {
        const char* query;  // inside a Chinese run, where only the substring road finds it
        bool found;
    } expected[] = {{"川湖", false}, {"辰大", true}};
    for (const auto& e : expected) {
        auto answers = both_roads(state(), e.query);
        EXPECT_EQ(answers.scan.find(e.query) != std::string::npos, e.found) << e.query << ": " << answers.scan;
        EXPECT_EQ(answers.index.value_or(answers.scan), answers.scan) << e.query;
        EXPECT_EQ(app->value("search_notes", {{"query", e.query}}), Json::parse(answers.scan)) << e.query;
    }
    caught_up();
    expect_index_answers("山川湖泊");
    expect_index_answers("星辰大海");
    EXPECT_NE(both_roads(state(), "星辰大海").scan, "[]");
    // And it keeps in step on the imported library.
    app->value("create_note", {{"input", {{"title", "之后"}, {"content", "导入后写的 日月星辰"}, {"folder_id", nullptr}}}});
    expect_index_answers("日月星辰");
    EXPECT_NE(both_roads(state(), "日月星辰").scan, "[]");
}

// An import that reopened the connection and then failed: the new connection often sits where the
// old one was, and the index must still see that it carries neither its triggers nor its function.
TEST_F(SearchIndexTest, AFailedImportThatReopenedTheLibraryLeavesTheIndexInStep) {
    TempDir config;
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    TempDir other_dir;
    CommandHarness other(other_dir.path());
    other.value("create_note", {{"input", {{"title", "别处"}, {"content", "另一台机器上的 星辰大海"}, {"folder_id", nullptr}}}});
    testing::write_file(other_dir / "settings.json", R"({"lightTheme":"light"})");
    const auto package = other_dir / "package.zip";
    ASSERT_TRUE(other.call("sync_export_to_file", {{"scope", {{"notes", true}, {"images", false}, {"pdfs", false},
                                                              {"sources", false}, {"settings", true}}},
                                                   {"targetPath", package.string()}}));
    struct Case {
        const char* name;
        const char* blocker;   // a folder that stands where the import must write a file
        const char* live;   // inside a word of the library that is live after the failure, where
                            // only the substring road finds it
        const char* local;
        std::optional<unsigned> refused_change;  // a change that puts the package in place, refused
    } cases[] = {
        // Before the journal: the old library is opened again.
        {"the journal cannot be written", ".sync-import-journal", "川湖", "山川湖泊", std::nullopt},
        // While the package is put in place: the installation is undone and the old library,
        // closed for the swap, is opened again.
        {"a rename is refused", nullptr, "川湖", "山川湖泊", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir library;
        app = std::make_unique<CommandHarness>(library.path());
        note("本地", "这里的 山川湖泊");
        caught_up();
        expect_index_answers("山川湖泊");
        if (c.blocker) {
            fs::remove(library / c.blocker);
            fs::create_directories(library / c.blocker / "in-the-way");
        }
        if (c.refused_change) services::override_install_fault(services::InstallFault{.refuse_at = c.refused_change});
        auto imported = app->call("sync_import_from_file", {{"sourcePath", package.string()}, {"mode", "merge"}});
        services::override_install_fault(std::nullopt);
        ASSERT_FALSE(imported) << "the import was meant to fail here";

        // The command answers at once, with the library that is live now.
        auto found = app->call("search_notes", {{"query", c.live}});
        ASSERT_TRUE(found) << found.error();
        EXPECT_NE(testing::text_of(found).find(c.live), std::string::npos) << testing::text_of(found);
        // Notes written after the failure are seen, and the index answers again for all of them.
        app->value("create_note", {{"input", {{"title", "之后"}, {"content", "失败后写的 日月星辰"}, {"folder_id", nullptr}}}});
        caught_up();
        for (const char* query : {c.live, "日月星辰", "星辰", "山川湖泊"}) expect_index_answers(query);
        EXPECT_NE(both_roads(state(), "日月星辰").scan, "[]");
        if (c.local) {
            EXPECT_NE(both_roads(state(), c.local).scan, "[]");
        }
        app.reset();
    }
    app = std::make_unique<CommandHarness>(dir.path());
}

// A library may hold any id, a package's crafted ones included: the index answers what the scan
// answers for each of them, from memory right after the writes and from the file after a start.
TEST_F(SearchIndexTest, EveryNoteIdIsFoundAsTheScanFindsIt) {
    struct Case {
        const char* name;
        std::int64_t id;
    } cases[] = {
        {"lowest", std::numeric_limits<std::int64_t>::min()},
        {"lowest but one", std::numeric_limits<std::int64_t>::min() + 1},
        {"far below zero", -(std::int64_t{1} << 40)},
        {"minus one block", -8192},
        {"minus one", -1},
        {"zero", 0},
        {"one", 1},
        {"a billion", 1'000'000'000},
        {"two to the 40th", std::int64_t{1} << 40},
        {"highest but one", std::numeric_limits<std::int64_t>::max() - 1},
        {"highest", std::numeric_limits<std::int64_t>::max()},
    };
    caught_up();
    {
        auto db = testing::expect_ok(state().lock_db());
        for (std::size_t i = 0; i < std::size(cases); ++i)
            testing::expect_ok(db->execute("INSERT INTO notes (id, title, content) VALUES (?1, ?2, ?3)", cases[i].id,
                                           cases[i].name, fmt::format("共同的词语 独有编号{}号", i)));
    }
    for (const char* road : {"memory", "file"}) {
        SCOPED_TRACE(road);
        if (std::string_view(road) == "file") reopen();
        caught_up();
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const auto query = fmt::format("有编号{}号", i);
            expect_index_answers(query);
            EXPECT_NE(both_roads(state(), query).scan.find(fmt::format("\"id\":{},", cases[i].id)), std::string::npos)
                << cases[i].name;
        }
        expect_index_answers("同的词");
        expect_index_answers("同的词", 3);
    }
}

// The index's work grows with the number of notes, never with their ids: two notes far apart are
// two blocks to read and to keep, and a search reads two notes.
TEST_F(SearchIndexTest, NotesFarApartCostTwoBlocks) {
    const std::int64_t far = std::int64_t{1} << 40;
    {
        auto db = testing::expect_ok(state().lock_db());
        testing::expect_ok(db->execute("INSERT INTO notes (id, title, content) VALUES (1, '近', '近处的 项目计划')"));
        testing::expect_ok(db->execute("INSERT INTO notes (id, title, content) VALUES (?1, '远', '远处的 项目计划')", far));
    }
    reopen();
    caught_up();
    EXPECT_EQ(index().blocks_refreshed(), 2u);
    {
        auto db = testing::expect_ok(state().lock_db());
        auto candidates = state().search_index->candidates(*db, {"目计"});
        ASSERT_TRUE(candidates);
        EXPECT_EQ(candidates->ids(), (std::vector<std::int64_t>{1, far}));
    }
    auto file = testing::expect_ok(core::Db::open(dir / std::string(database::kSearchIndexFileName), {.create = false}));
    EXPECT_EQ(testing::expect_ok(file.query_row("SELECT COUNT(DISTINCT block) FROM grams", core::read_i64)), 2);
    expect_index_answers("目计");
}

// The extra condition of the index road must not change the planner's choice, whatever statistics
// the library has: the plan decides the order of notes updated in the same second.
TEST_F(SearchIndexTest, TheIndexRoadKeepsTheScansQueryPlan) {
    auto plan_of = [&](const std::string& sql) {
        auto db = testing::expect_ok(state().lock_db());
        std::string plan;
        auto rows = testing::expect_ok(db->query_all("EXPLAIN QUERY PLAN " + sql, [](const core::Row& row) {
            return row.text(3);
        }));
        for (const auto& row : rows) plan += row + "\n";
        return plan;
    };
    for (int i = 0; i < 300; ++i) note(fmt::format("n{}", i), "正文", fmt::format("2024-01-{:02} 10:00:00", 1 + i % 28), i % 5 == 0);
    for (const char* statistics : {"none", "analyzed", "mostly trashed"}) {
        auto db_setup = [&](const char* sql) {
            auto db = testing::expect_ok(state().lock_db());
            testing::expect_ok(db->execute_batch(sql));
        };
        if (std::string_view(statistics) == "analyzed") db_setup("ANALYZE");
        if (std::string_view(statistics) == "mostly trashed") db_setup("UPDATE notes SET is_deleted = 1 WHERE id % 10 != 0; ANALYZE");
        for (std::size_t words = 1; words <= 3; ++words)
            EXPECT_EQ(plan_of(database::substring_search_sql(words, true)), plan_of(database::substring_search_sql(words, false)))
                << statistics << ", " << words << " words";
    }
}

}  // namespace
}  // namespace cairnote
