#pragma once
// A system notification (the task reminders). The desktop shows it through its notification
// server, tests record it; the reminder loop sees only this interface.

#include <string>

#include "core/result.hpp"

namespace cairnote::core {

class Notifier {
public:
    virtual ~Notifier() = default;
    virtual Unit notify(const std::string& title, const std::string& body) = 0;
};

}  // namespace cairnote::core
