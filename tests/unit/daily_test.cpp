/*
 * Tests for daily notes. They cover the date validator's rules, get_daily and get_or_create_daily
 * through the command harness, and list_daily_dates with its month listing and range checks. The
 * fixture gives each test a fresh library. Its sql and count helpers go straight to the database
 * under the lock, to add trashed or extra rows and to check how many notes exist.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "commands/areas.hpp"
#include "services/daily.hpp"
#include "support/lib/command_harness.hpp"

namespace cairnote {
namespace {

using core::Json;

// dir is declared first so the harness is built over an existing folder. state shares the
// harness's own state.
class DailyTest : public ::testing::Test {
protected:
    testing::TempDir dir;
    testing::CommandHarness app{dir.path()};
    std::shared_ptr<AppState> state = app.state;
    // Runs a statement batch under the database lock and fails the test on any error.
    void sql(const std::string& statement) {
        auto db = testing::expect_ok(state->lock_db());
        testing::expect_ok(db->execute_batch(statement));
    }
    // Reads the first column of a single-row query as an i64.
    std::int64_t count(const std::string& query) {
        auto db = testing::expect_ok(state->lock_db());
        return testing::expect_ok(db->query_row(query, core::read_i64));
    }
};

// The table shows the rules in order. The text must be ten characters, not bytes, and split on '-'
// into exactly three parts of 4, 2 and 2, or the format error is given. Then year, month and day
// must each read as a signed number, each with its own message, so "+3" passes while "0a" or " 5"
// fail. Last, the month must be 1-12 and the day 1-31, with no per-month limit and no year range.
TEST(DailyDateTest, ValidationTable) {
    struct Case {
        const char* date;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {"2024-03-05", nullptr},
        {"2024-02-31", nullptr},  // the day only has to lie in 1-31
        {"2024-+3-05", nullptr},  // each part reads as a signed number
        {"+024-03-05", nullptr},
        {"0000-01-01", nullptr},
        {"2024-12-31", nullptr},
        {"2024-3-5", "日期格式必须为 YYYY-MM-DD"},
        {"2024-03-5 ", "日期无效"},
        {"2024/03/05", "日期格式必须为 YYYY-MM-DD"},
        {"20240-3-05", "日期格式必须为 YYYY-MM-DD"},
        {"2024--3-05", "日期格式必须为 YYYY-MM-DD"},  // four parts
        {"-024-03-05", "日期格式必须为 YYYY-MM-DD"},  // four parts
        {"2024-03-05-", "日期格式必须为 YYYY-MM-DD"},
        {"", "日期格式必须为 YYYY-MM-DD"},
        {"年a-03-05", "日期格式必须为 YYYY-MM-DD"},  // ten bytes with dashes at bytes 4 and 7, not characters
        {"abcd-01-01", "年份无效"},
        {"20 4-01-01", "年份无效"},
        {"2024-0a-05", "月份无效"},
        {"2024-+-05-", "日期格式必须为 YYYY-MM-DD"},
        {"2024-++-05", "月份无效"},
        {"2024-+-0-5", "日期格式必须为 YYYY-MM-DD"},
        {"2024-03-x5", "日期无效"},
        {"2024-03-+ ", "日期无效"},
        {"2024-13-01", "日期不合法"},
        {"2024-00-10", "日期不合法"},
        {"2024-12-00", "日期不合法"},
        {"2024-12-32", "日期不合法"},
    };
    for (const auto& c : cases) {
        auto result = services::validate_daily_date(c.date);
        if (!c.error) {
            EXPECT_TRUE(result) << c.date << ": " << result.error().display();
        } else {
            ASSERT_FALSE(result) << c.date;
            // AppError is compared whole, so both the kind and the message must match.
            EXPECT_EQ(result.error(), AppError::invalid_input(c.error)) << c.date;
        }
    }
}

// Validation fails before any note is written, so the table stays empty.
TEST_F(DailyTest, AnInvalidDateIsRefusedBeforeTheDatabase) {
    EXPECT_EQ(app.run("get_daily", {{"date", "2024-3-5"}}), "ERR 参数无效: 日期格式必须为 YYYY-MM-DD");
    EXPECT_EQ(app.run("get_or_create_daily", {{"date", "2024-13-01"}}), "ERR 参数无效: 日期不合法");
    EXPECT_EQ(count("SELECT COUNT(*) FROM notes"), 0);
}

// get_daily answers null until get_or_create_daily creates the note with an empty body and no
// folder. Later calls of both commands return the identical object, and only one row exists.
TEST_F(DailyTest, TheDailyNoteIsCreatedOnceAndFoundAfterwards) {
    EXPECT_EQ(app.run("get_daily", {{"date", "2024-03-05"}}), "null");
    auto created = app.value("get_or_create_daily", {{"date", "2024-03-05"}});
    EXPECT_EQ(created["title"], "2024-03-05 的日记");
    EXPECT_EQ(created["content"], "");
    EXPECT_EQ(created["is_daily"], true);
    EXPECT_EQ(created["daily_date"], "2024-03-05");
    EXPECT_EQ(created["is_pinned"], false);
    EXPECT_EQ(created["word_count"], 0);
    EXPECT_TRUE(created["folder_id"].is_null());

    EXPECT_EQ(app.value("get_or_create_daily", {{"date", "2024-03-05"}}), created);
    EXPECT_EQ(app.value("get_daily", {{"date", "2024-03-05"}}), created);
    EXPECT_EQ(count("SELECT COUNT(*) FROM notes"), 1);

    // The stored date is the text as sent, odd forms included.
    EXPECT_EQ(app.value("get_or_create_daily", {{"date", "2024-+3-05"}})["daily_date"], "2024-+3-05");
    EXPECT_EQ(count("SELECT COUNT(*) FROM notes"), 2);
}

// Lookups skip trashed notes, so a new row is created. Both rows keep the same daily_date.
TEST_F(DailyTest, ATrashedDailyNoteMakesRoomForANewOne) {
    auto first = app.value("get_or_create_daily", {{"date", "2024-03-05"}});
    sql(fmt::format("UPDATE notes SET is_deleted = 1 WHERE id = {}", first["id"].get<std::int64_t>()));

    EXPECT_EQ(app.run("get_daily", {{"date", "2024-03-05"}}), "null");
    auto second = app.value("get_or_create_daily", {{"date", "2024-03-05"}});
    EXPECT_NE(second["id"], first["id"]);
    EXPECT_EQ(second["daily_date"], "2024-03-05");
    EXPECT_EQ(count("SELECT COUNT(*) FROM notes WHERE daily_date = '2024-03-05'"), 2);
}

// Lists one entry per live daily note in the month, latest date first, so a day with two live
// notes appears twice. Rows not flagged daily are ignored even when they carry a date.
TEST_F(DailyTest, MonthListingLatestFirst) {
    for (auto date : {"2024-03-01", "2024-03-15", "2024-02-29", "2024-04-01", "2023-03-10", "2024-03-09"})
        app.value("get_or_create_daily", {{"date", date}});
    // A trashed one is left out; a second live note of a day is listed again.
    sql("UPDATE notes SET is_deleted = 1 WHERE daily_date = '2024-03-09'");
    sql("INSERT INTO notes (title, is_daily, daily_date) VALUES ('again', 1, '2024-03-15')");
    sql("INSERT INTO notes (title, is_daily, daily_date) VALUES ('not daily', 0, '2024-03-20')");

    // The month is checked (1-12) before the year (1970-9999), as the 1969/13 case shows.
    struct Case {
        const char* name;
        Json args;
        const char* reply;
    } cases[] = {
        {"March 2024", {{"year", 2024}, {"month", 3}}, R"(["2024-03-15","2024-03-15","2024-03-01"])"},
        {"empty month", {{"year", 2024}, {"month", 5}}, "[]"},
        {"month 0", {{"year", 2024}, {"month", 0}}, "ERR 参数无效: 月份必须在 1-12 之间"},
        {"month 13", {{"year", 2024}, {"month", 13}}, "ERR 参数无效: 月份必须在 1-12 之间"},
        {"month checked first", {{"year", 1969}, {"month", 13}}, "ERR 参数无效: 月份必须在 1-12 之间"},
        {"year 1969", {{"year", 1969}, {"month", 1}}, "ERR 参数无效: 年份无效"},
        {"year 10000", {{"year", 10000}, {"month", 1}}, "ERR 参数无效: 年份无效"},
        {"year 1970", {{"year", 1970}, {"month", 1}}, "[]"},
        {"year 9999", {{"year", 9999}, {"month", 12}}, "[]"},
    };
    for (const auto& c : cases) EXPECT_EQ(app.run("list_daily_dates", c.args), c.reply) << c.name;
}

}  // namespace
}  // namespace cairnote
