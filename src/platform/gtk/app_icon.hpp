#pragma once
// The application's icon, decoded from the interface's own image (SVG or PNG bytes): the default
// icon of every window, and the PNG file the tray hands to the panel.

#include <filesystem>
#include <string_view>

#include "core/result.hpp"

typedef struct _GdkPixbuf GdkPixbuf;

namespace cairnote::platform::gtk {

class AppIcon {
public:
    // `size` × `size` pixels; an error when the bytes are no image this desktop can decode.
    static Result<AppIcon> decode(std::string_view bytes, int size);
    AppIcon(AppIcon&& other) noexcept;
    AppIcon& operator=(AppIcon&&) = delete;
    ~AppIcon();

    GdkPixbuf* pixbuf() const { return pixbuf_; }
    // Writes the icon as PNG (replacing the file) and gives its path.
    Result<std::filesystem::path> write_png(const std::filesystem::path& file) const;

private:
    explicit AppIcon(GdkPixbuf* pixbuf) : pixbuf_(pixbuf) {}
    GdkPixbuf* pixbuf_;
};

}  // namespace cairnote::platform::gtk
