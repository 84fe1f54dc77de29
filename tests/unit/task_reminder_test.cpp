/*
 * Tests the task reminder service against a real database whose clock and time zone are pinned by
 * TaskClock. Each tick picks the tasks whose reminder moment has arrived, shows one notification
 * and emits one event for each, and stamps reminded_at so the task is not announced again.
 * Recording fakes capture the notifications and events. On every call, each fake probes from a
 * detached thread whether the database lock is free, and the fixture destructor fails the test if
 * either one ever found it held. Tests move time with tick_at, which sets the clock, runs one tick
 * and answers what was shown, and they read the reminder's log lines through LogCapture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "services/settings.hpp"
#include "services/task_reminder.hpp"
#include "services/tasks.hpp"
#include "support/lib/test_support.hpp"
#include "task_clock.hpp"

namespace cairnote {
namespace {

using namespace std::chrono_literals;
using core::Json;
using testing::TaskClock;
using testing::TempDir;

using Shown = std::pair<std::string, std::string>;  // title, body

// True when another thread can take the database lock now. The probe is detached and keeps the
// state alive, so a lock held by the caller shows up as a failure instead of a hang.
bool database_lock_is_free(const std::shared_ptr<AppState>& state) {
    // The promise is shared so the detached thread can still fulfil it after this call has
    // returned. A lock held by the caller costs a 20-second wait, then false; a failed lock_db
    // also reads as false.
    auto taken = std::make_shared<std::promise<bool>>();
    auto answer = taken->get_future();
    std::thread([state, taken] { taken->set_value(state->lock_db().has_value()); }).detach();
    return answer.wait_for(20s) == std::future_status::ready && answer.get();
}

// Records every notification, including ones it then reports as failed, so a failing notifier
// still shows up as shown.
class RecordingNotifier final : public core::Notifier {
public:
    explicit RecordingNotifier(std::shared_ptr<AppState> state) : state_(std::move(state)) {}

    Unit notify(const std::string& title, const std::string& body) override {
        // The probe runs before mutex_ is taken, so a slow probe never holds up take or
        // wait_for_any.
        bool lock_free = database_lock_is_free(state_);
        std::lock_guard lock(mutex_);
        if (!lock_free) lock_held_while_notifying_ = true;
        shown_.emplace_back(title, body);
        // Wakes wait_for_any, which waits for the first recorded entry.
        changed_.notify_all();
        if (failing_) return fail(AppError::custom("no notification server"));
        return {};
    }
    std::vector<Shown> take() {
        std::lock_guard lock(mutex_);
        // Empties the list, so each call answers only what arrived since the previous one.
        return std::exchange(shown_, {});
    }
    bool wait_for_any() {
        std::unique_lock lock(mutex_);
        // Gives up after 60 seconds and answers false if nothing was shown by then.
        return changed_.wait_for(lock, 60s, [&] { return !shown_.empty(); });
    }
    bool lock_held_while_notifying() {
        std::lock_guard lock(mutex_);
        return lock_held_while_notifying_;
    }
    void set_failing(bool failing) {
        std::lock_guard lock(mutex_);
        failing_ = failing;
    }

private:
    std::shared_ptr<AppState> state_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Shown> shown_;
    bool lock_held_while_notifying_ = false;
    bool failing_ = false;
};

class RecordingSink final : public core::EventSink {
public:
    explicit RecordingSink(std::shared_ptr<AppState> state) : state_(std::move(state)) {}

    void emit(std::string_view name, const core::EventPayload& payload) override {
        bool lock_free = database_lock_is_free(state_);
        std::lock_guard lock(mutex_);
        if (!lock_free) lock_held_while_emitting_ = true;
        // A refused title throws before anything is recorded, so a refused event never appears in
        // take().
        if (payload.value("title", "") == refuse_title_) throw std::runtime_error("event channel closed");
        // The payload is stored as its JSON text, so tests can compare it as an exact string.
        events_.emplace_back(std::string(name), payload.dump());
    }
    std::vector<std::pair<std::string, std::string>> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(events_, {});
    }
    bool lock_held_while_emitting() {
        std::lock_guard lock(mutex_);
        return lock_held_while_emitting_;
    }
    void refuse(std::string title) {
        std::lock_guard lock(mutex_);
        refuse_title_ = std::move(title);
    }

private:
    std::shared_ptr<AppState> state_;
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> events_;
    bool lock_held_while_emitting_ = false;
    std::string refuse_title_ = "\x01";
};

class TaskReminderTest : public ::testing::Test {
protected:
    TaskReminderTest() {
        // The clock must be installed before make_test_state opens the database.
        TaskClock::install();
        // Tasks created afterwards carry this time as created_at and updated_at, which is what the
        // expected event payload shows.
        TaskClock::set_local("2024-05-01 08:00:00");
        state = testing::make_test_state(dir.path());
        // The fakes hold the state so their probes can try its database lock.
        notifier = std::make_unique<RecordingNotifier>(state);
        events = std::make_unique<RecordingSink>(state);
    }
    ~TaskReminderTest() override {
        // Checked once per test, after all of its ticks, so any call made under the lock fails the
        // test.
        EXPECT_FALSE(notifier->lock_held_while_notifying());
        EXPECT_FALSE(events->lock_held_while_emitting());
    }

    TempDir dir;
    std::shared_ptr<AppState> state;
    std::unique_ptr<RecordingNotifier> notifier;
    std::unique_ptr<RecordingSink> events;

    std::int64_t create(const std::string& input_json) {
        auto input = model::read_create_task_input(Json::parse(input_json));
        // Bad input JSON throws with the reader's message; service errors are reported through
        // expect_ok instead.
        if (!input) throw std::runtime_error(input.error());
        return testing::expect_ok(services::create_task(*state, *input), "create_task");
    }
    void sql(const std::string& text) {
        // value() throws if the lock cannot be taken, rather than running the statement unlocked.
        auto db = state->lock_db().value();
        ASSERT_TRUE(db->execute_batch(text).has_value()) << text;
    }
    // Runs one tick at the given local time and answers the sorted notifications it showed.
    std::vector<Shown> tick_at(const std::string& now) {
        TaskClock::set_local(now);
        auto tick = services::run_reminder_tick(*state, *notifier, *events);
        // A failed tick is reported but still answers whatever was shown before it failed.
        EXPECT_TRUE(tick.has_value()) << now << ": " << tick.error().display();
        auto shown = notifier->take();
        // Pairs sort by title and then body, so the expectations do not depend on the order in
        // which tasks were selected.
        std::sort(shown.begin(), shown.end());
        return shown;
    }
    std::vector<std::string> reminder_log(const testing::LogCapture& capture) {
        std::vector<std::string> out;
        // Keeps the text after "[target][", so each entry starts with the level, as in "INFO]
        // ...".
        std::string marker = fmt::format("[{}][", services::kTaskReminderLogTarget);
        for (const auto& line : capture.lines())
            if (auto at = line.find(marker); at != std::string::npos) out.push_back(line.substr(at + marker.size()));
        return out;
    }
};

TEST_F(TaskReminderTest, EachDueTaskGetsOneNotificationAndOneEvent) {
    create(R"({"title":"交报告","due_date":"2024-05-01 10:00:00","remind_before_minutes":30})");
    create(R"({"title":"开会","description":"带上电脑","due_date":"2024-05-01 09:30","remind_before_minutes":0})");
    create(R"({"title":"空描述","description":"","due_date":"2024-05-01","remind_before_minutes":30})");
    auto linked = create(R"({"title":"带链接","description":"看笔记","priority":0,"important":true,)"
                         R"("due_date":"2024-05-01 09:00:00","remind_before_minutes":30,)"
                         R"("links":[{"kind":"note","target":"1"}]})");
    testing::LogCapture capture;

    // The reminder moments work out to 09:30 (10:00 minus 30), 09:30 (09:30 minus 0), and 08:30
    // for both the bare day and the 09:00 task. At 08:29:59, one second early, nothing is due, and
    // a tick that hits nothing logs nothing.
    EXPECT_EQ(tick_at("2024-05-01 08:29:59"), std::vector<Shown>{});
    EXPECT_TRUE(events->take().empty());
    EXPECT_TRUE(reminder_log(capture).empty());

    // The bare day falls due at 09:00 by default; both reminder moments are exactly now.
    EXPECT_EQ(tick_at("2024-05-01 08:30:00"),
              (std::vector<Shown>{{"待办提醒：带链接", "看笔记"}, {"待办提醒：空描述", ""}}));
    auto sent = events->take();
    ASSERT_EQ(sent.size(), 2u);
    auto linked_event = std::find_if(sent.begin(), sent.end(), [](const auto& e) {
        return e.second.find("带链接") != std::string::npos;
    });
    ASSERT_NE(linked_event, sent.end());
    EXPECT_EQ(linked_event->first, "task:reminder");
    // The payload is the whole task with reminded_at still null, even though the stored task is
    // stamped just below.
    EXPECT_EQ(linked_event->second,
              fmt::format(R"({{"id":{},"title":"带链接","description":"看笔记","priority":0,"important":true,)"
                          R"("status":0,"due_date":"2024-05-01 09:00:00","completed_at":null,)"
                          R"("created_at":"2024-05-01 08:00:00","updated_at":"2024-05-01 08:00:00",)"
                          R"("remind_before_minutes":30,"reminded_at":null,"links":[]}})",
                          linked));
    EXPECT_EQ(reminder_log(capture), std::vector<std::string>{"INFO] [reminder] 命中 2 条待提醒任务"});
    EXPECT_EQ(services::get_task(*state, linked).value().reminded_at, "2024-05-01 08:30:00");

    // Both 08:30 tasks are stamped now, so one minute later nothing repeats.
    EXPECT_EQ(tick_at("2024-05-01 08:31:00"), std::vector<Shown>{});
    EXPECT_EQ(tick_at("2024-05-01 09:30:00"),
              (std::vector<Shown>{{"待办提醒：交报告", "截止 2024-05-01 10:00:00"}, {"待办提醒：开会", "带上电脑"}}));
    EXPECT_EQ(events->take().size(), 2u);

    // Nothing is announced twice, however late the next ticks come.
    EXPECT_EQ(tick_at("2024-05-01 09:30:00"), std::vector<Shown>{});
    EXPECT_EQ(tick_at("2024-05-09 00:00:00"), std::vector<Shown>{});
    EXPECT_TRUE(events->take().empty());
}

TEST_F(TaskReminderTest, AllDayReminderTimeSetting) {
    struct Case {
        const char* label;
        std::optional<std::string> setting;
        std::string used;
    } readings[] = {
        {"missing", std::nullopt, "09:00:00"},
        {"hours and minutes gain seconds", "08:00", "08:00:00"},
        {"full time as it is", "07:45:00", "07:45:00"},
        {"four characters as they are", "8:30", "8:30"},
        {"five characters of anything gain seconds", "later", "later:00"},
    };
    for (const auto& c : readings) {
        if (c.setting) ASSERT_TRUE(services::set_config_value(*state, "all_day_reminder_time", *c.setting));
        else ASSERT_TRUE(services::delete_config_value(*state, "all_day_reminder_time"));
        // Only a five-character value gets ":00" appended; "later" shows that its content is not
        // checked. Values of any other length are kept as they are.
        EXPECT_EQ(services::all_day_reminder_time(*state), c.used) << c.label;
    }
    // A value that cannot be read as text reads as missing.
    sql("INSERT OR REPLACE INTO app_config (key, value) VALUES ('all_day_reminder_time', X'3038')");
    EXPECT_EQ(services::all_day_reminder_time(*state), "09:00:00");

    struct Firing {
        const char* label;
        std::optional<std::string> setting;
        const char* quiet;  // the last moment at which the bare-day task is not yet reminded
        const char* fires;  // the moment it is; null when it never is
    } firings[] = {
        {"default 09:00:00", std::nullopt, "2024-05-01 08:29:59", "2024-05-01 08:30:00"},
        {"08:00", "08:00", "2024-05-01 07:29:59", "2024-05-01 07:30:00"},
        {"07:45:00", "07:45:00", "2024-05-01 07:14:59", "2024-05-01 07:15:00"},
        {"8:30 is unreadable, so never", "8:30", "2024-05-01 23:59:59", nullptr},
    };
    for (const auto& c : firings) {
        // Each case starts from no tasks and no setting, so earlier stamps and settings cannot
        // leak between cases.
        sql("DELETE FROM tasks; DELETE FROM app_config WHERE key = 'all_day_reminder_time'");
        if (c.setting) ASSERT_TRUE(services::set_config_value(*state, "all_day_reminder_time", *c.setting));
        TaskClock::set_local("2024-05-01 00:00:00");
        create(R"({"title":"整天","due_date":"2024-05-01","remind_before_minutes":30})");
        create(R"({"title":"定时","due_date":"2024-05-01 06:00:00","remind_before_minutes":0})");
        // The timed task is a control: it fires at 06:00 whatever the all-day setting is.
        EXPECT_EQ(tick_at("2024-05-01 06:00:00"), (std::vector<Shown>{{"待办提醒：定时", "截止 2024-05-01 06:00:00"}}))
            << c.label;
        EXPECT_EQ(tick_at(c.quiet), std::vector<Shown>{}) << c.label;
        if (c.fires)
            EXPECT_EQ(tick_at(c.fires), (std::vector<Shown>{{"待办提醒：整天", "截止 2024-05-01"}})) << c.label;
    }
    events->take();
}

TEST_F(TaskReminderTest, TasksThatAreNotArmedAreNeverSelected) {
    auto done = create(R"({"title":"done","due_date":"2024-05-01","remind_before_minutes":0})");
    ASSERT_EQ(services::toggle_task_status(*state, done).value(), 1);
    create(R"({"title":"no due date","remind_before_minutes":0})");
    create(R"({"title":"no offset","due_date":"2024-05-01"})");
    auto fired = create(R"({"title":"already reminded","due_date":"2024-05-01","remind_before_minutes":0})");
    sql(fmt::format("UPDATE tasks SET reminded_at = '2024-04-30 09:00:00' WHERE id = {}", fired));
    // Each task lacks one condition: the first is completed, then one has no due date, one has no
    // offset and one is already stamped. Even a tick months later selects none of them.
    EXPECT_EQ(tick_at("2025-01-01 00:00:00"), std::vector<Shown>{});
    EXPECT_TRUE(events->take().empty());
}

TEST_F(TaskReminderTest, AFailedStampSkipsOnlyThatTaskUntilItCanBeStamped) {
    create(R"({"title":"普通","due_date":"2024-05-01 09:00","remind_before_minutes":10})");
    auto stuck = create(R"({"title":"卡住","due_date":"2024-05-01 09:00","remind_before_minutes":10})");
    // Only updates of reminded_at on the task titled 卡住 are aborted, so the other task can still
    // be stamped.
    sql("CREATE TRIGGER refuse_stamp BEFORE UPDATE OF reminded_at ON tasks WHEN old.title = '卡住' "
        "BEGIN SELECT RAISE(ABORT, 'stamp refused'); END");
    testing::LogCapture capture;

    // A task whose stamp fails is not announced, yet it is still counted among the two hits and is
    // logged with its id.
    EXPECT_EQ(tick_at("2024-05-01 08:50:00"), (std::vector<Shown>{{"待办提醒：普通", "截止 2024-05-01 09:00"}}));
    EXPECT_EQ(events->take().size(), 1u);
    EXPECT_EQ(reminder_log(capture),
              (std::vector<std::string>{
                  "INFO] [reminder] 命中 2 条待提醒任务",
                  fmt::format("WARN] [reminder] 标记任务 {} 已提醒失败: 数据库错误: stamp refused", stuck)}));

    sql("DROP TRIGGER refuse_stamp");
    // Once the stamp succeeds, the skipped task is announced on the next tick and then stamped.
    EXPECT_EQ(tick_at("2024-05-01 08:51:00"), (std::vector<Shown>{{"待办提醒：卡住", "截止 2024-05-01 09:00"}}));
    EXPECT_EQ(tick_at("2024-05-01 08:52:00"), std::vector<Shown>{});
}

TEST_F(TaskReminderTest, ASnoozedTaskFiresAgainAfterItsNewMoment) {
    auto id = create(R"({"title":"复查","due_date":"2024-05-01","remind_before_minutes":30})");
    EXPECT_EQ(tick_at("2024-05-01 08:30:00").size(), 1u);

    // Completing and reopening does not re-arm a fired reminder.
    ASSERT_EQ(services::toggle_task_status(*state, id).value(), 1);
    ASSERT_EQ(services::toggle_task_status(*state, id).value(), 0);
    // Completing and reopening the task left reminded_at set, so it stays quiet.
    EXPECT_EQ(tick_at("2024-05-01 08:40:00"), std::vector<Shown>{});

    // The new due date, 2024-05-02 00:14:59, is 15 minutes past 23:59:59 on the bare due day. With
    // the 30-minute offset the new reminder moment is 2024-05-01 23:44:59, one second after the
    // quiet tick.
    ASSERT_TRUE(services::snooze_task_reminder(*state, id, 15).value());
    EXPECT_EQ(tick_at("2024-05-01 23:44:58"), std::vector<Shown>{});
    EXPECT_EQ(tick_at("2024-05-01 23:44:59"), (std::vector<Shown>{{"待办提醒：复查", "截止 2024-05-02 00:14:59"}}));
    EXPECT_EQ(tick_at("2024-05-02 00:30:00"), std::vector<Shown>{});
    EXPECT_EQ(events->take().size(), 2u);
}

TEST_F(TaskReminderTest, FailedAnnouncementsLeaveTheTaskStampedAndTheOthersGoOn) {
    create(R"({"title":"甲","due_date":"2024-05-01 09:00","remind_before_minutes":0})");
    auto refused = create(R"({"title":"乙","due_date":"2024-05-01 09:00","remind_before_minutes":0})");
    notifier->set_failing(true);
    events->refuse("乙");
    testing::LogCapture capture;

    // Both tasks count as shown, because the notifier records each entry before it reports
    // failure.
    EXPECT_EQ(tick_at("2024-05-01 09:00:00").size(), 2u);
    auto sent = events->take();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].second.find("\"title\":\"甲\""), std::string::npos);
    auto log = reminder_log(capture);
    EXPECT_NE(std::find(log.begin(), log.end(), "WARN] [reminder] emit 事件失败: event channel closed"), log.end());
    // The task whose event was refused was stamped anyway, so it is not retried on the next tick.
    EXPECT_EQ(services::get_task(*state, refused).value().reminded_at, "2024-05-01 09:00:00");
    EXPECT_EQ(tick_at("2024-05-01 09:01:00"), std::vector<Shown>{});
}

TEST_F(TaskReminderTest, TheLoopTicksOnAFixedScheduleAndLogsFailedTicks) {
    create(R"({"title":"一次","due_date":"2024-05-01 08:00","remind_before_minutes":0})");
    TaskClock::set_local("2024-05-01 08:00:00");
    testing::LogCapture capture;

    // A wait that never sleeps: the loop behaves as after a long stall, catching up tick by tick.
    std::vector<std::chrono::steady_clock::time_point> deadlines;
    auto before = std::chrono::steady_clock::now();
    std::stop_source stop;
    services::run_task_reminder_loop(stop.get_token(), *state, *notifier, *events,
                                     [&](std::stop_token, std::chrono::steady_clock::time_point due) {
                                         deadlines.push_back(due);
                                         if (deadlines.size() == 3)
                                             // The third tick meets a row it cannot read.
                                             sql("UPDATE tasks SET priority = 'x', reminded_at = NULL");
                                         return deadlines.size() <= 3;
                                     });
    ASSERT_EQ(deadlines.size(), 4u);
    // The first deadline is the start time itself, so the first tick runs without waiting.
    EXPECT_GE(deadlines[0], before);
    EXPECT_LE(deadlines[0], std::chrono::steady_clock::now());
    for (std::size_t i = 1; i < deadlines.size(); ++i)
        EXPECT_EQ(deadlines[i] - deadlines[0], i * services::kTaskReminderPeriod) << i;

    // Three ticks ran: the first announced the task, the second found nothing, the third failed.
    EXPECT_EQ(notifier->take().size(), 1u);
    auto log = reminder_log(capture);
    ASSERT_EQ(log.size(), 3u);
    // A failed tick is logged as a warning and does not stop the loop, since the fourth wait still
    // happened.
    EXPECT_EQ(log[0], "INFO] [reminder] 调度器已启动");
    EXPECT_EQ(log[1], "INFO] [reminder] 命中 1 条待提醒任务");
    EXPECT_TRUE(log[2].starts_with("WARN] [reminder] tick 失败: 数据库错误: Invalid column type Text at index: 3"))
        << log[2];
    events->take();
}

TEST_F(TaskReminderTest, TheLoopThreadTicksAtOnceAndStopsWhenDestroyed) {
    create(R"({"title":"开机提醒","due_date":"2024-04-30","remind_before_minutes":0})");
    TaskClock::set_local("2024-05-01 08:00:00");
    {
        // The task fell due the day before, so the thread's first tick announces it without
        // waiting a period.
        services::TaskReminderLoop loop(state, *notifier, *events);
        ASSERT_TRUE(notifier->wait_for_any());
    }
    // Leaving the block destroyed the loop and stopped its thread, so no later tick could add to
    // what is recorded.
    EXPECT_EQ(notifier->take(), (std::vector<Shown>{{"待办提醒：开机提醒", "截止 2024-04-30"}}));
    EXPECT_EQ(events->take().size(), 1u);
}

}  // namespace
}  // namespace cairnote
