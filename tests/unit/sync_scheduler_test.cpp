/*
 * Tests for the scheduler that pushes the library to a WebDAV folder on a timer: how its two
 * settings are read, when its countdown fires, how reload signals restart it, and what one push
 * reports when it skips or fails. The fixture gives each test its own config home, a local WebDAV
 * server that serves a "backup" folder, and a library holding one note. Each test then points the
 * library at a server and starts a SyncScheduler whose last argument stands for one minute, so
 * countdowns last milliseconds. Results are read from three places: events recorded by the
 * harness, lines logged under the scheduler's target, and rows of sync_history.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "services/sync.hpp"
#include "services/sync_scheduler.hpp"
#include "services/webdav.hpp"
#include "services/webdav_password.hpp"
#include "support/lib/command_harness.hpp"
#include "support/lib/scripted_http_server.hpp"
#include "support/lib/test_support.hpp"
#include "support/lib/webdav_server.hpp"

namespace cairnote {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::Json;
using testing::CommandHarness;
using testing::LogCapture;
using testing::ScriptedHttpServer;
using testing::ScriptedResponse;
using testing::TempDir;
using testing::WebDavServer;

// The only credentials the WebDAV server accepts; connect_to stores this password unless told
// otherwise.
constexpr const char* kUser = "bob";
constexpr const char* kPassword = "pw of bob";
// lines() keeps only messages logged under this target, so other services' logging never shifts
// the indexes the tests check.
const std::string kTarget(services::kSyncSchedulerLogTarget);

// The payload of a push of a library with one note and nothing else.
constexpr const char* kOneNotePushed =
    R"({"stats":{"assetsSize":0,"foldersCount":0,"imagesCount":0,"notesCount":1,"pdfsCount":0,"sourcesCount":0,"tagsCount":0},"success":true})";

// Counts exact, whole-line matches only; the reload tests count how many times one message was
// logged.
std::size_t count_of(const std::vector<std::string>& lines, std::string_view text) {
    return static_cast<std::size_t>(std::ranges::count_if(lines, [&](const std::string& l) { return l == text; }));
}

// Polls until `done` holds; false when it never did within the limit.
template <typename F>
bool eventually(F&& done, std::chrono::milliseconds limit = 10s) {
    // Checks every 20 ms; a condition first met after the deadline still fails.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

struct HistoryRow {
    std::string direction;
    bool success = false;
    std::optional<std::string> error;
    std::string stats;
};

// Rows come back in id order, which is the order the runs were opened.
std::vector<HistoryRow> history(AppState& state) {
    auto db = testing::expect_ok(state.lock_db());
    return testing::expect_ok(db->query_all(
        "SELECT direction, success, error, stats_json FROM sync_history ORDER BY id",
        [](const core::Row& row) -> Result<HistoryRow> {
            // Fields are read by position, so they must follow the column order of the SELECT.
            return HistoryRow{TRY(row.text(0)), TRY(row.flag(1)), TRY(row.opt_text(2)), TRY(row.text(3))};
        }));
}

class SyncSchedulerTest : public ::testing::Test {
protected:
    // The config home holds what the library keeps outside its data folder, so each test starts
    // without stored passwords.
    TempDir config;
    TempDir served;
    TempDir dir;
    std::unique_ptr<WebDavServer> server;
    std::unique_ptr<CommandHarness> h;
    LogCapture log;

    // XDG_CONFIG_HOME is set before the harness is built, so the harness reads this test's folder.
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        // The server's root must already hold "backup", because tests push to server->url() +
        // "/backup".
        fs::create_directories(served / "backup");
        server = std::make_unique<WebDavServer>(served.path(), kUser, kPassword);
        ASSERT_TRUE(server->started()) << server->log();
        h = std::make_unique<CommandHarness>(dir.path());
        // This one note is why every successful push reports notesCount 1 and notes=1.
        h->value("create_note", {{"input", {{"title", "唯一"}, {"content", "正文"}, {"folder_id", nullptr}}}});
    }

    void set(const std::string& key, const std::string& value) { h->value("set_config", {{"key", key}, {"value", value}}); }
    // A wrong password can be stored here to make a push fail at authentication.
    void connect_to(const std::string& url, const std::string& password = kPassword) {
        set("sync.webdav_url", url);
        set("sync.webdav_username", kUser);
        h->value("sync_save_webdav_password", {{"username", kUser}, {"password", password}});
    }
    std::vector<std::string> lines() const { return log.messages(kTarget); }
    // Each payload is dumped as compact JSON, in the order the events were recorded.
    std::vector<std::string> payloads(std::string_view name) const {
        std::vector<std::string> out;
        for (const auto& [event, payload] : h->events.events())
            if (event == name) out.push_back(payload.dump());
        return out;
    }
};

// Enabling needs exactly "true", and the interval must be only digits with an optional plus, or 30
// applies.
TEST(SyncScheduleSettingsTest, ReadingTheSettings) {
    TempDir config;
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    TempDir dir;
    CommandHarness h(dir.path());
    struct Case {
        std::optional<std::string> enabled;
        std::optional<std::string> interval;
        bool on;
        std::uint64_t minutes;  // as logged
        std::chrono::minutes wait;
    };
    // For example, "3" logs 3 but waits 5, and so does "0"; " 5", "-5" and a value past UINT64_MAX
    // fall back to 30. "TRUE", "1" and " true" turn the schedule off but still keep the interval.
    const Case cases[] = {
        {"true", "3", true, 3, 5min},
        {"true", "5", true, 5, 5min},
        {"true", "0", true, 0, 5min},
        {"true", "+7", true, 7, 7min},
        {"true", "abc", true, 30, 30min},
        {"true", "-5", true, 30, 30min},
        {"true", " 5", true, 30, 30min},
        {"true", "5 ", true, 30, 30min},
        {"true", "+", true, 30, 30min},
        {"true", "18446744073709551616", true, 30, 30min},
        {"true", std::nullopt, true, 30, 30min},
        {"TRUE", "10", false, 10, 10min},
        {"1", "10", false, 10, 10min},
        {" true", "10", false, 10, 10min},
        {std::nullopt, std::nullopt, false, 30, 30min},
    };
    for (const auto& c : cases) {
        // Each case sets or deletes both keys, so no case inherits values left by the case before
        // it.
        for (const auto& [key, value] : {std::pair{"sync.auto_enabled", c.enabled}, std::pair{"sync.auto_interval_min", c.interval}}) {
            if (value) h.value("set_config", {{"key", key}, {"value", *value}});
            else h.value("delete_config", {{"key", key}});
        }
        auto settings = services::read_sync_schedule_settings(*h.state);
        std::string name = c.enabled.value_or("-") + "/" + c.interval.value_or("-");
        EXPECT_EQ(settings.enabled, c.on) << name;
        EXPECT_EQ(settings.interval_minutes, c.minutes) << name;
        // With one minute as the unit, the wait is given in minutes, which makes the five-minute
        // floor visible.
        EXPECT_EQ(services::sync_countdown(settings.interval_minutes, 1min), c.wait) << name;
    }
    // An interval too long to count in milliseconds still waits, and long.
    EXPECT_GT(services::sync_countdown(UINT64_MAX, 1min), std::chrono::hours(24 * 365 * 100));
}

// At 100 ms a minute the first push comes after a short countdown, well inside the wait's limit.
TEST_F(SyncSchedulerTest, PushesOneIntervalAfterTheStart) {
    connect_to(server->url() + "/backup");
    set("sync.auto_enabled", "true");
    set("sync.auto_interval_min", "2");
    services::SyncScheduler scheduler(h->state, h->events, 100ms);
    ASSERT_TRUE(h->events.wait_for(services::kAutoTriggeredEvent));
    EXPECT_EQ(payloads(services::kAutoTriggeredEvent).front(), kOneNotePushed);
    EXPECT_TRUE(fs::exists(served / fmt::format("backup/{}", services::sync_package_file_name())));
    auto rows = history(*h->state);
    ASSERT_GE(rows.size(), 1u);
    EXPECT_EQ(rows[0].direction, "push");
    EXPECT_TRUE(rows[0].success);
    // History stats keep the fields in their declared order, while the event payload above has its
    // keys sorted.
    EXPECT_EQ(rows[0].stats, R"({"notesCount":1,"foldersCount":0,"tagsCount":0,"imagesCount":0,"pdfsCount":0,"sourcesCount":0,"assetsSize":0})");
    auto messages = lines();
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages[0], "[sync-scheduler] 启动");
    EXPECT_EQ(messages[1], "[sync-scheduler] 已启用，间隔 2 分钟，下次触发倒计时中");
    EXPECT_EQ(messages[2], "[sync-scheduler/scheduler] 推送成功 (notes=1, assets_size=0)");
}

// Five minutes at 400 ms each make a 2 s countdown. Twelve reloads 250 ms apart span 3 s, and each
// one restarts the countdown before it can end.
TEST_F(SyncSchedulerTest, ReloadsRestartTheCountdown) {
    connect_to(server->url() + "/backup");
    set("sync.auto_enabled", "true");
    set("sync.auto_interval_min", "5");
    // A countdown of 2 s, restarted every quarter second for longer than that.
    services::SyncScheduler scheduler(h->state, h->events, 400ms);
    for (int i = 0; i < 12; ++i) {
        std::this_thread::sleep_for(250ms);
        h->value("sync_scheduler_reload");
    }
    EXPECT_TRUE(payloads(services::kAutoTriggeredEvent).empty());
    // Every reload is logged once, even though none of them lets a push through.
    ASSERT_TRUE(eventually([&] { return count_of(lines(), "[sync-scheduler] 收到重载信号") == 12; }));
    // Left alone, it pushes.
    ASSERT_TRUE(h->events.wait_for(services::kAutoTriggeredEvent));
    EXPECT_EQ(payloads(services::kAutoTriggeredEvent).front(), kOneNotePushed);
}

// Two reloads that arrive during one push leave a single stored signal, so after the push the
// countdown is cut short only once.
TEST_F(SyncSchedulerTest, TwoReloadsDuringAPushWakeItOnce) {
    ScriptedHttpServer slow;
    // The server accepts the upload but holds back its 201 until open_gate, which keeps the push
    // in flight.
    slow.enqueue(ScriptedResponse::raw("").gate().send("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n"));
    connect_to(slow.url() + "/dav");
    set("sync.auto_enabled", "true");
    set("sync.auto_interval_min", "1");
    services::SyncScheduler scheduler(h->state, h->events, 100ms);
    // Waiting for the request ensures the reloads below arrive while the push is still running.
    ASSERT_TRUE(slow.wait_for_requests(1));

    h->value("sync_scheduler_reload");
    h->value("sync_scheduler_reload");
    set("sync.auto_interval_min", "100000");
    slow.open_gate();
    ASSERT_TRUE(h->events.wait_for(services::kAutoTriggeredEvent));

    const std::string long_wait = "[sync-scheduler] 已启用，间隔 100000 分钟，下次触发倒计时中";
    ASSERT_TRUE(eventually([&] { return count_of(lines(), long_wait) == 2; })) << ::testing::PrintToString(lines());
    // This quiet period shows that no third countdown and no second signal come later.
    std::this_thread::sleep_for(300ms);
    auto messages = lines();
    EXPECT_EQ(count_of(messages, "[sync-scheduler] 收到重载信号"), 1u);
    EXPECT_EQ(count_of(messages, long_wait), 2u);
    // The order: the push, a countdown ended at once by the stored signal, then the full one.
    auto pushed = std::ranges::find(messages, "[sync-scheduler/scheduler] 推送成功 (notes=1, assets_size=0)");
    ASSERT_NE(pushed, messages.end());
    EXPECT_EQ(std::vector<std::string>(pushed + 1, messages.end()),
              (std::vector<std::string>{long_wait, "[sync-scheduler] 收到重载信号", long_wait}));
    // Only one request ever reached the server, so the countdown cut short never pushed.
    EXPECT_EQ(slow.requests().size(), 1u);
    EXPECT_EQ(payloads(services::kAutoTriggeredEvent).size(), 1u);
}

// "TRUE" does not enable the schedule, so only the start line is logged. A change of settings
// takes effect after a reload.
TEST_F(SyncSchedulerTest, OffUntilEnabledAndReloaded) {
    connect_to(server->url() + "/backup");
    set("sync.auto_enabled", "TRUE");
    // At 10 ms a minute any countdown would have ended within the 500 ms sleep, so the silence
    // shows the schedule is off.
    services::SyncScheduler scheduler(h->state, h->events, 10ms);
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(payloads(services::kAutoTriggeredEvent).empty());
    EXPECT_EQ(lines(), std::vector<std::string>{"[sync-scheduler] 启动"});
    EXPECT_TRUE(history(*h->state).empty());

    set("sync.auto_enabled", "true");
    h->value("sync_scheduler_reload");
    ASSERT_TRUE(h->events.wait_for(services::kAutoTriggeredEvent));
    EXPECT_EQ(payloads(services::kAutoTriggeredEvent).front(), kOneNotePushed);
}

// The cases build on each other's settings: no URL, then no user name, then no stored password,
// then an unreadable one, then a wrong one. Only the authentication failure opens a history run;
// the earlier cases skip before any run starts.
TEST_F(SyncSchedulerTest, PushesThatStopEarlyOrFail) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* trigger;
        std::string payload;
        std::string log_line;
        bool has_row;
    };
    const Case cases[] = {
        {"no URL", [&] { set("sync.webdav_username", kUser); }, "tray",
         R"({"error":"WebDAV URL 或用户名未配置","success":false})", "[sync-scheduler/tray] WebDAV URL 或用户名未配置, 跳过",
         false},
        {"no user name", [&] { set("sync.webdav_url", server->url() + "/backup"); set("sync.webdav_username", ""); },
         "scheduler", R"({"error":"WebDAV URL 或用户名未配置","success":false})",
         "[sync-scheduler/scheduler] WebDAV URL 或用户名未配置, 跳过", false},
        {"no stored password", [&] { set("sync.webdav_username", kUser); }, "scheduler",
         R"({"error":"未保存 WebDAV 密码","success":false})", "[sync-scheduler/scheduler] 未保存 WebDAV 密码, 跳过", false},
        {"stored password unreadable", [&] { set(services::webdav_password_key(kUser), "AAAA"); }, "tray",
         R"({"error":"密文长度不足","success":false})", "[sync-scheduler/tray] 读取密码失败: 密文长度不足", false},
        {"wrong stored password", [&] { connect_to(server->url() + "/backup", "wrong"); }, "scheduler",
         R"({"error":"认证失败，请检查用户名/密码","success":false})",
         "[sync-scheduler/scheduler] 推送失败: 认证失败，请检查用户名/密码", true},
    };
    for (const auto& c : cases) {
        // Events are cleared so each case is checked against exactly the one event its push sends.
        h->events.clear();
        c.arrange();
        // Rows from earlier cases stay, so each case counts only the ones it adds.
        auto rows_before = history(*h->state).size();
        services::run_push_once(*h->state, h->events, c.trigger);
        auto events = h->events.events();
        ASSERT_EQ(events.size(), 1u) << c.name;
        // A push with the "tray" trigger reports as a manual result; any other trigger reports as
        // an automatic one.
        EXPECT_EQ(events[0].first, std::string(c.trigger) == "tray" ? "sync:manual-push-result" : "sync:auto-triggered")
            << c.name;
        EXPECT_EQ(events[0].second.dump(), c.payload) << c.name;
        EXPECT_EQ(lines().back(), c.log_line) << c.name;
        auto rows = history(*h->state);
        ASSERT_EQ(rows.size(), rows_before + (c.has_row ? 1 : 0)) << c.name;
        if (c.has_row) {
            EXPECT_EQ(rows.back().direction, "push");
            EXPECT_FALSE(rows.back().success);
            EXPECT_EQ(rows.back().error, "认证失败，请检查用户名/密码");
            EXPECT_EQ(rows.back().stats, "{}");
        }
    }
}

// A one-hour minute keeps the countdown from firing, so the only push is the one push_now starts,
// and it uses the "tray" trigger.
TEST_F(SyncSchedulerTest, TrayPushReportsItsOwnEvent) {
    connect_to(server->url() + "/backup");
    // The typed-password record of the interface plays no part: the stored one is used.
    services::SyncScheduler scheduler(h->state, h->events, 1h);
    scheduler.push_now();
    ASSERT_TRUE(h->events.wait_for(services::kManualPushResultEvent));
    EXPECT_EQ(payloads(services::kManualPushResultEvent), std::vector<std::string>{kOneNotePushed});
    EXPECT_TRUE(payloads(services::kAutoTriggeredEvent).empty());
    EXPECT_EQ(lines().back(), "[sync-scheduler/tray] 推送成功 (notes=1, assets_size=0)");
    auto rows = history(*h->state);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(rows[0].success);
}

}  // namespace
}  // namespace cairnote
