#pragma once
// The desktop program's way in: the built-in context, one instance per user, logging, the window
// with the page, the setup hook, then the GTK main loop until the tray's quit ends the process.

#include <functional>

namespace cairnote::app {

// Observation points for the start-up benchmark; the program itself sets none.
struct RunHooks {
    // Called on the main thread once the page has received its first answer.
    std::function<void()> on_first_reply;
};

// The process's exit status: 0 when a later launch was handed to the running instance; in normal
// use the process ends through the tray (or a restart) and this does not return.
int run(int argc, char** argv, const RunHooks& hooks = {});

}  // namespace cairnote::app
