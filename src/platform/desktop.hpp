#pragma once
// The platform parts the page's platform commands and the backend reach, handed around as one.
// The desktop program fills it with the GTK forms; tests and the test server with the fakes.

#include "platform/dialogs.hpp"
#include "platform/event_bridge.hpp"
#include "platform/launch_at_login.hpp"
#include "platform/notifier.hpp"
#include "platform/opener.hpp"
#include "platform/process.hpp"
#include "platform/store.hpp"
#include "platform/window.hpp"

namespace cairnote::platform {

struct Desktop {
    MainWindow& window;
    Dialogs& dialogs;
    Opener& opener;
    LaunchAtLogin& launch_at_login;
    ProcessControl& process;
    Notifier& notifier;
    KeyValueStores& stores;
    EventBridge& events;
};

}  // namespace cairnote::platform
