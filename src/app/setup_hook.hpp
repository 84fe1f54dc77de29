#pragma once
// The setup hook: runs once on the main thread when the window exists and before any command of
// the page is answered. In order: the data folder, "app.db" at the current schema, the storage
// folders, the shared state with the Markdown path of the launch, the tray, the start-minimised
// rule, and the background work. Any failing step ends the start with its error.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/tray.hpp"
#include "commands/dispatcher.hpp"
#include "core/app_state.hpp"
#include "platform/event_bridge.hpp"

namespace cairnote::app {

inline constexpr std::string_view kStartMinimizedSetting = "start_minimized";

// Builds the tray icon and its menu around the controller, with the initial check marks;
// fails with kMissingIconText when the application has no icon.
using TrayIconFactory =
    std::function<Result<std::unique_ptr<TrayCheckItems>>(TrayController& controller, bool autostart_on)>;

struct SetupParts {
    std::function<Result<std::filesystem::path>()> resolve_data_dir;
    std::vector<std::string> args;  // the process's own arguments, program path first
    platform::MainWindow* window;   // none: the start-minimised rule is skipped
    platform::LaunchAtLogin& launch_at_login;
    platform::ProcessControl& process;
    platform::EventBridge& page_events;
    commands::EventSink& events;
    TrayIconFactory build_tray_icon;
    std::function<void()> push_now;  // the tray's "sync-now"
    // How the tray's quit reaches a page holding unsaved edits (see TrayParts); empty: as an event.
    std::function<void(std::function<void(bool taken)>)> hand_quit_to_page;
    std::function<void(std::chrono::milliseconds, std::function<void()>)> after;
    platform::StandingQuestion* quit_question = nullptr;
    // Starts the background work on the finished state and returns at once.
    std::function<void(std::shared_ptr<AppState>)> start_background_tasks;
};

struct RunningApp {
    std::shared_ptr<AppState> state;
    std::unique_ptr<TrayController> tray;
    std::unique_ptr<TrayCheckItems> tray_icon;
};

Result<RunningApp> setup_app(SetupParts& parts);

// The rule alone: "--start-minimized" among the arguments (exactly so) and the setting "1".
bool start_minimized_applies(AppState& state, std::span<const std::string> args);

// The text a failed setup ends the start with.
std::string setup_failure_message(const AppError& error);

}  // namespace cairnote::app
