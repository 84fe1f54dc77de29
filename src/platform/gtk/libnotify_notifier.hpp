#pragma once
// Desktop notifications through libnotify, that is the org.freedesktop.Notifications service of
// the session bus. Safe to call from any thread; the first call connects.

#include <string>

#include "platform/notifier.hpp"

namespace cairnote::platform::gtk {

class LibnotifyNotifier final : public Notifier {
public:
    // `app_name` is how the notification server names the sender.
    explicit LibnotifyNotifier(std::string app_name);

    // Shows a notification with this title and plain-text body. Fails with the bus's message when
    // no notification server answers.
    Unit notify(const std::string& title, const std::string& body) override;

private:
    // One attempt, with libnotify's lock held.
    Unit show(const std::string& summary, const std::string& body);

    std::string app_name_;
};

}  // namespace cairnote::platform::gtk
