#pragma once
// Events from the page to the backend ("ui:always-on-top-changed"). Backend code registers
// listeners by event name; the command channel delivers what the page emits. Events the other
// way go through commands::EventSink.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_read.hpp"

namespace cairnote::platform {

// Names hold only letters, digits, "-", "/", ":" and "_", and are not empty.
bool is_valid_event_name(std::string_view name);

class EventBridge {
public:
    using ListenerId = std::uint64_t;
    // Gets the payload (null when the page sent none) on the thread that delivers the event.
    using Listener = std::function<void(const core::Json& payload)>;

    ListenerId listen(std::string name, Listener listener);
    void unlisten(ListenerId id);
    // Calls every listener of `name`, in the order they were registered. A listener may
    // register or remove listeners while it runs.
    void deliver(std::string_view name, const core::Json& payload);

private:
    struct Entry {
        ListenerId id;
        std::string name;
        std::shared_ptr<Listener> listener;
    };
    std::mutex mutex_;
    std::vector<Entry> entries_;
    ListenerId next_id_ = 1;
};

}  // namespace cairnote::platform
