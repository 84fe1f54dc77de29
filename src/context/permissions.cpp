/*
 * Decides which platform commands and opener targets the page may use. A platform key, one that
 * starts with the plugin prefix, passes only for the window named by kGrantedWindow and only when
 * it appears in the fixed table below. Any other key passes without a check. The opener's two
 * checks are separate predicates: a URL passes by a short scheme list once control characters are
 * ruled out, and a path passes by being absolute and free of NUL.
 */
#include "context/permissions.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/text.hpp"

namespace cairnote::context {

namespace {

// Kept sorted within each area; the page calls only a few of these (see the platform router),
// the rest stay reachable as the build grants them.
constexpr std::array kAllowedKeys = std::to_array<std::string_view>({
    // app
    "plugin:app|bundle_type", "plugin:app|framework_version", "plugin:app|identifier", "plugin:app|name",
    "plugin:app|register_listener", "plugin:app|remove_listener", "plugin:app|version",
    // event
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten",
    // image
    "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba",
    "plugin:image|size",
    // menu
    "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
    "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new",
    "plugin:menu|popup", "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at",
    "plugin:menu|set_accelerator", "plugin:menu|set_as_app_menu", "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu", "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked",
    "plugin:menu|set_enabled", "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text",
    // path
    "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute",
    "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve", "plugin:path|resolve_directory",
    // resources
    "plugin:resources|close",
    // tray
    "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template", "plugin:tray|set_menu", "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path", "plugin:tray|set_title", "plugin:tray|set_tooltip", "plugin:tray|set_visible",
    // webview
    "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools", "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    // window: the default set (queries)
    "plugin:window|available_monitors", "plugin:window|current_monitor", "plugin:window|cursor_position",
    "plugin:window|get_all_windows", "plugin:window|inner_position", "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize", "plugin:window|is_always_on_top", "plugin:window|is_closable",
    "plugin:window|is_decorated", "plugin:window|is_enabled", "plugin:window|is_focused",
    "plugin:window|is_fullscreen", "plugin:window|is_maximizable", "plugin:window|is_maximized",
    "plugin:window|is_minimizable", "plugin:window|is_minimized", "plugin:window|is_resizable",
    "plugin:window|is_visible", "plugin:window|monitor_from_point", "plugin:window|outer_position",
    "plugin:window|outer_size", "plugin:window|primary_monitor", "plugin:window|scale_factor",
    "plugin:window|theme", "plugin:window|title",
    // window: granted in addition, for the page's own title bar and the pin button
    "plugin:window|close", "plugin:window|hide", "plugin:window|maximize", "plugin:window|minimize",
    "plugin:window|set_always_on_top", "plugin:window|start_dragging", "plugin:window|toggle_maximize",
    // autostart
    "plugin:autostart|disable", "plugin:autostart|enable", "plugin:autostart|is_enabled",
    // dialog
    "plugin:dialog|ask", "plugin:dialog|confirm", "plugin:dialog|message", "plugin:dialog|open",
    "plugin:dialog|save",
    // log
    "plugin:log|log",
    // notification
    "plugin:notification|batch", "plugin:notification|cancel", "plugin:notification|check_permissions",
    "plugin:notification|create_channel", "plugin:notification|delete_channel", "plugin:notification|get_active",
    "plugin:notification|get_pending", "plugin:notification|is_permission_granted",
    "plugin:notification|list_channels", "plugin:notification|notify", "plugin:notification|permission_state",
    "plugin:notification|register_action_types", "plugin:notification|register_listener",
    "plugin:notification|remove_active", "plugin:notification|request_permission", "plugin:notification|show",
    // opener (scoped, see opener_allows_url / opener_allows_path)
    "plugin:opener|open_path", "plugin:opener|open_url", "plugin:opener|reveal_item_in_dir",
    // process
    "plugin:process|exit", "plugin:process|restart",
    // store
    "plugin:store|clear", "plugin:store|delete", "plugin:store|entries", "plugin:store|get",
    "plugin:store|get_store", "plugin:store|has", "plugin:store|keys", "plugin:store|length",
    "plugin:store|load", "plugin:store|reload", "plugin:store|reset", "plugin:store|save", "plugin:store|set",
    "plugin:store|values",
    // updater
    "plugin:updater|check", "plugin:updater|download", "plugin:updater|download_and_install",
    "plugin:updater|install",
});

// Flags the C0 controls (below 0x20) and DEL. Because char may be signed, each byte is read as
// unsigned first; otherwise bytes of 0x80 and above would be negative and count as controls,
// refusing every non-ASCII URL.
bool has_control_character(std::string_view text) {
    return std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

}  // namespace

bool is_platform_key(std::string_view key) { return key.starts_with(kPlatformKeyPrefix); }

// A view of the whole table in its written area order. It stays valid for the life of the program
// because the table is a namespace-level constant.
std::span<const std::string_view> allowed_platform_keys() { return kAllowedKeys; }

// Keys without the plugin prefix succeed at once. A platform key needs both the granted window
// label and an exact, case-sensitive entry in the table. The lookup is a linear scan, so it does
// not depend on the per-area sorting. Example: "plugin:window|close" passes from window "main",
// but from "settings" it fails with "plugin:window|close not allowed".
core::Parsed<void> check_platform_access(std::string_view key, std::string_view window_label) {
    if (!is_platform_key(key)) return {};
    bool granted = window_label == kGrantedWindow && std::ranges::find(kAllowedKeys, key) != kAllowedKeys.end();
    if (!granted) return std::unexpected(fmt::format("{} not allowed", key));
    return {};
}

bool opener_allows_url(std::string_view url) {
    // A control character could split what the desktop's launcher sees from what was checked.
    if (has_control_character(url)) return false;
    for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"})
        if (core::ascii_iequals(url.substr(0, scheme.size()), scheme)) return true;
    return false;
}

// Only a path with a leading "/" passes, so relative paths and drive-letter forms are refused. An
// embedded NUL is also refused, because a C-level call would see the path end at that byte.
bool opener_allows_path(std::string_view path) {
    return path.starts_with('/') && path.find('\0') == std::string_view::npos;
}

}  // namespace cairnote::context
