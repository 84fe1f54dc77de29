/*
 * Ends the process with _exit after calling before_exit_ and the one-time release_. restart first
 * spawns a fresh copy from the executable path read at construction. stdio buffers are flushed by
 * hand because _exit skips that step, along with atexit handlers and static destructors.
 */
#include "platform/gtk/process_control.hpp"

#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <utility>

#include "core/app_error.hpp"
#include "core/logging.hpp"

extern char** environ;

namespace cairnote::platform::gtk {

ProcessExit::ProcessExit(std::vector<std::string> args, std::function<void()> release)
    : args_(std::move(args)), release_(std::move(release)) {
    std::error_code error;
    // /proc/self/exe names the running executable on Linux. If reading it fails, program_ stays
    // empty and restart only exits.
    program_ = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) core::logger("cairnote_lib").warn("the program file is unknown, a restart will fail: {}", error.message());
}

void ProcessExit::exit(int code) {
    if (before_exit_) before_exit_();
    // exchange clears release_ before calling it, so it runs at most once even when exit follows
    // restart.
    if (release_) std::exchange(release_, nullptr)();
    std::fflush(nullptr);
    ::_exit(code);
}

void ProcessExit::restart() {
    if (before_exit_) before_exit_();
    if (release_) std::exchange(release_, nullptr)();
    if (!program_.empty()) {
        std::vector<char*> argv;
        for (auto& arg : args_) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // POSIX_SPAWN_SETSID starts the child in a new session, apart from this process's session
        // and controlling terminal.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        pid_t child = 0;
        // args_ is passed as the whole argv, its first entry becoming argv[0]; the child inherits
        // this process's environment.
        int failed = posix_spawn(&child, program_.c_str(), nullptr, &attributes, argv.data(), environ);
        posix_spawnattr_destroy(&attributes);
        if (failed) core::logger("cairnote_lib").error("restart failed: {}", cairnote::os_error_text(failed));
    }
    // Reached whether or not the spawn worked. exit runs before_exit_ again and finds release_
    // already cleared.
    exit(0);
}

}  // namespace cairnote::platform::gtk
