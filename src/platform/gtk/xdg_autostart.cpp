/*
 * Manages a login-start entry as a desktop-entry file in the user's autostart folder. enable
 * writes the whole file with an Exec line built from the program path, disable deletes the file,
 * and is_enabled reads it back. Every method finds the file through entry_path, so if the user
 * config folder cannot be found, each call fails.
 */
#include "platform/gtk/xdg_autostart.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/paths.hpp"

namespace cairnote::platform::gtk {

namespace {

// The entry is read line by line, so a newline or other control byte in the path would break the
// Exec line; bytes from 0x20 up, except 0x7f, pass.
bool has_control_character(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
    return false;
}

}  // namespace

Result<std::filesystem::path> XdgAutostart::entry_path() {
    auto config = TRY(core::user_config_home());
    return config / "autostart" / (std::string(core::kAppIdentifier) + ".desktop");
}

Result<std::string> autostart_exec_line(const std::filesystem::path& program) {
    const std::string& text = program.native();
    if (text.empty() || text.front() != '/' || has_control_character(text))
        return fail(AppError::invalid_input(fmt::format("cannot start {} from an autostart entry", core::path_text(program))));
    // Inside the quotes, ", `, $ and \ are escaped; the value's own escaping then doubles every
    // backslash; "%" would start a field code.
    std::string quoted;
    for (char c : text) {
        // For /opt/a$b/x the value becomes "/opt/a\\$b/x". A single backslash turns into four, and
        // /opt/50%/x gives /opt/50%%/x.
        if (c == '\\') quoted += "\\\\\\\\";
        else if (c == '"' || c == '`' || c == '$') quoted += "\\\\" + std::string(1, c);
        else if (c == '%') quoted += "%%";
        else quoted += c;
    }
    return fmt::format("\"{}\" {}", quoted, kStartMinimizedArgument);
}

Unit XdgAutostart::enable() {
    auto path = TRY(entry_path());
    auto exec = TRY(autostart_exec_line(program_));
    std::string entry = fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Version=1.0\n"
        "Name=Cairnote\n"
        "Exec={}\n"
        "Terminal=false\n"
        "StartupNotify=false\n"
        "X-GNOME-Autostart-enabled=true\n",
        exec);
    // Replacing the whole file also drops any line a desktop added to the entry, such as
    // Hidden=true.
    TRY(core::create_dir_all(path.parent_path()));
    return core::write_file_atomically(path, entry);
}

Unit XdgAutostart::disable() {
    auto path = TRY(entry_path());
    std::error_code error;
    // With an error_code, removing a file that does not exist is not an error, so disabling twice
    // succeeds.
    std::filesystem::remove(path, error);
    if (error) return fail(AppError::io(error));
    return {};
}

Result<bool> XdgAutostart::is_enabled() {
    auto path = TRY(entry_path());
    std::error_code error;
    // Any error while checking the file, including a missing file, counts as off rather than as a
    // failure.
    if (!std::filesystem::is_regular_file(path, error)) return false;
    auto text = TRY(core::read_file_bytes(path));
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Lines are compared whole, so only these exact texts turn the entry off.
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
    }
    return true;
}

}  // namespace cairnote::platform::gtk
