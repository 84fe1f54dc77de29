#pragma once
// Ending and restarting the program. Ending does not wait for running commands or background
// work: SQLite's journal keeps "app.db" whole whatever the moment, and a long import would
// otherwise hold the quit up for as long as it runs.

#include <functional>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace cairnote::platform::gtk {

class ProcessExit final : public ProcessControl {
public:
    // `args` is the program's own argument list; `release` gives up what a new instance needs
    // (the single-instance socket) before the process ends or a restart starts the next one.
    ProcessExit(std::vector<std::string> args, std::function<void()> release)
        : args_(std::move(args)), release_(std::move(release)) {}

    [[noreturn]] void exit(int code) override;
    // Starts the program again with the same arguments, then ends this process.
    [[noreturn]] void restart() override;

private:
    std::vector<std::string> args_;
    std::function<void()> release_;
};

}  // namespace cairnote::platform::gtk
