#pragma once
// What the program does with its one window outside the page: bring it forward, hide it on a
// close request, and answer a later launch of the program.

#include <span>
#include <string>

#include "commands/dispatcher.hpp"
#include "platform/window.hpp"

namespace cairnote::app {

// Unminimise, show and focus, in that order; each failure is ignored. Nothing without a window.
void show_main_window(platform::MainWindow* window);

// The window-event hook's answer to a close request: hide the window (a failure is ignored) and
// keep the process, its tray and its background work running. True: the close is cancelled.
bool hide_on_close(platform::MainWindow& window);

// A later launch of the program, in the running instance: brings the window forward, then hands
// the first Markdown path among the arguments to the page as "open-md-file". The working folder
// is not used; the path goes on exactly as the later launch received it.
void on_second_instance(platform::MainWindow* window, commands::EventSink& events, std::span<const std::string> args,
                        const std::string& cwd);

}  // namespace cairnote::app
