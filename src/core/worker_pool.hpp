#pragma once
// A fixed set of worker threads taking jobs from one queue, and a single command thread that
// runs jobs strictly one at a time in the order they were posted.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace cairnote::core {

class WorkerPool {
public:
    explicit WorkerPool(std::size_t threads);
    ~WorkerPool();  // finishes the queued jobs, then joins
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void post(std::function<void()> job);
    // Waits until every job posted so far has run, at most `limit`; true when they all have.
    bool wait_idle(std::chrono::milliseconds limit);

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    std::size_t running_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// The thread of the synchronous commands: one job at a time, in arrival order.
class SerialQueue : public WorkerPool {
public:
    SerialQueue() : WorkerPool(1) {}
};

}  // namespace cairnote::core
