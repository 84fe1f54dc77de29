/*
 * Fans each emitted event out to per-stream queues, each with its own mutex and condition
 * variable. The streaming thread calls next() to take a chunk and sent() once it is written, which
 * lets wait_sent() tell when everything pushed so far has gone out. The stream's mutex guards the
 * subscriber list and the closed flag. It is taken before a subscriber's lock, never after.
 */
#include "testserver/event_stream.hpp"

#include <algorithm>

namespace cairnote::testserver {

std::optional<std::string> EventStream::Subscriber::next(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return !chunks_.empty() || ended_; });
    // After end(), queued chunks are still handed out. None is returned only when the queue is
    // empty, whether on time-out or after the end.
    if (chunks_.empty()) return std::nullopt;
    std::string chunk = std::move(chunks_.front());
    chunks_.pop_front();
    // Marks a chunk as taken but not yet written, so wait_sent keeps waiting even though the queue
    // is already empty.
    sending_ = true;
    return chunk;
}

void EventStream::Subscriber::sent() {
    {
        std::lock_guard lock(mutex_);
        sending_ = false;
    }
    changed_.notify_all();
}

void EventStream::Subscriber::wait_sent(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    // Returns at the deadline whether or not the condition held. An ended stream counts as fully
    // written.
    changed_.wait_until(lock, deadline, [&] { return ended_ || (chunks_.empty() && !sending_); });
}

bool EventStream::Subscriber::ended() const {
    std::lock_guard lock(mutex_);
    // The stream counts as ended only once its queue is drained, so chunks pushed before close()
    // are still delivered.
    return ended_ && chunks_.empty();
}

void EventStream::Subscriber::push(std::string chunk) {
    {
        std::lock_guard lock(mutex_);
        chunks_.push_back(std::move(chunk));
    }
    changed_.notify_all();
}

void EventStream::Subscriber::end() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
    }
    changed_.notify_all();
}

void EventStream::emit(std::string_view name, const commands::Value& payload) {
    commands::Value event = commands::Value::object();
    event["name"] = name;
    event["payload"] = payload;
    // dump() escapes line breaks, so the event stays on its one "data:" line.
    std::string chunk =
        "data: " + event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n\n";
    // Held while pushing to every stream, so all streams see one order.
    std::lock_guard lock(mutex_);
    for (const auto& subscriber : subscribers_) subscriber->push(chunk);
}

std::shared_ptr<EventStream::Subscriber> EventStream::subscribe() {
    auto subscriber = std::make_shared<Subscriber>();
    // The comment is queued before registration, so it is the first chunk and every later event
    // follows it.
    subscriber->push(": connected\n\n");
    std::lock_guard lock(mutex_);
    // After close(), a new stream is ended at once: its reader gets the comment, then sees
    // ended().
    if (closed_) subscriber->end();
    else subscribers_.push_back(subscriber);
    return subscriber;
}

void EventStream::unsubscribe(const std::shared_ptr<Subscriber>& subscriber) {
    std::lock_guard lock(mutex_);
    std::erase(subscribers_, subscriber);
}

void EventStream::wait_sent(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<std::shared_ptr<Subscriber>> open;
    {
        std::lock_guard lock(mutex_);
        // The list is copied so the waits run without the stream's mutex; holding it would block
        // emit and subscribe. All waits share one deadline, so the whole call stays within
        // `limit`.
        open = subscribers_;
    }
    for (const auto& subscriber : open) subscriber->wait_sent(deadline);
}

void EventStream::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (const auto& subscriber : subscribers_) subscriber->end();
    // Cleared after ending, so later emits reach no one while the ended streams drain their
    // queues.
    subscribers_.clear();
}

}  // namespace cairnote::testserver
