#include "services/task_reminder.hpp"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "model/records.hpp"
#include "services/settings.hpp"

namespace cairnote::services {

namespace {

spdlog::logger& reminder_log() { return core::logger(kTaskReminderLogTarget); }

// A bare day falls due at the reminder time (?1), a date with a time of day at itself; the
// reminder moment is the due moment minus the offset, and a moment equal to now has come.
constexpr std::string_view kDueTasksQuery =
    "SELECT id, title, description, priority, important, status, due_date, completed_at, created_at, "
    "updated_at, remind_before_minutes, reminded_at FROM tasks WHERE status = 0 AND reminded_at IS NULL "
    "AND due_date IS NOT NULL AND remind_before_minutes IS NOT NULL AND datetime( CASE WHEN "
    "LENGTH(due_date) <= 10 THEN due_date || ' ' || ?1 ELSE due_date END, '-' || remind_before_minutes || "
    "' minutes' ) <= datetime('now','localtime')";

Result<std::vector<model::Task>> read_due_tasks(AppState& state, const std::string& reminder_time) {
    auto db = TRY(state.lock_db());
    return db->query_all(kDueTasksQuery, model::task_from_row, reminder_time);
}

Unit stamp_reminded(AppState& state, std::int64_t task_id) {
    auto db = TRY(state.lock_db());
    TRY(db->execute("UPDATE tasks SET reminded_at = datetime('now','localtime') WHERE id = ?1", task_id));
    return {};
}

void announce(const model::Task& task, core::Notifier& notifier, core::EventSink& events) {
    auto title = fmt::format("待办提醒：{}", task.title);
    auto body = task.description ? *task.description : fmt::format("截止 {}", task.due_date.value_or(""));
    // Whether the desktop showed it is not our concern: the task is stamped either way.
    (void)notifier.notify(title, body);
    try {
        events.emit(kTaskReminderEvent, model::to_json(task));
    } catch (const std::exception& error) {
        // An event channel that breaks must not take the loop's thread down with it.
        reminder_log().warn("[reminder] emit 事件失败: {}", error.what());
    }
}

}  // namespace

std::string all_day_reminder_time(AppState& state) {
    auto value = get_config_value(state, "all_day_reminder_time");
    if (!value || !*value) return std::string(kDefaultAllDayReminderTime);
    // Only the length is looked at: "08:30" gains its seconds, anything else is used as it is,
    // and a value SQLite cannot read simply matches no bare-day task.
    if ((*value)->size() == 5) return fmt::format("{}:00", **value);
    return std::move(**value);
}

Unit run_reminder_tick(AppState& state, core::Notifier& notifier, core::EventSink& events) {
    auto reminder_time = all_day_reminder_time(state);
    auto due = TRY(read_due_tasks(state, reminder_time));
    if (due.empty()) return {};

    reminder_log().info("[reminder] 命中 {} 条待提醒任务", due.size());
    for (const auto& task : due) {
        // Stamped before it is announced, so a reminder is announced at most once even when the
        // announcement fails.
        if (auto stamped = stamp_reminded(state, task.id); !stamped) {
            reminder_log().warn("[reminder] 标记任务 {} 已提醒失败: {}", task.id, stamped.error().display());
            continue;
        }
        announce(task, notifier, events);
    }
    return {};
}

bool wait_for_tick(std::stop_token stop, std::chrono::steady_clock::time_point due) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_until(lock, stop, due, [] { return false; });
    return !stop.stop_requested();
}

void run_task_reminder_loop(std::stop_token stop, AppState& state, core::Notifier& notifier,
                            core::EventSink& events, const ReminderWait& wait) {
    reminder_log().info("[reminder] 调度器已启动");
    auto due = std::chrono::steady_clock::now();
    while (wait(stop, due)) {
        if (auto tick = run_reminder_tick(state, notifier, events); !tick)
            reminder_log().warn("[reminder] tick 失败: {}", tick.error().display());
        // The schedule is fixed to the first tick, not to when a tick ended.
        due += kTaskReminderPeriod;
    }
}

TaskReminderLoop::TaskReminderLoop(std::shared_ptr<AppState> state, core::Notifier& notifier,
                                   core::EventSink& events)
    : state_(std::move(state)),
      thread_([this, &notifier, &events](std::stop_token stop) {
          run_task_reminder_loop(stop, *state_, notifier, events);
      }) {}

}  // namespace cairnote::services
