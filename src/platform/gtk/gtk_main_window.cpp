/*
 * Wraps a toplevel GtkWindow for the page. The constructor applies the size limits, decorations
 * and centring, and connects the close and state signals, whose handlers consult close_hook_ and
 * keep minimized_ and always_on_top_. set_content installs the page's widget and watches its
 * button presses. Each press is remembered for a later start_dragging, and a primary press within
 * kResizeBorder pixels of an edge starts a resize instead of reaching the page. The remaining
 * methods forward to GTK and report success.
 */
#include "platform/gtk/gtk_main_window.hpp"

#include <gtk/gtk.h>

namespace cairnote::platform::gtk {

namespace {

// How far from the edge a press starts a resize instead of reaching the page.
constexpr int kResizeBorder = 5;

// Coordinates are relative to the window's top-left, and corners win over sides. On an 800×600
// window, (2, 3) is both top and left, so it gives NORTH_WEST. (400, 597) is only bottom, since
// 597 ≥ 595, so it gives SOUTH. (400, 300) is on no edge and gives nullopt.
std::optional<GdkWindowEdge> edge_at(GtkWindow* window, double x, double y) {
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    bool left = x < kResizeBorder, right = x >= width - kResizeBorder;
    bool top = y < kResizeBorder, bottom = y >= height - kResizeBorder;
    if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
    if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
    if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
    if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (top) return GDK_WINDOW_EDGE_NORTH;
    if (bottom) return GDK_WINDOW_EDGE_SOUTH;
    if (left) return GDK_WINDOW_EDGE_WEST;
    if (right) return GDK_WINDOW_EDGE_EAST;
    return std::nullopt;
}

}  // namespace

GtkMainWindow::GtkMainWindow(const WindowOptions& options) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    // Adds a reference this object owns, so window_ stays valid until the destructor's unref even
    // after the window is destroyed.
    g_object_ref_sink(window_);
    gtk_window_set_title(window_, options.title.c_str());
    gtk_window_set_default_size(window_, options.width, options.height);
    GdkGeometry limits{};
    limits.min_width = options.min_width;
    limits.min_height = options.min_height;
    // Only the minimum-size hint is applied; the other fields of limits stay zero and are ignored
    // under GDK_HINT_MIN_SIZE.
    gtk_window_set_geometry_hints(window_, nullptr, &limits, GDK_HINT_MIN_SIZE);
    gtk_window_set_decorated(window_, options.decorations);
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    gtk_window_set_resizable(window_, TRUE);
    // this is the user data of both handlers, which is what the destructor disconnects by.
    g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkMainWindow::on_delete), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(&GtkMainWindow::on_window_state), this);
}

// Disconnects first so destroying the window cannot call the handlers on an object in destruction;
// the unref then drops the reference taken by ref_sink.
GtkMainWindow::~GtkMainWindow() {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
}

