#pragma once
// Ending and restarting the program. Before it ends, the program lets the synchronous commands
// the page has already sent finish (a save in the queue is the user's work), until they have or
// the user chooses not to wait (app/quit_wait.hpp). Background work is not waited for: SQLite's
// journal keeps "app.db" whole whatever the moment.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace cairnote::platform::gtk {

class ProcessExit final : public ProcessControl {
public:
    // `args` is the program's own argument list; `release` gives up what a new instance needs
    // (the single-instance socket) before the process ends or a restart starts the next one.
    // The program file is found now, at start: an update may swap the install folder before a
    // restart, and the restart must start the program now at that place, not the one replaced.
    ProcessExit(std::vector<std::string> args, std::function<void()> release);

    // Runs before the process ends or restarts (the program finishes its queued commands), on
    // every call of exit or restart: an exit asked for while the first one still waits (the main
    // loop runs meanwhile) waits for the same end instead of cutting it short.
    void set_before_exit(std::function<void()> before_exit) { before_exit_ = std::move(before_exit); }

    [[noreturn]] void exit(int code) override;
    // Starts the program again with the same arguments, then ends this process.
    [[noreturn]] void restart() override;

private:
    std::vector<std::string> args_;
    std::filesystem::path program_;
    std::function<void()> release_;
    std::function<void()> before_exit_;
};

}  // namespace cairnote::platform::gtk
