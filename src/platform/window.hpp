#pragma once
// The application's one window, labelled "main". Every call is a request to the window system;
// a failure comes back as an error the caller may ignore (most callers do).

#include <string_view>

#include "core/result.hpp"

namespace cairnote::platform {

inline constexpr std::string_view kMainWindowLabel = "main";

class MainWindow {
public:
    virtual ~MainWindow() = default;

    virtual Unit show() = 0;
    virtual Unit hide() = 0;
    virtual Unit unminimize() = 0;
    virtual Unit minimize() = 0;
    virtual Unit focus() = 0;
    virtual Unit toggle_maximize() = 0;
    // Raises a close request, as the window's own close button would; the window-event hook
    // answers it (this program hides the window and keeps running).
    virtual Unit close() = 0;
    virtual Unit set_always_on_top(bool on_top) = 0;
    // Moves the window with the pointer from the current press on: the page draws its own
    // title bar because the window has no system decorations.
    virtual Unit start_dragging() = 0;

    virtual Result<bool> is_visible() = 0;
    virtual Result<bool> is_minimized() = 0;
    virtual Result<bool> is_maximized() = 0;
    virtual Result<bool> is_focused() = 0;
    virtual Result<bool> is_always_on_top() = 0;
};

}  // namespace cairnote::platform
