/*
 * Runs the timed WebDAV push. SyncScheduler starts run_sync_scheduler_loop on its own thread; each
 * round re-reads the settings, waits on the shared reload signal for the countdown from
 * sync_countdown, and calls run_push_once when that wait runs out. The tray's push uses the same
 * run_push_once on a pool with one worker. Each push reads the URL, user name and password afresh,
 * writes a history row when one can be opened, and emits one event built by sync_push_outcome.
 */
#include "services/sync_scheduler.hpp"

#include <algorithm>
#include <charconv>

#include "core/logging.hpp"
#include "services/settings.hpp"
#include "services/sync_history.hpp"
#include "services/webdav.hpp"
#include "services/webdav_password.hpp"

namespace cairnote::services {

namespace {

// Only the exact text "true" turns the loop on; any other value, or none, leaves it off.
constexpr std::string_view kEnabledSetting = "sync.auto_enabled";
constexpr std::string_view kIntervalSetting = "sync.auto_interval_min";
// A push starts only when both this and the user name are non-empty.
constexpr std::string_view kUrlSetting = "sync.webdav_url";
constexpr std::string_view kUsernameSetting = "sync.webdav_username";
constexpr std::string_view kNotConfiguredText = "WebDAV URL 或用户名未配置";
constexpr std::string_view kNoStoredPasswordText = "未保存 WebDAV 密码";
// About 190 years: a longer interval waits as long as this, which no process outlives.
constexpr std::uint64_t kLongestIntervalMinutes = 100'000'000;

spdlog::logger& log() { return core::logger(kSyncSchedulerLogTarget); }

// A lookup that fails and a key that is absent both give nullopt, so callers treat them alike.
std::optional<std::string> setting(AppState& state, std::string_view key) {
    auto value = get_config_value(state, key);
    if (!value) return std::nullopt;
    return std::move(*value);
}

}  // namespace

std::optional<std::uint64_t> parse_sync_interval(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    // After one leading "+" is dropped, only digits may remain. "+" alone, "", "-5", " 7" and
    // "++7" are refused; "007" passes as 7.
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A digit string above 2^64-1 makes from_chars report an out-of-range error, so it is refused
    // rather than wrapped.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

SyncScheduleSettings read_sync_schedule_settings(AppState& state) {
    SyncScheduleSettings settings;
    // An empty optional never equals "true", so a missing setting means off.
    settings.enabled = setting(state, kEnabledSetting) == "true";
    if (auto interval = setting(state, kIntervalSetting)) {
        // An unparseable interval keeps the default of 30. A parsed 0 is kept as read and raised
        // only in sync_countdown.
        if (auto minutes = parse_sync_interval(*interval)) settings.interval_minutes = *minutes;
    }
    return settings;
}

std::chrono::milliseconds sync_countdown(std::uint64_t interval_minutes, std::chrono::milliseconds minute) {
    // With a real 60 000 ms minute, interval 0 or 2 becomes 5 (300 000 ms) and 30 gives 1 800 000
    // ms. Anything above 100 000 000 is cut there, so the product is at most 6·10^12 ms and stays
    // well inside int64.
    auto minutes = std::clamp(interval_minutes, kMinimumSyncIntervalMinutes, kLongestIntervalMinutes);
    return minute * static_cast<std::int64_t>(minutes);
}

core::EventPayload sync_push_outcome(const Result<model::SyncStats>& outcome) {
    core::EventPayload payload = core::EventPayload::object();
    // A failure payload carries only "error" and "success": false, with no "stats" key.
    if (!outcome) {
        payload["error"] = outcome.error().display();
        payload["success"] = false;
        return payload;
    }
    const auto& s = *outcome;
    payload["stats"] = core::EventPayload{
        {"assetsSize", s.assetsSize}, {"foldersCount", s.foldersCount}, {"imagesCount", s.imagesCount},
        {"notesCount", s.notesCount}, {"pdfsCount", s.pdfsCount},       {"sourcesCount", s.sourcesCount},
        {"tagsCount", s.tagsCount},
    };
    payload["success"] = true;
    return payload;
}

void run_push_once(AppState& state, core::EventSink& events, std::string_view trigger) {
    // Every trigger other than the tray's, the scheduler's included, reports under the
    // auto-triggered event.
    const std::string_view event = trigger == kTrayTrigger ? kManualPushResultEvent : kAutoTriggeredEvent;
    auto report = [&](const Result<model::SyncStats>& outcome) { events.emit(event, sync_push_outcome(outcome)); };

    // A missing setting becomes "", so missing and empty go down one path.
    auto url = setting(state, kUrlSetting).value_or("");
    auto username = setting(state, kUsernameSetting).value_or("");
    if (url.empty() || username.empty()) {
        log().warn("[sync-scheduler/{}] {}, 跳过", trigger, kNotConfiguredText);
        report(fail(AppError::custom(std::string(kNotConfiguredText))));
        return;
    }
    // An error means the password store could not be read, while an empty optional (checked next)
    // means nothing is stored for this user; the two are reported with different texts.
    auto password = load_webdav_password(state, username);
    if (!password) {
        log().error("[sync-scheduler/{}] 读取密码失败: {}", trigger, password.error().display());
        report(fail(password.error()));
        return;
    }
    if (!*password) {
        log().warn("[sync-scheduler/{}] {}, 跳过", trigger, kNoStoredPasswordText);
        report(fail(AppError::custom(std::string(kNoStoredPasswordText))));
        return;
    }

    // A push goes on without a history row when none can be opened.
    auto run = begin_sync_history(state, "push");
    // A timed or tray push always carries every part of the library.
    const model::SyncScope everything{.notes = true, .images = true, .pdfs = true, .sources = true, .settings = true};
    auto pushed = webdav_push(state, url, username, **password, everything);
    if (pushed) {
        log().info("[sync-scheduler/{}] 推送成功 (notes={}, assets_size={})", trigger, pushed->stats.notesCount,
                   pushed->stats.assetsSize);
        // The history write's own result is discarded, so it cannot change the outcome reported. A
        // failed push records its error text and "{}" as statistics.
        if (run) (void)finish_sync_history(state, run->id, true, std::nullopt, sync_stats_text(pushed->stats));
        report(pushed->stats);
    } else {
        log().error("[sync-scheduler/{}] 推送失败: {}", trigger, pushed.error().display());
        if (run) (void)finish_sync_history(state, run->id, false, pushed.error().display(), "{}");
        report(fail(pushed.error()));
    }
}

void run_sync_scheduler_loop(std::stop_token stop, AppState& state, core::EventSink& events,
                             std::chrono::milliseconds minute) {
    log().info("[sync-scheduler] 启动");
    // One signal serves both saved settings and the destructor's wake-up.
    core::Notify& reload = *state.sync_reload;
    while (!stop.stop_requested()) {
        auto settings = read_sync_schedule_settings(state);
        if (!settings.enabled) {
            log().debug("[sync-scheduler] 未启用，等待配置变更…");
            // While off there is no timeout. Only the signal wakes the loop, which then reads the
            // settings again or ends on a stop.
            reload.wait();
            continue;
        }
        log().info("[sync-scheduler] 已启用，间隔 {} 分钟，下次触发倒计时中", settings.interval_minutes);
        // True means the signal fired before the countdown ended; false means the whole interval
        // passed.
        bool reloaded = reload.wait_for(sync_countdown(settings.interval_minutes, minute));
        // Checked before anything else, so the destructor's wake-up never starts a push.
        if (stop.stop_requested()) break;
        if (reloaded) {
            log().info("[sync-scheduler] 收到重载信号");
            // A reload starts the countdown over with fresh settings instead of pushing.
            continue;
        }
        // The push runs on this thread, so the next countdown starts only after it returns, and a
        // stop waits for it.
        run_push_once(state, events, kSchedulerTrigger);
    }
}

SyncScheduler::SyncScheduler(std::shared_ptr<AppState> state, core::EventSink& events,
                             std::chrono::milliseconds minute)
    : state_(std::move(state)), events_(events) {
    // The thread is started in the body, after state_ and events_ are set, because the loop uses
    // both at once.
    loop_ = std::jthread([this, minute](std::stop_token stop) {
        run_sync_scheduler_loop(stop, *state_, events_, minute);
    });
}

SyncScheduler::~SyncScheduler() {
    loop_.request_stop();
    // request_stop alone does not wake a thread blocked in wait or wait_for, so the reload signal
    // is fired too.
    state_->sync_reload->notify_one();
    if (loop_.joinable()) loop_.join();
}

void SyncScheduler::push_now() {
    // The job holds its own copy of the shared_ptr, which keeps the AppState alive while it runs;
    // the event sink is held only by reference.
    tray_pushes_.post([state = state_, &events = events_] { run_push_once(*state, events, kTrayTrigger); });
}

}  // namespace cairnote::services
