#include "platform/gtk/gio_opener.hpp"

#include <gio/gio.h>

namespace cairnote::platform::gtk {

namespace {

Unit launch(const char* uri) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(uri, nullptr, &error)) return {};
    std::string text = error ? error->message : "no application to open it";
    if (error) g_error_free(error);
    return fail(AppError::custom(std::move(text)));
}

}  // namespace

Unit GioOpener::open_url(const std::string& url) { return launch(url.c_str()); }

Unit GioOpener::open_path(const std::string& path) {
    // As a file URI, so that a name beginning with "-" or holding ":" stays a path.
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    auto launched = launch(uri);
    g_free(uri);
    g_object_unref(file);
    return launched;
}

}  // namespace cairnote::platform::gtk
