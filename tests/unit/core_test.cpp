/*
 * Unit tests for the core layer. They cover each error kind's display and debug text and how TRY
 * passes errors up, and the database lock, which an escaping exception poisons but an ordinary
 * error does not. They also cover the strict SQLite column readers, transaction rollback, Unicode
 * trimming, lower-casing, slicing and lossy decoding, and the ASCII-only protocol helpers. A
 * randomized check compares the one-pass multi-needle search with std::string::find. Each test
 * makes its own temporary folder or state, so nothing is shared between tests, and table rows
 * stream their input into failure messages so a failing row names itself.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>
#include <thread>

#include "core/app_state.hpp"
#include "core/sqlite.hpp"
#include "core/text.hpp"
#include "core/text_search.hpp"
#include "core/unicode.hpp"
#include "support/lib/test_support.hpp"

namespace cairnote {
namespace {

using core::Db;
using testing::TempDir;

// Display text is a kind label followed by the message, except for custom errors, which show the
// message alone. Debug text wraps the message in the kind's name. In this table has_source is true
// for the io, database, json and zip kinds and false for the rest.
TEST(AppErrorTest, DisplayTextsCarryTheirPrefix) {
    struct Case {
        AppError error;
        const char* display;
        const char* debug;
        bool source;
    } cases[] = {
        {AppError::io_errno(2), "IO 错误: No such file or directory (os error 2)",
         "Io(No such file or directory (os error 2))", true},
        {AppError::database("Query returned no rows"), "数据库错误: Query returned no rows",
         "Database(Query returned no rows)", true},
        {AppError::json("expected value"), "JSON 解析错误: expected value", "Json(expected value)", true},
        {AppError::zip("bad archive"), "ZIP 错误: bad archive", "Zip(bad archive)", true},
        {AppError::not_found("笔记 7 不存在"), "未找到: 笔记 7 不存在", "NotFound(笔记 7 不存在)", false},
        {AppError::invalid_input("笔记标题不能为空"), "参数无效: 笔记标题不能为空", "InvalidInput(笔记标题不能为空)",
         false},
        {AppError::custom("poisoned lock: another task failed inside"), "poisoned lock: another task failed inside",
         "Custom(poisoned lock: another task failed inside)", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.display(), c.display);
        EXPECT_EQ(c.error.debug(), c.debug);
        EXPECT_EQ(c.error.has_source(), c.source) << c.display;
    }
}

// Fails with invalid_input for zero and negatives, which gives doubled a failure path to forward.
Result<int> parse_positive(int value) {
    if (value <= 0) return fail(AppError::invalid_input("not positive"));
    return value;
}

// TRY either unwraps the value or returns from doubled with the very same error. For 4 the result
// is 4 * 2 = 8. For -1 the "not positive" error comes back with no wrapping of its own.
Result<int> doubled(int value) { return TRY(parse_positive(value)) * 2; }

TEST(AppErrorTest, TryPassesTheFirstErrorUpUnchanged) {
    EXPECT_EQ(doubled(4).value(), 8);
    EXPECT_EQ(doubled(-1).error().display(), "参数无效: not positive");
}

// dir is declared before state, so by member order the folder exists before make_test_state reads
// its path. Each test gets a fresh state.
class DbLockTest : public ::testing::Test {
protected:
    TempDir dir;
    std::shared_ptr<AppState> state = testing::make_test_state(dir.path());
};

// An error returned through TRY while the guard is held leaves scope normally, so the lock is
// released and a later lock_db still succeeds.
TEST_F(DbLockTest, AnOrdinaryErrorLeavesTheLockUsable) {
    auto body = [&]() -> Unit {
        auto db = TRY(state->lock_db());
        // The statement fails because the table is missing. TRY returns that error, and db's guard
        // is released on the way out.
        TRY(db->execute_batch("SELECT * FROM no_such_table"));
        return {};
    };
    EXPECT_EQ(body().error().display(), "数据库错误: no such table: no_such_table");
    EXPECT_TRUE(state->lock_db().has_value());
}

// An exception that unwinds through a held guard marks the lock poisoned. The loop checks twice
// that every later lock_db keeps failing with the custom poisoned-lock text and never recovers
// after one report.
TEST_F(DbLockTest, AnEscapingExceptionPoisonsTheLockForGood) {
    EXPECT_THROW(
        {
            auto db = state->lock_db();
            ASSERT_TRUE(db.has_value());
            throw std::runtime_error("bug inside a command");
        },
        std::runtime_error);
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto again = state->lock_db();
        ASSERT_FALSE(again.has_value());
        EXPECT_EQ(again.error().display(), "poisoned lock: another task failed inside");
    }
}

// Poisoning depends only on an exception crossing the guard's scope. One caught before the scope
// ends leaves the lock usable.
TEST_F(DbLockTest, AnExceptionCaughtInsideTheHoldDoesNotPoison) {
    {
        auto db = state->lock_db();
        try {
            throw std::runtime_error("handled");
        } catch (const std::exception&) {
        }
    }
    EXPECT_TRUE(state->lock_db().has_value());
}

// pending_open_md is a locked optional. std::exchange reads it and resets it to nullopt within one
// hold, so the second take finds nothing.
TEST_F(DbLockTest, PendingPathIsTakenOnce) {
    *state->pending_open_md.lock().value() = "Notes.MD";
    auto take = [&] { return std::exchange(*state->pending_open_md.lock().value(), std::nullopt); };
    EXPECT_EQ(take(), "Notes.MD");
    EXPECT_EQ(take(), std::nullopt);
}

// Reduces any Result<T> to a Unit that keeps only the error, so cases reading different column
// types fit one std::function signature.
template <typename T>
Unit discard(Result<T> result) {
    if (!result) return fail(result.error());
    return {};
}

// Each reader accepts only the SQLite storage class it names and converts nothing. The one
// range-checked exception is reading an integer into a narrower type.
TEST(SqliteTest, ColumnReadersAreStrict) {
    TempDir dir;
    auto db = Db::open(dir / "strict.db").value();
    // The columns have no declared type, so each value keeps the storage class it was bound or
    // written with.
    ASSERT_TRUE(db.execute_batch("CREATE TABLE t (i, t, n, r, b)").has_value());
    // Row 0 holds the integer 2^40, text with a multibyte character, NULL, the real 1.5, and a
    // string_view. The string_view is bound as text, as the failing blob read below shows.
    ASSERT_TRUE(db.execute("INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5)", std::int64_t{1} << 40, "héllo", nullptr, 1.5,
                           std::string_view("x"))
                    .has_value());
    // Row 1 holds -5, a text value whose bytes are not valid UTF-8, the integers 0 and 0, and a
    // blob.
    ASSERT_TRUE(db.execute_batch("INSERT INTO t VALUES (-5, CAST(X'FF61' AS TEXT), 0, 0, X'00')").has_value());

    // Prepares a fresh statement on every call and steps it row_number + 1 times, so reader sees
    // that row while the statement is still alive.
    auto read = [&](int row_number, auto reader) {
        auto statement = db.prepare("SELECT i, t, n, r, b FROM t ORDER BY rowid").value();
        for (int i = 0; i <= row_number; ++i) EXPECT_TRUE(statement.step().value());
        return reader(statement.row());
    };
    // error is the bare message, without the database label. For example, 1099511627776 = 2^40 is
    // above the i32 maximum of 2147483647, so i32 fails on column i while i64 reads it.
    struct Case {
        const char* name;
        std::function<Unit(const core::Row&)> read;
        const char* error;  // nullptr: succeeds
    } cases[] = {
        {"integer as i64", [](const core::Row& r) { return discard(r.i64(0)); }, nullptr},
        {"integer too big for i32", [](const core::Row& r) { return discard(r.i32(0)); },
         "Integer 1099511627776 out of range at index 0"},
        {"text read as integer", [](const core::Row& r) { return discard(r.i64(1)); },
         "Invalid column type Text at index: 1, name: t"},
        {"null where not optional", [](const core::Row& r) { return discard(r.text(2)); },
         "Invalid column type Null at index: 2, name: n"},
        {"null where optional", [](const core::Row& r) { return discard(r.opt_text(2)); }, nullptr},
        {"real read as integer", [](const core::Row& r) { return discard(r.i64(3)); },
         "Invalid column type Real at index: 3, name: r"},
        {"text read as blob", [](const core::Row& r) { return discard(r.blob(4)); },
         "Invalid column type Text at index: 4, name: b"},
    };
    for (const auto& c : cases) {
        auto result = read(0, c.read);
        // A null error means the read must succeed.
        if (c.error) {
            ASSERT_FALSE(result.has_value()) << c.name;
            EXPECT_EQ(result.error().message(), c.error) << c.name;
        } else {
            EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error().display();
        }
    }
    // u64 refuses negatives, so -5 is out of range even though it is a valid integer.
    EXPECT_EQ(read(1, [](const core::Row& r) { return r.u64(0); }).error().message(), "Integer -5 out of range at index 0");
    // The text reader rejects row 1's invalid UTF-8 with a Database-kind error. Only the kind is
    // checked.
    auto invalid = read(1, [](const core::Row& r) { return r.text(1); });
    ASSERT_FALSE(invalid.has_value());
    EXPECT_EQ(invalid.error().kind(), AppError::Kind::Database);
    // flag reads row 1's column r, the integer 0, as false.
    EXPECT_EQ(read(1, [](const core::Row& r) { return r.flag(3); }).value(), false);
}

// A query_row that finds no row reports "Query returned no rows". Constraint failures carry
// SQLite's own message.
TEST(SqliteTest, MissingRowAndFailedStatementTexts) {
    TempDir dir;
    auto db = Db::open(dir / "t.db").value();
    // WHERE 0 makes the select return no rows at all.
    auto none = db.query_row("SELECT 1 WHERE 0", [](const core::Row& r) { return r.i64(0); });
    EXPECT_EQ(none.error().display(), "数据库错误: Query returned no rows");
    ASSERT_TRUE(db.execute_batch("CREATE TABLE u (name TEXT UNIQUE)").has_value());
    ASSERT_TRUE(db.execute("INSERT INTO u VALUES (?1)", "a").has_value());
    EXPECT_EQ(db.execute("INSERT INTO u VALUES (?1)", "a").error().display(),
              "数据库错误: UNIQUE constraint failed: u.name");
}

// A Transaction dropped without commit rolls back. Only the committed insert of 2 survives, so
// group_concat yields "2".
TEST(SqliteTest, TransactionRollsBackUnlessCommitted) {
    TempDir dir;
    auto db = Db::open(dir / "t.db").value();
    ASSERT_TRUE(db.execute_batch("CREATE TABLE v (x)").has_value());
    {
        auto tx = core::Transaction::begin(db).value();
        ASSERT_TRUE(db.execute("INSERT INTO v VALUES (1)").has_value());
    }
    {
        auto tx = core::Transaction::begin(db).value();
        ASSERT_TRUE(db.execute("INSERT INTO v VALUES (2)").has_value());
        ASSERT_TRUE(tx.commit().has_value());
    }
    EXPECT_EQ(db.query_row("SELECT group_concat(x) FROM v", [](const core::Row& r) { return r.text(0); }).value(), "2");
}

// Only characters with the Unicode White_Space property are stripped from either end: ideographic
// space, no-break space and next line are removed, but zero width space is kept.
TEST(UnicodeTest, TrimRemovesUnicodeWhiteSpaceOnly) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"  a b  ", "a b"},
        {"\u3000标题\u3000", "标题"},
        {"\u00A0x\u0085", "x"},
        {"\t\r\n", ""},
        {"\u200Bx", "\u200Bx"},  // zero width space is not White_Space
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(core::trim(c.in), c.out) << c.in;
    // is_blank is true when only White_Space characters are present.
    EXPECT_TRUE(core::is_blank(" \u3000\n"));
}

TEST(UnicodeTest, LowerCasingIsFull) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"ABC Notes.MD", "abc notes.md"},
        {"ÀÉÎ", "àéî"},
        {"İ", "i\u0307"},          // one character becomes two
        {"ΟΔΟΣ", "οδος"},          // final sigma
        {"中文", "中文"},
    };
    for (const auto& c : cases) EXPECT_EQ(core::to_lower(c.in), c.out) << c.in;
}

// Protocol text: only ASCII changes case or counts as white space, so UTF-8 passes untouched.
TEST(TextTest, AsciiHelpersLeaveOtherBytesAlone) {
    // Only A-Z are lowered. Accented and other non-ASCII letters keep their bytes.
    EXPECT_EQ(core::ascii_lower("Content-TYPE: ÀÉ İ"), "content-type: ÀÉ İ");
    EXPECT_TRUE(core::ascii_iequals("HTTPS://", "https://"));
    // Non-ASCII letters compare by bytes, so É and é differ, and strings of different length never
    // match.
    EXPECT_FALSE(core::ascii_iequals("É", "é"));
    EXPECT_FALSE(core::ascii_iequals("http", "https"));
    // The search is case-insensitive over ASCII and starts at the given byte offset. From 0, the
    // first "HREF>" begins at byte 3. From 4, the next begins at byte 13, inside "</d:href>".
    EXPECT_EQ(core::ascii_ifind("<D:HREF>a</d:href><d:href>", "href>", 0), 3u);
    EXPECT_EQ(core::ascii_ifind("<D:HREF>a</d:href><d:href>", "href>", 4), 13u);
    // A needle longer than the haystack gives npos.
    EXPECT_EQ(core::ascii_ifind("href", "href>", 0), std::string_view::npos);
    EXPECT_EQ(core::trim_ascii(" \t\r\n value \f"), "value");
    // No-break space and ideographic space are not ASCII white space, so they stay.
    EXPECT_EQ(core::trim_ascii("\u00A0x\u3000"), "\u00A0x\u3000");  // not ASCII white space
    // Every trailing slash is removed, which can leave an empty string. A string with no trailing
    // slash is returned as is.
    EXPECT_EQ(core::without_trailing_slashes("https://h/dav///"), "https://h/dav");
    EXPECT_EQ(core::without_trailing_slashes("///"), "");
    EXPECT_EQ(core::without_trailing_slashes("v1"), "v1");
    using Parts = std::vector<std::string_view>;
    // Empty fields are kept, and an empty input yields one empty field, not an empty vector.
    EXPECT_EQ(core::split("a//b", '/'), (Parts{"a", "", "b"}));
    EXPECT_EQ(core::split("", '/'), (Parts{""}));
    EXPECT_EQ(core::split("1.0.1", '.'), (Parts{"1", "0", "1"}));
}

TEST(UnicodeTest, CountsAndSlicesCharacters) {
    // Code points are counted, not bytes: 1 ASCII + 2 CJK + 1 emoji = 4.
    EXPECT_EQ(core::char_count("a中文😀"), 4u);
    // char_slice takes (start, length) in characters: from character 1, three characters.
    EXPECT_EQ(core::char_slice("a中文😀b", 1, 3), "中文😀");
    // A start past the end gives an empty result, and a missing length runs to the end.
    EXPECT_EQ(core::char_slice("ab", 5, 3), "");
    EXPECT_EQ(core::char_slice("中文", 1), "文");
}

// Each maximal invalid sequence becomes one U+FFFD. A truncated multibyte character is one
// replacement, while surrogate and overlong encodings get one per byte. first_invalid_utf8 is the
// byte offset where the first bad sequence starts. For example, 8 ASCII bytes + 3 bytes for 中 + 10
// ASCII bytes puts the last case at 21.
TEST(UnicodeTest, LossyDecodingReplacesEachBrokenSequenceOnce) {
    struct Case {
        std::string in, out;
        std::optional<std::size_t> first_invalid;
    } cases[] = {
        {"plain", "plain", std::nullopt},
        {"a\xFF" "b", "a\uFFFDb", 1},
        {"\xE4\xB8", "\uFFFD", 0},                    // truncated CJK character
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD", 0},    // a surrogate is not valid UTF-8
        {"\xC0\xAF", "\uFFFD\uFFFD", 0},              // overlong form
        {"x\xF0\x9F\x98", "x\uFFFD", 1},
        // Past runs of ASCII longer than a machine word, at and off its boundaries.
        {"0123456789abcdefg", "0123456789abcdefg", std::nullopt},
        {"01234567\xFF", "01234567\uFFFD", 8},
        {"0123456789abcdef\xFF", "0123456789abcdef\uFFFD", 16},
        {"0123456789\xE4\xB8", "0123456789\uFFFD", 10},
        {"01234567中0123456789\xC0\xAF", "01234567中0123456789\uFFFD\uFFFD", 21},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::lossy_utf8(c.in), c.out) << c.out;
        EXPECT_EQ(core::first_invalid_utf8(c.in), c.first_invalid) << c.out;
    }
}

// The one-pass search answers exactly what a search per needle answers, on texts and needles
// drawn from a tiny alphabet so that near misses, overlaps and repeats are common.
TEST(TextSearchTest, AgreesWithASearchPerNeedle) {
    // A fixed seed makes all 500 rounds repeatable.
    std::mt19937 random(20251214);
    // Four symbols, one of them a non-ASCII byte, so random needles often overlap, nearly match or
    // repeat.
    const std::string alphabet = "ab\n\xE4";
    // Returns a string of random length from 0 to max_length drawn from the alphabet, so empty
    // needles occur too.
    auto draw = [&](std::size_t max_length) {
        std::string text(random() % (max_length + 1), ' ');
        for (auto& c : text) c = alphabet[random() % alphabet.size()];
        return text;
    };
    for (int round = 0; round < 500; ++round) {
        std::string text = draw(60);
        std::vector<std::string> needles;
        for (int i = 0; i < 12; ++i) needles.push_back(draw(8));
        // The text itself must always be found. text + "a" is one byte longer than the text, so it
        // never can be.
        needles.push_back(text);
        needles.push_back(text + "a");
        std::vector<std::string_view> views(needles.begin(), needles.end());
        // Returns one flag per needle, in needle order, which is why sizes and indices are
        // compared directly.
        auto found = core::substrings_found(text, views);
        ASSERT_EQ(found.size(), needles.size());
        for (std::size_t i = 0; i < needles.size(); ++i)
            ASSERT_EQ(found[i], text.find(needles[i]) != std::string::npos) << "round " << round << " needle " << i;
    }
}

}  // namespace
}  // namespace cairnote
