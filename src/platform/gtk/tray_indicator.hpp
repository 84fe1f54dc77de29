#pragma once
// The tray item as an ayatana AppIndicator (a StatusNotifierItem) with a GTK menu. The desktop's
// panel draws it and opens the menu; the item reports the chosen entries by id. A StatusNotifier
// host opens the menu on a plain click and does not report clicks on the icon itself; its
// secondary activation (a middle click on most panels) runs one chosen entry.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

typedef struct _AppIndicator AppIndicator;
typedef struct _GtkWidget GtkWidget;

namespace cairnote::platform::gtk {

struct TrayMenuEntry {
    enum class Kind { Item, CheckItem, Separator } kind;
    std::string id;
    std::string text;
    std::string accelerator;  // "Ctrl+N", shown beside the text
    bool checked = false;
};

class TrayIndicator {
public:
    using EntryHandler = std::function<void(std::string_view id)>;

    // `icon` is a PNG file; the indicator is known to the panel as `indicator_id`.
    static Result<std::unique_ptr<TrayIndicator>> create(const std::string& indicator_id,
                                                         const std::filesystem::path& icon, const std::string& title,
                                                         const std::vector<TrayMenuEntry>& entries,
                                                         std::string_view secondary_activation_entry,
                                                         EntryHandler on_entry);
    ~TrayIndicator();
    TrayIndicator(const TrayIndicator&) = delete;
    TrayIndicator& operator=(const TrayIndicator&) = delete;

    // The menu as the panel shows it.
    GtkWidget* menu() const { return menu_; }

    Result<bool> is_checked(std::string_view id) const;
    // Changes the mark without reporting the entry as chosen.
    Unit set_checked(std::string_view id, bool checked);
    // Takes the item off the panel for good (the program is ending).
    void put_away();

private:
    TrayIndicator() = default;
    static void on_activate(GtkWidget* item, TrayIndicator* self);

    AppIndicator* indicator_ = nullptr;
    GtkWidget* menu_ = nullptr;
    std::map<std::string, GtkWidget*, std::less<>> items_;
    EntryHandler on_entry_;
};

}  // namespace cairnote::platform::gtk
