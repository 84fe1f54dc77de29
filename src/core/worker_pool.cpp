#include "core/worker_pool.hpp"

#include <algorithm>

namespace cairnote::core {

WorkerPool::WorkerPool(std::size_t threads, std::size_t most) : most_(std::max(threads, most)) {
    std::lock_guard lock(mutex_);
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        ++alive_;
        threads_.emplace_back([this] { run(); });
    }
}

WorkerPool::~WorkerPool() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        threads.swap(threads_);
    }
    wake_.notify_all();
    for (auto& thread : threads) thread.join();
}

void WorkerPool::post(std::function<void()> job) {
    {
        std::unique_lock lock(mutex_);
        if (stopping_ && alive_ == 0) {
            // Nothing is left to run it, and a thread started now would be joined by nobody.
            lock.unlock();
            job();
            return;
        }
        jobs_.push_back(std::move(job));
        // Every thread busy with a job of its own: this one would have to wait for one of them.
        // A pool that ends starts none: its threads leave only once the queue is empty.
        if (!stopping_ && running_ + jobs_.size() > threads_.size() && threads_.size() < most_) {
            ++alive_;
            threads_.emplace_back([this] { run(); });
        }
    }
    wake_.notify_one();
}

bool WorkerPool::wait_idle(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [&] { return jobs_.empty() && running_ == 0; });
}

bool WorkerPool::idle() const {
    std::lock_guard lock(mutex_);
    return jobs_.empty() && running_ == 0;
}

std::size_t WorkerPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

void WorkerPool::run() {
    while (true) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) {
                --alive_;
                return;
            }
            job = std::move(jobs_.front());
            jobs_.pop_front();
            ++running_;
        }
        job();
        // The job's captures (a reply channel, its arguments) go before it counts as done.
        job = nullptr;
        {
            std::lock_guard lock(mutex_);
            --running_;
        }
        idle_.notify_all();
    }
}

}  // namespace cairnote::core
