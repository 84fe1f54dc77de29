/*
 * Decodes image bytes into a square GdkPixbuf, owning one reference that the destructor releases
 * and a move hands over; write_png saves it as a PNG file.
 */
#include "platform/gtk/app_icon.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <utility>

namespace cairnote::platform::gtk {

namespace {

AppError take_error(GError* error, const char* fallback) {
    std::string text = error ? error->message : fallback;
    if (error) g_error_free(error);
    return AppError::custom(std::move(text));
}

}  // namespace

Result<AppIcon> AppIcon::decode(std::string_view bytes, int size) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    gdk_pixbuf_loader_set_size(loader, size, size);
    GError* error = nullptr;
    bool written = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
    // If the write failed its error is already set, so close gets no error slot; a GError may be
    // filled only once.
    bool closed = gdk_pixbuf_loader_close(loader, written ? &error : nullptr);
    GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    // The loader owns the pixbuf it returns, so an extra reference keeps it alive after the loader
    // is released.
    if (pixbuf) g_object_ref(pixbuf);
    g_object_unref(loader);
    // Without a GError the fallback text is used instead.
    if (!pixbuf) return fail(take_error(error, "the icon is not an image"));
    return AppIcon(pixbuf);
}

AppIcon::AppIcon(AppIcon&& other) noexcept : pixbuf_(std::exchange(other.pixbuf_, nullptr)) {}

AppIcon::~AppIcon() {
    if (pixbuf_) g_object_unref(pixbuf_);
}

Result<std::filesystem::path> AppIcon::write_png(const std::filesystem::path& file) const {
    GError* error = nullptr;
    if (!gdk_pixbuf_save(pixbuf_, file.c_str(), "png", &error, nullptr)) return fail(take_error(error, "cannot save the icon"));
    return file;
}

}  // namespace cairnote::platform::gtk
