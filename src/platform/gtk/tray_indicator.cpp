/*
 * Builds the desktop tray icon from a list of menu entries. create turns each entry into a GTK
 * menu item, keeps the items that have an id in items_, and hands the menu to an AppIndicator,
 * which the panel draws. Choosing an item with an id runs on_activate, which reads the id stored
 * on the widget and passes it to on_entry_. is_checked and set_checked reach check items through
 * items_, and set_checked mutes on_activate while it changes the mark. The destructor disconnects
 * the handlers before it drops the indicator and the menu.
 */
#include "platform/gtk/tray_indicator.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <fmt/format.h>

namespace cairnote::platform::gtk {

namespace {

// "Ctrl+N" in the form GTK parses ("<Control>n").
std::string gtk_accelerator(std::string_view text) {
    std::string out;
    // Each "Modifier+" prefix is consumed in turn, e.g. "Ctrl+Shift+N" adds "<Control>", then
    // "<Shift>", and leaves "N"; an unknown modifier is dropped without a trace.
    while (true) {
        auto plus = text.find('+');
        if (plus == std::string_view::npos) break;
        auto modifier = text.substr(0, plus);
        if (modifier == "Ctrl") out += "<Control>";
        else if (modifier == "Shift") out += "<Shift>";
        else if (modifier == "Alt") out += "<Alt>";
        text.remove_prefix(plus + 1);
    }
    // The key after the last '+' is lowercased in ASCII only, so "N" becomes "n" and the result is
    // "<Control><Shift>n".
    for (char c : text) out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    return out;
}

}  // namespace

Result<std::unique_ptr<TrayIndicator>> TrayIndicator::create(const std::string& indicator_id,
                                                             const std::filesystem::path& icon, const std::string& title,
                                                             const std::vector<TrayMenuEntry>& entries,
                                                             std::string_view secondary_activation_entry,
                                                             EntryHandler on_entry) {
    // The constructor is private, so the object is built with new inside this member rather than
    // by make_unique.
    std::unique_ptr<TrayIndicator> tray(new TrayIndicator());
    tray->on_entry_ = std::move(on_entry);
    tray->menu_ = gtk_menu_new();
    // Sinking the floating reference makes the menu owned here, balanced by the unref in the
    // destructor.
    g_object_ref_sink(tray->menu_);
    for (const auto& entry : entries) {
        GtkWidget* item = nullptr;
        switch (entry.kind) {
        case TrayMenuEntry::Kind::Separator: item = gtk_separator_menu_item_new(); break;
        case TrayMenuEntry::Kind::Item: item = gtk_menu_item_new_with_label(entry.text.c_str()); break;
        case TrayMenuEntry::Kind::CheckItem:
            item = gtk_check_menu_item_new_with_label(entry.text.c_str());
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
            break;
        }
        // Reached only when the kind matched no case; returning destroys tray, and its destructor
        // releases the menu built so far.
        if (!item) return fail(AppError::custom(fmt::format("cannot create the tray entry {}", entry.id)));
        if (!entry.accelerator.empty()) {
            guint key = 0;
            GdkModifierType modifiers{};
            gtk_accelerator_parse(gtk_accelerator(entry.accelerator).c_str(), &key, &modifiers);
            // Only label-bearing items have an accel label child; the accelerator is only drawn,
            // since no accel group is attached to trigger it.
            if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(item)); label && GTK_IS_ACCEL_LABEL(label))
                gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, modifiers);
        }
        // An entry without an id is shown but never reported, and is_checked and set_checked
        // cannot reach it. With duplicate ids, items_ keeps the first, though every such item
        // reports the id.
        if (!entry.id.empty()) {
            g_object_set_data_full(G_OBJECT(item), "cairnote-entry", g_strdup(entry.id.c_str()), g_free);
            // The raw tray pointer stays valid because the destructor disconnects every handler
            // bound to it; connecting after GTK's own handler lets a check item show its new mark
            // before on_entry_ runs.
            g_signal_connect_after(item, "activate", G_CALLBACK(&TrayIndicator::on_activate), tray.get());
            tray->items_.emplace(entry.id, item);
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), item);
    }
    // Menu items are created hidden; without this the panel would show an empty menu.
    gtk_widget_show_all(tray->menu_);

    // The indicator names its icon by file stem and searches the parent folder, e.g.
    // "/opt/x/tray.png" gives the name "tray" in "/opt/x".
    std::string icon_name = icon.stem().string();
    tray->indicator_ = app_indicator_new_with_path(indicator_id.c_str(), icon_name.c_str(),
                                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                   icon.parent_path().c_str());
    if (!tray->indicator_) return fail(AppError::custom("cannot create the tray icon"));
    app_indicator_set_title(tray->indicator_, title.c_str());
    app_indicator_set_menu(tray->indicator_, GTK_MENU(tray->menu_));
    // Only an entry with an id can be the target; an id that matches none, such as an empty one,
    // leaves secondary activation unset.
    if (auto target = tray->items_.find(secondary_activation_entry); target != tray->items_.end())
        app_indicator_set_secondary_activate_target(tray->indicator_, target->second);
    app_indicator_set_status(tray->indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return tray;
}

TrayIndicator::~TrayIndicator() {
    // Disconnecting first keeps a late activation from reaching a destroyed object; the items
    // themselves belong to the menu.
    for (auto& [id, item] : items_) g_signal_handlers_disconnect_by_data(item, this);
    if (indicator_) g_object_unref(indicator_);
    if (menu_) g_object_unref(menu_);
}

void TrayIndicator::on_activate(GtkWidget* item, TrayIndicator* self) {
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "cairnote-entry"));
    // Every connected item has its id set, and the handler may be empty, in which case the choice
    // is ignored.
    if (id && self->on_entry_) self->on_entry_(id);
}

Result<bool> TrayIndicator::is_checked(std::string_view id) const {
    auto found = items_.find(id);
    // An unknown id and an id of a plain item or separator both fail.
    if (found == items_.end() || !GTK_IS_CHECK_MENU_ITEM(found->second))
        return fail(AppError::custom(fmt::format("no tray check item {}", id)));
    return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(found->second)) != FALSE;
}

Unit TrayIndicator::set_checked(std::string_view id, bool checked) {
    auto found = items_.find(id);
    if (found == items_.end() || !GTK_IS_CHECK_MENU_ITEM(found->second))
        return fail(AppError::custom(fmt::format("no tray check item {}", id)));
    // GTK changes a mark by activating the item, as a click would; that is not the user's choice.
    g_signal_handlers_block_by_func(found->second, reinterpret_cast<gpointer>(&TrayIndicator::on_activate), this);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(found->second), checked);
    g_signal_handlers_unblock_by_func(found->second, reinterpret_cast<gpointer>(&TrayIndicator::on_activate), this);
    return {};
}

// Passive status hides the icon without destroying the indicator, so later calls still have a
// valid object.
void TrayIndicator::put_away() { app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_PASSIVE); }

}  // namespace cairnote::platform::gtk
