#pragma once
// The end of the program. A quit puts the window and the tray away at once, then lets every
// synchronous command already sent run to its end, in order, however long that takes: a save the
// page sent is never dropped. Such a command can hang on a file that never answers (a network
// folder that stopped answering, a stalled USB disk). Once the wait has lasted kAskAfter the user
// is asked, in a window of its own, whether to keep waiting or to quit at once, and told what is
// still unfinished and what quitting now gives up. "继续等待" keeps waiting without asking again;
// a later launch of the program while it waits asks again (it shows nothing else meanwhile).
// "立即退出" ends the process at once: no destructor runs that could wait on the hanging thread,
// and SQLite's write-ahead log keeps "app.db" whole whatever the moment.
//
// The main loop runs all the while (the wait is on a thread of its own), so the question answers,
// the commands' replies reach the page, and a later launch is heard.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "commands/dispatcher.hpp"
#include "core/app_state.hpp"
#include "platform/dialogs.hpp"

namespace cairnote::app {

// What a quit still waits for.
struct UnfinishedWork {
    std::vector<commands::UnfinishedCommand> commands;  // in the order they were sent
    bool sync_run = false;  // a WebDAV push or pull still building or applying a package
};

// The question asked while the quit waits: what is unfinished, in the user's words, and what
// "立即退出" would give up.
platform::MessageDialogOptions unfinished_work_question(const UnfinishedWork& work);

struct QuitWaitParts {
    commands::Dispatcher& dispatcher;
    std::shared_ptr<AppState> state;  // whose sync runs the quit waits for
    platform::StandingQuestion& question;
    // Main thread: takes the window and the tray off the screen.
    std::function<void()> put_away;
    // Any thread: runs a job on the main thread.
    std::function<void(std::function<void()>)> post;
    // Main thread: runs a job there once the time given has passed.
    std::function<void(std::chrono::milliseconds, std::function<void()>)> after;
    // Main thread: runs the main loop until the check says so.
    std::function<void(const std::function<bool()>& done)> run_until;
};

class QuitWait {
public:
    // How long the quit waits before it asks.
    static constexpr std::chrono::seconds kAskAfter{5};
    // How often a wait that goes on says so in the log.
    static constexpr std::chrono::seconds kLogEvery{10};

    explicit QuitWait(QuitWaitParts parts) : parts_(std::move(parts)) {}
    // Lives until the process ends: the waiting thread and the timers reach it to the end.
    QuitWait(const QuitWait&) = delete;
    QuitWait& operator=(const QuitWait&) = delete;

    // Main thread. The first call puts the window away and starts the wait; every call returns
    // once everything sent has ended or the user chose to quit at once, the main loop running
    // meanwhile.
    void wait();
    // True while the program quits: a later launch then only asks the question again (or brings
    // it forward), and the window stays put away.
    bool on_later_launch();

private:
    void ask();
    bool over() const { return ended_ || given_up_; }

    QuitWaitParts parts_;
    bool started_ = false;
    bool ended_ = false;     // main thread: everything sent has ended
    bool given_up_ = false;  // main thread: the user chose to quit at once
    std::atomic<bool> sync_phase_{false};
};

}  // namespace cairnote::app
