/*
 * Runs the start-up steps in a fixed order: the data folder, the shared state, the tray with its
 * page listeners and icon, the start-minimised rule, then the background work. TRY ends setup at
 * the first failing step, and the state, controller and icon come back together in RunningApp for
 * the caller to hold.
 */
#include "app/setup_hook.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "services/app_setup.hpp"
#include "services/settings.hpp"

namespace cairnote::app {

namespace {

spdlog::logger& log() { return core::logger(services::kAppLogTarget); }

Result<std::pair<std::unique_ptr<TrayController>, std::unique_ptr<TrayCheckItems>>> build_tray(SetupParts& parts) {
    auto controller = std::make_unique<TrayController>(TrayParts{
        .window = parts.window,
        .launch_at_login = parts.launch_at_login,
        .process = parts.process,
        .events = parts.events,
        .push_now = parts.push_now,
        .hand_quit_to_page = parts.hand_quit_to_page,
        .after = parts.after,
        .quit_question = parts.quit_question,
    });
    // Read before the icon is built, so the autostart check item is created with its current mark.
    bool autostart_on = controller->autostart_initially_on();
    // The listeners hold the controller by raw pointer, so the controller kept in RunningApp must
    // outlive any event they receive.
    parts.page_events.listen(std::string(kUiAlwaysOnTopEvent),
                             [tray = controller.get()](const core::Json& payload) {
                                 tray->on_ui_always_on_top_changed(payload);
                             });
    parts.page_events.listen(std::string(kUiUnsavedEditsEvent),
                             [tray = controller.get()](const core::Json& payload) {
                                 tray->on_ui_unsaved_edits_changed(payload);
                             });
    auto icon = TRY(parts.build_tray_icon(*controller, autostart_on));
    // Gives the controller the menu's check marks, while the icon itself stays owned by the
    // returned pair.
    controller->attach(*icon);
    log().info("系统托盘初始化完成");
    return std::pair{std::move(controller), std::move(icon)};
}

}  // namespace

bool start_minimized_applies(AppState& state, std::span<const std::string> args) {
    if (std::ranges::find(args, std::string(platform::kStartMinimizedArgument)) == args.end()) return false;
    auto setting = services::get_config_value(state, kStartMinimizedSetting);
    // The read is nested, so a failed read, a missing value or anything but exactly "1" leaves the
    // window shown.
    return setting && *setting && **setting == "1";
}

Result<RunningApp> setup_app(SetupParts& parts) {
    auto data_dir = TRY(parts.resolve_data_dir());
    auto state = TRY(services::prepare_app_state(data_dir, parts.args));
    auto [tray, tray_icon] = TRY(build_tray(parts));

    if (parts.window && start_minimized_applies(*state, parts.args)) {
        (void)parts.window->hide();
        log().info("[autostart] 启动最小化已启用，主窗口已隐藏到托盘");
    }

    // The sync scheduler, then the reminder loop.
    if (parts.start_background_tasks) parts.start_background_tasks(state);
    return RunningApp{std::move(state), std::move(tray), std::move(tray_icon)};
}

std::string setup_failure_message(const AppError& error) {
    return fmt::format("Failed to setup app: error encountered during setup hook: {}", error.display());
}

}  // namespace cairnote::app
