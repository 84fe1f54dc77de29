#pragma once
// Worker threads taking jobs from one queue, and a single command thread that runs jobs strictly
// one at a time in the order they were posted.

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
    // Starts `threads` threads. While every thread is busy, a job posted adds one more, up to
    // `most` (at least `threads`): a job that waits long on the network then never keeps a later
    // job waiting. Threads added stay until the pool ends.
    explicit WorkerPool(std::size_t threads, std::size_t most = 0);
    ~WorkerPool();  // finishes the queued jobs, then joins
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // A job posted while the pool ends (by a job still running, or a reply on its way) starts no
    // thread: a thread that has not ended yet runs it, or, once they all have, the posting thread.
    void post(std::function<void()> job);
    // Waits until every job posted so far has run, at most `limit`; true when they all have.
    bool wait_idle(std::chrono::milliseconds limit);
    // No job queued or running.
    bool idle() const;
    std::size_t thread_count() const;

private:
    void run();

    const std::size_t most_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    std::size_t running_ = 0;
    std::size_t alive_ = 0;  // threads that have not left their loop
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// The thread of the synchronous commands: one job at a time, in arrival order.
class SerialQueue : public WorkerPool {
public:
    SerialQueue() : WorkerPool(1) {}
};

}  // namespace cairnote::core
