/*
 * Keeps a mutex-guarded list of named listeners, each behind a shared pointer; listen hands out
 * rising ids, unlisten drops by id, and deliver copies the matches before calling them.
 */
#include "platform/event_bridge.hpp"

#include <algorithm>
#include <memory>

namespace cairnote::platform {

bool is_valid_event_name(std::string_view name) {
    return !name.empty() && std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '/' || c == ':' || c == '_';
    });
}

EventBridge::ListenerId EventBridge::listen(std::string name, Listener listener) {
    std::lock_guard lock(mutex_);
    // Ids start at 1 and are never reused, so unlistening a stale id removes nothing.
    ListenerId id = next_id_++;
    entries_.push_back({id, std::move(name), std::make_shared<Listener>(std::move(listener))});
    return id;
}

void EventBridge::unlisten(ListenerId id) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [id](const Entry& entry) { return entry.id == id; });
}

void EventBridge::deliver(std::string_view name, const core::Json& payload) {
    std::vector<std::shared_ptr<Listener>> listeners;
    {
        std::lock_guard lock(mutex_);
        // The copied shared pointers keep a listener alive if it is unlistened mid-delivery; one
        // removed now still runs this round, one added now waits for the next event.
        for (const auto& entry : entries_)
            if (entry.name == name) listeners.push_back(entry.listener);
    }
    // Called without the lock, so a listener may listen or unlisten.
    for (const auto& listener : listeners) (*listener)(payload);
}

}  // namespace cairnote::platform
