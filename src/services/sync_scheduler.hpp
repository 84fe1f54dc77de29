#pragma once
// The automatic push: a background loop that pushes the library to the WebDAV folder every
// "sync.auto_interval_min" minutes while "sync.auto_enabled" is "true", and the one push it shares
// with the tray's "sync-now". Every push reads the connection settings and the stored password
// afresh and ends with an event carrying its outcome. The loop re-reads its settings whenever the
// reload signal of the shared state fires (the interface sends it after saving them), and the
// countdown starts over each time.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "core/app_state.hpp"
#include "core/events.hpp"
#include "core/worker_pool.hpp"
#include "model/records.hpp"

namespace cairnote::services {

inline constexpr std::string_view kSyncSchedulerLogTarget = "cairnote_lib::services::sync_scheduler";
inline constexpr std::string_view kAutoTriggeredEvent = "sync:auto-triggered";
inline constexpr std::string_view kManualPushResultEvent = "sync:manual-push-result";
inline constexpr std::string_view kSchedulerTrigger = "scheduler";
inline constexpr std::string_view kTrayTrigger = "tray";

inline constexpr std::uint64_t kDefaultSyncIntervalMinutes = 30;
inline constexpr std::uint64_t kMinimumSyncIntervalMinutes = 5;

struct SyncScheduleSettings {
    bool enabled = false;
    std::uint64_t interval_minutes = kDefaultSyncIntervalMinutes;  // as read, before the minimum
};

// "+7" and "7" are 7; blanks, signs other than a leading "+", and values beyond 64 bits are not
// numbers.
std::optional<std::uint64_t> parse_sync_interval(std::string_view text);
// A setting that cannot be read counts as missing: off, 30 minutes.
SyncScheduleSettings read_sync_schedule_settings(AppState& state);
// The countdown for an interval: at least five minutes, and never so long that it overflows.
std::chrono::milliseconds sync_countdown(std::uint64_t interval_minutes, std::chrono::milliseconds minute);

// The event payload of a push: keys in ascending byte order, those of the statistics too.
core::EventPayload sync_push_outcome(const Result<model::SyncStats>& outcome);

// One push with the stored settings and password, the full scope; logged, recorded in the history
// (when a row can be opened) and reported as "sync:manual-push-result" for the tray, else as
// "sync:auto-triggered".
void run_push_once(AppState& state, core::EventSink& events, std::string_view trigger);

// Runs until a stop is requested (and the reload signal fired to wake it). `minute` is sixty
// seconds; tests shorten it.
void run_sync_scheduler_loop(std::stop_token stop, AppState& state, core::EventSink& events,
                             std::chrono::milliseconds minute);

// The loop on its own thread, and the tray's pushes on a worker of their own. Destroying it stops
// the loop (after a push that is running) and waits for the tray pushes already started.
class SyncScheduler {
public:
    SyncScheduler(std::shared_ptr<AppState> state, core::EventSink& events,
                  std::chrono::milliseconds minute = std::chrono::minutes(1));
    ~SyncScheduler();
    SyncScheduler(const SyncScheduler&) = delete;
    SyncScheduler& operator=(const SyncScheduler&) = delete;

    // The tray's "sync-now": starts a push and returns at once.
    void push_now();

private:
    std::shared_ptr<AppState> state_;
    core::EventSink& events_;
    core::WorkerPool tray_pushes_{1};
    std::jthread loop_;
};

}  // namespace cairnote::services
