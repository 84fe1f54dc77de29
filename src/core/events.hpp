#pragma once
// Where the backend's events go: the desktop window, the test server's event stream, a recorder
// in tests. Defined here, below the services, so that a background part (the reminder loop, the
// sync scheduler) can announce something without knowing the layers that deliver it.

#include <string_view>

#include <nlohmann/json.hpp>

namespace cairnote::core {

// An event's payload: keys stay in the order they were written.
using EventPayload = nlohmann::ordered_json;

class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view name, const EventPayload& payload) = 0;
};

}  // namespace cairnote::core