void GtkMainWindow::set_content(GtkWidget* content) {
    gtk_container_add(GTK_CONTAINER(window_), content);
    // The page's widget must ask for button presses, or on_press never hears of them.
    gtk_widget_add_events(content, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(content, "button-press-event", G_CALLBACK(&GtkMainWindow::on_press), this);
}

// TRUE stops the delete-event and keeps the window. With no hook, or a hook answering false, GTK
// goes on to destroy the window.
int GtkMainWindow::on_delete(GtkWidget*, void*, GtkMainWindow* self) {
    return self->close_hook_ && self->close_hook_() ? TRUE : FALSE;
}

int GtkMainWindow::on_window_state(GtkWidget*, void* event, GtkMainWindow* self) {
    auto* state = static_cast<GdkEventWindowState*>(event);
    // Recomputed on every state event, so it follows the window manager in both directions.
    self->minimized_ = (state->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    // Updated only when the bit actually changed, so the value set_always_on_top stored stands
    // until the window manager reports otherwise.
    if (state->changed_mask & GDK_WINDOW_STATE_ABOVE)
        self->always_on_top_ = (state->new_window_state & GDK_WINDOW_STATE_ABOVE) != 0;
    return FALSE;
}

int GtkMainWindow::on_press(GtkWidget*, GdkEventButton* event, GtkMainWindow* self) {
    // Double and triple clicks arrive as extra events of other types; only the plain press is
    // remembered or acted on.
    if (event->type != GDK_BUTTON_PRESS) return FALSE;
    // Recorded for every button before the checks below, so start_dragging can use the press the
    // page has just received.
    self->last_press_ = Press{static_cast<int>(event->button), static_cast<int>(event->x_root),
                              static_cast<int>(event->y_root), event->time};
    // Edge resizing is skipped for buttons other than the primary one and while the window is
    // maximized; those presses go on to the page.
    if (event->button != GDK_BUTTON_PRIMARY || gtk_window_is_maximized(self->window_)) return FALSE;
    int x = 0, y = 0;
    // event->x and event->y are relative to the widget that got the event, which may be a child.
    // Translating them makes edge_at measure from the window's own edges.
    gtk_widget_translate_coordinates(gtk_get_event_widget(reinterpret_cast<GdkEvent*>(event)),
                                     GTK_WIDGET(self->window_), static_cast<int>(event->x),
                                     static_cast<int>(event->y), &x, &y);
    auto edge = edge_at(self->window_, x, y);
    if (!edge) return FALSE;
    gtk_window_begin_resize_drag(self->window_, *edge, static_cast<int>(event->button), static_cast<int>(event->x_root),
                                 static_cast<int>(event->y_root), event->time);
    // TRUE ends the press here, so the page never sees a press that began a resize.
    return TRUE;
}

Unit GtkMainWindow::show() {
    gtk_widget_show_all(GTK_WIDGET(window_));
    return {};
}

Unit GtkMainWindow::hide() {
    gtk_widget_hide(GTK_WIDGET(window_));
    return {};
}

Unit GtkMainWindow::unminimize() {
    gtk_window_deiconify(window_);
    return {};
}

Unit GtkMainWindow::minimize() {
    gtk_window_iconify(window_);
    return {};
}

Unit GtkMainWindow::focus() {
    gtk_window_present(window_);
    return {};
}

// Reads the current state at call time, so two quick calls may both see the state from before
// either took effect.
Unit GtkMainWindow::toggle_maximize() {
    if (gtk_window_is_maximized(window_)) gtk_window_unmaximize(window_);
    else gtk_window_maximize(window_);
    return {};
}

// Raises delete-event just as a window manager's close button does, so close_hook_ can still
// cancel it.
Unit GtkMainWindow::close() {
    gtk_window_close(window_);
    return {};
}

// Stored at once, without waiting for the window manager; a later state event for that bit
// replaces it.
Unit GtkMainWindow::set_always_on_top(bool on_top) {
    gtk_window_set_keep_above(window_, on_top);
    always_on_top_ = on_top;
    return {};
}

Unit GtkMainWindow::start_dragging() {
    // The page asks right after the press that begins the drag; the press itself went to the page.
    if (!last_press_) return fail(AppError::custom("no pointer press to start dragging from"));
    // Passes the press's button, root position and timestamp so the window manager can tie the
    // move to that press. last_press_ is never cleared, so each call reuses the most recent press.
    gtk_window_begin_move_drag(window_, last_press_->button, last_press_->root_x, last_press_->root_y,
                               last_press_->time);
    return {};
}

Result<bool> GtkMainWindow::is_visible() { return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE; }
// Comes from the last window-state event, not from a query to GTK.
Result<bool> GtkMainWindow::is_minimized() { return minimized_; }
Result<bool> GtkMainWindow::is_maximized() { return gtk_window_is_maximized(window_) != FALSE; }
Result<bool> GtkMainWindow::is_focused() { return gtk_window_is_active(window_) != FALSE; }
Result<bool> GtkMainWindow::is_always_on_top() { return always_on_top_; }

}  // namespace cairnote::platform::gtk
