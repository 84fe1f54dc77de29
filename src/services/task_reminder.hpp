#pragma once
// The task reminder loop: once a minute it finds the open tasks whose reminder moment (due moment
// minus remind_before_minutes) has come, stamps each as reminded, shows a desktop notification and
// sends the task to the interface as "task:reminder". The database is its whole memory: a stamped
// task is not selected again until a task command re-arms it.

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "core/app_state.hpp"
#include "core/events.hpp"
#include "core/notifier.hpp"

namespace cairnote::services {

inline constexpr std::string_view kTaskReminderLogTarget = "cairnote_lib::services::task_reminder";
inline constexpr std::string_view kTaskReminderEvent = "task:reminder";
inline constexpr std::chrono::seconds kTaskReminderPeriod{60};
inline constexpr std::string_view kDefaultAllDayReminderTime = "09:00:00";

// The time of day at which a bare-day due date falls due: the setting "all_day_reminder_time",
// with ":00" added to an hours:minutes value, or "09:00:00" when it is missing or unreadable.
std::string all_day_reminder_time(AppState& state);

// One pass of the loop. Fails only when the due tasks cannot be read; a task whose stamp fails is
// skipped (and found again next time), a failed notification goes unnoticed. The database lock is
// never held while notifying or emitting.
Unit run_reminder_tick(AppState& state, core::Notifier& notifier, core::EventSink& events);

// Waits until `due` or until a stop is requested; false when stopped.
using ReminderWait = std::function<bool(std::stop_token, std::chrono::steady_clock::time_point due)>;
bool wait_for_tick(std::stop_token stop, std::chrono::steady_clock::time_point due);

// Runs ticks on a fixed schedule until stopped: the first at once, each next one a period after the
// previous one was due. After a stall (a suspended machine, a slow tick) the missed ticks run back
// to back until the schedule has caught up.
void run_task_reminder_loop(std::stop_token stop, AppState& state, core::Notifier& notifier,
                            core::EventSink& events, const ReminderWait& wait = wait_for_tick);

// The loop on its own thread; destroying it stops the loop and waits for the running tick.
class TaskReminderLoop {
public:
    TaskReminderLoop(std::shared_ptr<AppState> state, core::Notifier& notifier, core::EventSink& events);
    TaskReminderLoop(const TaskReminderLoop&) = delete;
    TaskReminderLoop& operator=(const TaskReminderLoop&) = delete;

private:
    std::shared_ptr<AppState> state_;
    std::jthread thread_;
};

}  // namespace cairnote::services
