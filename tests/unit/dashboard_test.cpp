/*
 * Tests for dashboard commands through the real dispatcher and its JSON envelope. greet and
 * get_system_info run without any library. The database commands refuse when no state is managed,
 * and get_dashboard_stats and get_writing_trend count live notes by local date. Library builds a
 * migrated library in a temporary folder behind the default registry. PinnedTimeZone and
 * across_a_stable_day let the date checks run in several time zones and retry if local midnight
 * passes during a check.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "commands/areas.hpp"
#include "commands/dispatcher.hpp"
#include "services/dashboard.hpp"
#include "support/lib/command_harness.hpp"
#include "support/lib/test_support.hpp"

namespace cairnote {
namespace {

using commands::Reply;
using core::Json;
using testing::expect_ok;
using testing::RecordingEventSink;
using testing::TempDir;

// The real dispatcher over any context (with or without a library).
std::string call(commands::Dispatcher& dispatcher, std::string_view name, std::string_view args_json) {
    // invoke must handle the name. The reply callback may fire only once, and a second call fails
    // the test.
    Json args = Json::parse(args_json);
    std::optional<Reply> reply;
    EXPECT_TRUE(dispatcher.invoke(name, &args, [&](Reply r) {
        EXPECT_FALSE(reply.has_value()) << name << " answered twice";
        reply = std::move(r);
    })) << name;
    // A missing reply becomes a plain string, so the comparison fails visibly.
    if (!reply) return "no reply";
    return commands::envelope(*reply);
}

// value and error build the expected envelopes. The text is inserted raw, so it must need no JSON
// escaping.
std::string value(std::string_view json) { return fmt::format(R"({{"ok":true,"value":{}}})", json); }
std::string error(std::string_view text) { return fmt::format(R"({{"ok":false,"error":"{}"}})", text); }

// A migrated library in a temporary folder, with the dispatcher in front of it.
struct Library {
    // dir comes first so the folder exists before the state and the dispatcher's context use its
    // path. By reverse member order, the dispatcher is destroyed before events and state.
    TempDir dir;
    std::shared_ptr<AppState> state = testing::make_test_state(dir.path());
    RecordingEventSink events;
    commands::Dispatcher dispatcher{commands::default_registry(),
                                    commands::CommandContext{state, &events, dir.path()}};

    std::string call(std::string_view name, std::string_view args_json) {
        return cairnote::call(dispatcher, name, args_json);
    }
    // Inserts a note with the given content and trash flag. When updated_at is given, the column
    // is then overwritten; with nullopt it keeps the database's own default stamp. Returns the
    // rowid.
    std::int64_t note(std::string_view content, const std::optional<std::string>& updated_at, bool trashed = false) {
        auto db = expect_ok(state->lock_db());
        expect_ok(db->execute("INSERT INTO notes (title, content, is_deleted) VALUES ('n', ?1, ?2)", content, trashed));
        auto id = db->last_insert_rowid();
        if (updated_at) expect_ok(db->execute("UPDATE notes SET updated_at = ?1 WHERE id = ?2", *updated_at, id));
        return id;
    }
    void sql(std::string_view statement) {
        auto db = expect_ok(state->lock_db());
        expect_ok(db->execute_batch(statement), "sql");
    }
};

// Sets the process's time zone for one scope; both this code and SQLite's 'localtime' follow it.
class PinnedTimeZone {
public:
    // Saves the old TZ, sets the new one and calls tzset so localtime and mktime follow it. The
    // destructor restores or unsets TZ and calls tzset again.
    explicit PinnedTimeZone(const char* zone) {
        // The value is copied at once, because the pointer from getenv may not survive the setenv
        // that follows.
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~PinnedTimeZone() {
        if (old_) setenv("TZ", old_->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> old_;
};

// The local date `shift` days from today, "YYYY-MM-DD".
std::string local_date(int shift) {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    // mktime normalizes an out-of-range day. On the 1st, a shift of -1 gives tm_mday 0, which
    // becomes the previous month's last day.
    t.tm_mday += shift;
    // Noon keeps the result away from daylight-saving jumps near midnight. tm_isdst = -1 lets
    // mktime decide whether DST applies.
    t.tm_hour = 12;
    t.tm_isdst = -1;
    std::mktime(&t);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &t);
    return text;
}

// Runs `check` until local midnight does not pass during it (it nearly never does).
template <typename F>
void across_a_stable_day(F&& check) {
    // Up to three tries. If the date is the same before and after, the check saw a single day.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto before = local_date(0);
        check();
        if (local_date(0) == before) return;
    }
    FAIL() << "the local date kept changing";
}

// Fourteen hours east and ten hours west of UTC are always on different dates, so a count that
// used UTC (or any other zone) in place of local time fails in at least one of them.
constexpr const char* kZones[] = {"EAS-14", "WES10", "UTC0"};

// greet needs no state. An empty name is refused, but a single space is accepted untrimmed. A
// missing or mistyped name gets the argument reader's message.
TEST(DashboardTest, GreetNeedsANameButNoLibrary) {
    // A default CommandContext has no state, no event sink and an empty data folder.
    commands::Dispatcher bare(commands::default_registry(), commands::CommandContext{});
    struct Case {
        const char* args;
        std::string reply;
    } cases[] = {
        {R"({"name":""})", error("名称不能为空")},
        {R"({"name":" "})", value(R"("Hello,  ! 来自 Cairnote 后端的问候。")")},
        {R"({"name":"世界"})", value(R"("Hello, 世界! 来自 Cairnote 后端的问候。")")},
        {R"({})", error("invalid args `name` for command `greet`: command greet missing required key name")},
        {R"({"name":1})", error("invalid args `name` for command `greet`: invalid type: integer `1`, expected a string")},
    };
    for (const auto& c : cases) EXPECT_EQ(call(bare, "greet", c.args), c.reply) << c.args;
}

// The architecture text comes from compile-time macros. An empty data folder shows "unknown" for
// both paths. Bytes that are not UTF-8 are shown with U+FFFD. The images folder is the data folder
// plus qv_assets/images.
TEST(DashboardTest, SystemInfoNamesTheBuildAndTheDataFolders) {
    const std::string arch =
#if defined(__x86_64__)
        "x86_64";
#elif defined(__aarch64__)
        "aarch64";
#else
        "";
#endif
    ASSERT_FALSE(arch.empty()) << "add this machine's architecture name";
    struct Case {
        const char* name;
        std::filesystem::path data_dir;
        std::string data_text;
        std::string images_text;
    } cases[] = {
        {"resolved", "/home/u/.local/share/com.velmora.qv", "/home/u/.local/share/com.velmora.qv",
         "/home/u/.local/share/com.velmora.qv/qv_assets/images"},
        {"not resolved", "", "unknown", "unknown"},
        {"bytes that are not UTF-8", "/data/\xff" "x", "/data/\uFFFDx", "/data/\uFFFDx/qv_assets/images"},
    };
    for (const auto& c : cases) {
        commands::Dispatcher bare(commands::default_registry(), commands::CommandContext{nullptr, nullptr, c.data_dir});
        EXPECT_EQ(call(bare, "get_system_info", "{}"),
                  value(fmt::format(R"({{"os":"linux","arch":"{}","appVersion":"{}","dataDir":"{}","imagesDir":"{}"}})",
                                    arch, CAIRNOTE_VERSION, c.data_text, c.images_text)))
            << c.name;
        // Reporting the folders does not create them.
        EXPECT_FALSE(std::filesystem::exists(c.data_dir)) << c.name;
    }
}

// With no state managed, each database command answers the not-managed error naming itself.
TEST(DashboardTest, DatabaseCommandsNeedTheLibrary) {
    commands::Dispatcher bare(commands::default_registry(), commands::CommandContext{});
    for (const char* name : {"get_dashboard_stats", "get_writing_trend"})
        EXPECT_EQ(call(bare, name, "{}"),
                  error(fmt::format("state not managed for field `state` on command `{}`. You must call `.manage()` "
                                    "before using this command",
                                    name)))
            << name;
}

TEST(DashboardTest, StatsOfANewLibraryAreZero) {
    Library library;
    EXPECT_EQ(library.call("get_dashboard_stats", "{}"),
              value(R"({"total_notes":0,"total_folders":0,"total_tags":0,"total_links":0,"today_updated":0,)"
                    R"("total_words":0})"));
}

// Trace: the three live notes are today's, yesterday's and the default-stamped one. today_updated
// is 2: the note at local midnight plus the one stamped now, while the trashed note is excluded.
// total_words = 10 + 5 + 3 = 18, matching the non-white-space characters here. total_links is 2
// even though one link starts from the trashed note.
TEST(DashboardTest, StatsCountLiveNotesAndEditsSinceLocalMidnight) {
    for (const char* zone : kZones) {
        PinnedTimeZone pinned(zone);
        across_a_stable_day([&] {
            Library library;
            // The first second of the local day counts as today, and the last second of yesterday
            // does not.
            auto today = library.note("0123456789", local_date(0) + " 00:00:00");   // 10 words
            auto yesterday = library.note("abcde", local_date(-1) + " 23:59:59");  // 5
            library.note("xy z", std::nullopt);  // 3, stamped by the database's own local time
            auto trashed = library.note("trashed words", local_date(0) + " 08:00:00", true);
            library.sql("INSERT INTO folders (name) VALUES ('a'), ('b');"
                        "INSERT INTO tags (name) VALUES ('x'), ('y'), ('z');");
            library.sql(fmt::format("INSERT INTO note_links (source_id, target_id) VALUES ({}, {}), ({}, {})", today,
                                    yesterday, trashed, today));
            EXPECT_EQ(library.call("get_dashboard_stats", "{}"),
                      value(R"({"total_notes":3,"total_folders":2,"total_tags":3,"total_links":2,"today_updated":2,)"
                            R"("total_words":18})"))
                << zone;
        });
    }
}

// Live notes are grouped by the local date of updated_at, oldest first, with a count and a word
// sum per date. Without days (or with null) the window runs from 30 days ago through today, days =
// N starts N days back, and any negative value gives an empty list. Today sums 8 + 16 = 24,
// without the trashed 32.
TEST(DashboardTest, WritingTrendGroupsLastEditsByLocalDate) {
    for (const char* zone : kZones) {
        PinnedTimeZone pinned(zone);
        across_a_stable_day([&] {
            Library library;
            library.note("w", local_date(-31) + " 23:59:59");
            library.note("ww", local_date(-30) + " 00:00:00");
            library.note("wwww", local_date(-1) + " 23:59:59");
            library.note(std::string(8, 'w'), local_date(0) + " 00:00:00");
            library.note(std::string(16, 'w'), local_date(0) + " 00:00:01");
            library.note(std::string(32, 'w'), local_date(0) + " 00:00:02", true);
            // Builds one expected entry for the date `shift` days from today.
            auto day = [](int shift, int notes, int words) {
                return fmt::format(R"({{"date":"{}","note_count":{},"word_count":{}}})", local_date(shift), notes, words);
            };
            struct Case {
                const char* args;
                std::string reply;
            } cases[] = {
                {R"({})", fmt::format("[{},{},{}]", day(-30, 1, 2), day(-1, 1, 4), day(0, 2, 24))},
                {R"({"days":null})", fmt::format("[{},{},{}]", day(-30, 1, 2), day(-1, 1, 4), day(0, 2, 24))},
                {R"({"days":31})", fmt::format("[{},{},{},{}]", day(-31, 1, 1), day(-30, 1, 2), day(-1, 1, 4), day(0, 2, 24))},
                {R"({"days":1})", fmt::format("[{},{}]", day(-1, 1, 4), day(0, 2, 24))},
                {R"({"days":0})", fmt::format("[{}]", day(0, 2, 24))},
                {R"({"days":-1})", "[]"},
                {R"({"days":-2147483648})", "[]"},
            };
            for (const auto& c : cases)
                EXPECT_EQ(library.call("get_writing_trend", c.args), value(c.reply)) << zone << " " << c.args;
        });
    }
}

}  // namespace
}  // namespace cairnote
