#pragma once
// The main window as a GtkWindow without system decorations. The page draws its own title bar: it
// moves the window by asking for a drag right after a press, and the window itself lets a press
// near its edge resize it, since there is no frame to grab. Every call runs on the main thread.

#include <functional>
#include <optional>
#include <string>

#include "platform/window.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _GdkEventButton GdkEventButton;

namespace cairnote::platform::gtk {

struct WindowOptions {
    std::string title;
    int width;
    int height;
    int min_width;
    int min_height;
    bool decorations;
};

class GtkMainWindow final : public MainWindow {
public:
    explicit GtkMainWindow(const WindowOptions& options);
    ~GtkMainWindow() override;
    GtkMainWindow(const GtkMainWindow&) = delete;
    GtkMainWindow& operator=(const GtkMainWindow&) = delete;

    GtkWindow* window() const { return window_; }
    // Puts the page's view into the window; its presses feed start_dragging and edge resizing.
    void set_content(GtkWidget* content);
    // The window-event hook for close requests (the close button of a window manager, or
    // close() below): true cancels the close.
    void on_close_request(std::function<bool()> hook) { close_hook_ = std::move(hook); }

    Unit show() override;
    Unit hide() override;
    Unit unminimize() override;
    Unit minimize() override;
    Unit focus() override;
    Unit toggle_maximize() override;
    Unit close() override;
    Unit set_always_on_top(bool on_top) override;
    Unit start_dragging() override;

    Result<bool> is_visible() override;
    Result<bool> is_minimized() override;
    Result<bool> is_maximized() override;
    Result<bool> is_focused() override;
    Result<bool> is_always_on_top() override;

private:
    struct Press {
        int button;
        int root_x;
        int root_y;
        unsigned int time;
    };

    static int on_delete(GtkWidget*, void*, GtkMainWindow* self);
    static int on_window_state(GtkWidget*, void* event, GtkMainWindow* self);
    static int on_press(GtkWidget*, GdkEventButton* event, GtkMainWindow* self);

    GtkWindow* window_ = nullptr;
    std::function<bool()> close_hook_;
    std::optional<Press> last_press_;
    bool minimized_ = false;
    bool always_on_top_ = false;
};

}  // namespace cairnote::platform::gtk
