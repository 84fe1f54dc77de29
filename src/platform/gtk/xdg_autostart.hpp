#pragma once
// Launch at login as an XDG autostart entry: $XDG_CONFIG_HOME/autostart/com.velmora.qv.desktop
// (~/.config/autostart/... by default) that starts the program with "--start-minimized".

#include <filesystem>
#include <string>

#include "platform/launch_at_login.hpp"

namespace cairnote::platform::gtk {

class XdgAutostart final : public LaunchAtLogin {
public:
    // `program` is the absolute path the entry starts.
    explicit XdgAutostart(std::filesystem::path program) : program_(std::move(program)) {}

    // Where the entry lives for the current environment.
    static Result<std::filesystem::path> entry_path();

    Unit enable() override;
    Unit disable() override;
    // On when the entry exists and the desktop has not been told to skip it.
    Result<bool> is_enabled() override;

private:
    std::filesystem::path program_;
};

// The Exec value of an entry: the program quoted by the desktop-entry rules, then the argument.
Result<std::string> autostart_exec_line(const std::filesystem::path& program);

}  // namespace cairnote::platform::gtk
