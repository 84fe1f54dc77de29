/*
 * Keeps the one window reachable: a close request only hides it, and a later launch brings it
 * forward and passes its first Markdown path to the page as an event.
 */
#include "app/main_window.hpp"

#include "core/logging.hpp"
#include "services/app_setup.hpp"

namespace cairnote::app {

void show_main_window(platform::MainWindow* window) {
    if (!window) return;
    (void)window->unminimize();
    (void)window->show();
    (void)window->focus();
}

bool hide_on_close(platform::MainWindow& window) {
    (void)window.hide();
    return true;
}

void on_second_instance(platform::MainWindow* window, commands::EventSink& events, std::span<const std::string> args,
                        const std::string& /*cwd*/) {
    show_main_window(window);
    auto path = services::find_markdown_argument(args);
    // With no Markdown argument, the later launch only brings the window forward.
    if (!path) return;
    core::logger(services::kAppLogTarget).info("[single-instance] 新实例传入 md: {}", *path);
    events.emit("open-md-file", commands::Value(*path));
}

}  // namespace cairnote::app
