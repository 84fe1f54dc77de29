#include "platform/gtk/libnotify_notifier.hpp"

#include <memory>
#include <mutex>

#include <libnotify/notify.h>

namespace cairnote::platform::gtk {

namespace {

// libnotify keeps one connection and one application name for the whole process, unguarded.
std::mutex& libnotify_mutex() {
    static std::mutex mutex;
    return mutex;
}

struct GFreeDeleter {
    void operator()(gchar* text) const { g_free(text); }
};
using GText = std::unique_ptr<gchar, GFreeDeleter>;

// D-Bus carries only valid UTF-8; anything else would be refused on the way out.
std::string valid_utf8(const std::string& text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
    return GText(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()))).get();
}

// Servers that render markup in bodies would read "<", ">" and "&" in the user's text as markup.
bool server_renders_body_markup() {
    GList* caps = notify_get_server_caps();
    bool markup = false;
    for (GList* cap = caps; cap; cap = cap->next)
        if (g_strcmp0(static_cast<const char*>(cap->data), "body-markup") == 0) markup = true;
    g_list_free_full(caps, g_free);
    return markup;
}

}  // namespace

LibnotifyNotifier::LibnotifyNotifier(std::string app_name) : app_name_(std::move(app_name)) {}

Unit LibnotifyNotifier::notify(const std::string& title, const std::string& body) {
    std::lock_guard lock(libnotify_mutex());
    auto summary = valid_utf8(title);
    auto text = valid_utf8(body);
    auto shown = show(summary, text);
    if (!shown) {
        // libnotify remembers the server's bus address; after a restart of the server that memory
        // is stale until the owning main loop hears of it. Connecting afresh finds the new one.
        notify_uninit();
        shown = show(summary, text);
    }
    return shown;
}

Unit LibnotifyNotifier::show(const std::string& summary, const std::string& body) {
    if (!notify_is_initted() && !notify_init(app_name_.c_str()))
        return fail(AppError::custom("libnotify could not be initialised"));
    std::string text = body;
    if (server_renders_body_markup()) text = GText(g_markup_escape_text(body.c_str(), -1)).get();

    NotifyNotification* notification = notify_notification_new(summary.c_str(), text.c_str(), nullptr);
    GError* error = nullptr;
    bool shown = notify_notification_show(notification, &error);
    g_object_unref(notification);
    if (!shown) {
        std::string message = error ? error->message : "the notification was not shown";
        g_clear_error(&error);
        return fail(AppError::custom(std::move(message)));
    }
    return {};
}

}  // namespace cairnote::platform::gtk
