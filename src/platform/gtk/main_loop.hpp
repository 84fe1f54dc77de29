#pragma once
// The one way back to the GTK main thread. Replies and events from the command thread and the
// workers are posted here and run in the order they were posted, so a command's events always
// reach the page before its reply.

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>

namespace cairnote::platform::gtk {

class MainLoopQueue {
public:
    // Any thread. The job runs on the thread of GLib's default main context.
    void post(std::function<void()> job);

private:
    static int drain(void* self);

    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    bool scheduled_ = false;
};

// Main thread: runs `job` there once `delay` has passed.
void run_after(std::chrono::milliseconds delay, std::function<void()> job);

// Main thread: runs the main loop (inside whatever called this) until `done` says so; `done` is
// asked again after each event the loop has handled.
void run_main_loop_until(const std::function<bool()>& done);

}  // namespace cairnote::platform::gtk
