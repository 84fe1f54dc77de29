#pragma once
// System notifications (the task reminders).

#include <string>

#include "core/result.hpp"

namespace cairnote::platform {

class Notifier {
public:
    virtual ~Notifier() = default;
    virtual Unit notify(const std::string& title, const std::string& body) = 0;
};

}  // namespace cairnote::platform
