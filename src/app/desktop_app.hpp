#pragma once
// The desktop program's way in: the built-in context, one instance per user, logging, the window
// with the page, the setup hook, then the GTK main loop until the tray's quit ends the process.

#include <functional>
#include <string_view>

namespace cairnote::app {

// The launch argument that lets a WebDriver session drive the program (WebKitWebDriver starts it
// with the arguments its capabilities name). Only this argument switches automation on; without
// it the web view refuses every session. An automated program never hands its launch to a
// running instance: it needs its own window, so it ends with an error instead.
inline constexpr std::string_view kAutomationArgument = "--automation";

// Observation points for the start-up benchmark; the program itself sets none.
struct RunHooks {
    // Called on the main thread once the page has received its first answer.
    std::function<void()> on_first_reply;
};

// The process's exit status: 0 when a later launch was handed to the running instance; in normal
// use the process ends through the tray (or a restart) and this does not return.
int run(int argc, char** argv, const RunHooks& hooks = {});

}  // namespace cairnote::app
