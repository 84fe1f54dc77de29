#pragma once
// Small synchronisation objects shared by the background loops and the streaming commands.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace cairnote::core {

// One waiter, any number of signallers. A signal given while nobody waits is kept as a permit,
// so the next wait returns at once.
class Notify {
public:
    void notify_one() {
        {
            std::lock_guard lock(mutex_);
            permit_ = true;
        }
        condition_.notify_one();
    }
    // Waits until signalled or the time is up; true when signalled.
    template <typename Rep, typename Period>
    bool wait_for(std::chrono::duration<Rep, Period> timeout) {
        std::unique_lock lock(mutex_);
        bool signalled = condition_.wait_for(lock, timeout, [&] { return permit_; });
        permit_ = false;
        return signalled;
    }
    void wait() {
        std::unique_lock lock(mutex_);
        condition_.wait(lock, [&] { return permit_; });
        permit_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    bool permit_ = false;
};

// The sending and receiving side of a cancellation: set once, read by the work it stops.
class CancelToken {
public:
    void cancel() {
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
        }
        condition_.notify_all();
    }
    bool cancelled() const {
        std::lock_guard lock(mutex_);
        return cancelled_;
    }
    // Sleeps up to `timeout`; true when cancelled meanwhile.
    template <typename Rep, typename Period>
    bool wait_for(std::chrono::duration<Rep, Period> timeout) const {
        std::unique_lock lock(mutex_);
        return condition_.wait_for(lock, timeout, [&] { return cancelled_; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable condition_;
    bool cancelled_ = false;
};

}  // namespace cairnote::core
