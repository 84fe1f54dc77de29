#pragma once
// System notifications (the task reminders): the platform forms implement the core interface.

#include "core/notifier.hpp"

namespace cairnote::platform {

using Notifier = core::Notifier;

}  // namespace cairnote::platform
