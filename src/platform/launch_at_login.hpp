#pragma once
// Launch at login: an entry that starts the program with "--start-minimized" when the user logs in.

#include <string_view>

#include "core/result.hpp"

namespace cairnote::platform {

inline constexpr std::string_view kStartMinimizedArgument = "--start-minimized";

class LaunchAtLogin {
public:
    virtual ~LaunchAtLogin() = default;
    virtual Unit enable() = 0;
    virtual Unit disable() = 0;
    virtual Result<bool> is_enabled() = 0;
};

}  // namespace cairnote::platform
