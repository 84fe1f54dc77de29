#pragma once
// The backend's events as server-sent events: every open "/__events" stream receives each event,
// as one "data:" line, in the order the backend emitted them.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "commands/dispatcher.hpp"

namespace cairnote::testserver {

class EventStream final : public commands::EventSink {
public:
    class Subscriber {
    public:
        // The next chunk to send, waiting at most `timeout`; none when the time is up or the
        // stream has ended (see ended()).
        std::optional<std::string> next(std::chrono::milliseconds timeout);
        // The chunk next() gave has been written to the stream.
        void sent();
        bool ended() const;

    private:
        friend class EventStream;
        void push(std::string chunk);
        void end();
        // Waits until every chunk pushed so far has been written, or the stream ended.
        void wait_sent(std::chrono::steady_clock::time_point deadline);

        mutable std::mutex mutex_;
        std::condition_variable changed_;
        std::deque<std::string> chunks_;
        bool ended_ = false;
        bool sending_ = false;
    };

    void emit(std::string_view name, const commands::Value& payload) override;

    // A new stream; its first chunk is a comment, so the client sees the stream open only once
    // it is registered and no later event can be missed.
    std::shared_ptr<Subscriber> subscribe();
    void unsubscribe(const std::shared_ptr<Subscriber>& subscriber);
    // Waits at most `limit` until every event emitted so far has been written to every open
    // stream. A command's answer waits for this, so that the page sees the events a command
    // emitted before its answer, as the program's own window does.
    void wait_sent(std::chrono::milliseconds limit);
    // Ends every stream, for shutdown.
    void close();

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<Subscriber>> subscribers_;
    bool closed_ = false;
};

}  // namespace cairnote::testserver
