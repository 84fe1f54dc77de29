#pragma once
// Ending or restarting the running program, for the tray's quit item and the page after an update.

namespace cairnote::platform {

class ProcessControl {
public:
    virtual ~ProcessControl() = default;
    // The real forms do not return.
    virtual void exit(int code) = 0;
    virtual void restart() = 0;
};

}  // namespace cairnote::platform
