/*
 * Moves work onto GLib's default main context. post appends jobs under a mutex and keeps at most
 * one idle drain scheduled. drain takes the whole queue and runs it outside the lock. run_after
 * wraps a one-shot timeout, and run_main_loop_until runs nested iterations of the main loop.
 */
#include "platform/gtk/main_loop.hpp"

#include <glib.h>

namespace cairnote::platform::gtk {

void MainLoopQueue::post(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    // Jobs posted before the pending idle source fires join its batch instead of adding another
    // source.
    if (!scheduled_) {
        scheduled_ = true;
        g_idle_add_full(G_PRIORITY_DEFAULT, &MainLoopQueue::drain, this, nullptr);
    }
}

int MainLoopQueue::drain(void* self) {
    auto* queue = static_cast<MainLoopQueue*>(self);
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(queue->mutex_);
        // Swapping out under the lock lets the jobs run without holding it, so a job may call post
        // again without deadlocking.
        batch.swap(queue->jobs_);
        queue->scheduled_ = false;
    }
    // Jobs posted while this batch runs schedule the next drain, after this one.
    for (auto& job : batch) job();
    return G_SOURCE_REMOVE;
}

void run_after(std::chrono::milliseconds delay, std::function<void()> job) {
    auto* pending = new std::function<void()>(std::move(job));
    // Returning G_SOURCE_REMOVE makes the callback run once; the destroy notify then frees the
    // heap copy of the job.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        pending, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void run_main_loop_until(const std::function<bool()>& done) {
    while (!done()) g_main_context_iteration(nullptr, TRUE);
}

}  // namespace cairnote::platform::gtk
