#pragma once
// The tray: its menu, what its entries and the icon's click do, and the page's always-on-top event.
// Most entries only bring the window forward and tell the page what to open; the page does the
// work. The toolkit's tray (AppIndicator on this desktop) draws the menu and calls in here; the
// two check marks are the only state, and they always show the state in force.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "commands/dispatcher.hpp"
#include "core/json_read.hpp"
#include "core/result.hpp"
#include "platform/dialogs.hpp"
#include "platform/launch_at_login.hpp"
#include "platform/process.hpp"
#include "platform/window.hpp"

namespace cairnote::app {

inline constexpr std::string_view kTrayLogTarget = "cairnote_lib::tray";
inline constexpr std::string_view kTrayTooltip = "Cairnote";
inline constexpr std::string_view kAlwaysOnTopItem = "always-on-top";
inline constexpr std::string_view kAutostartItem = "autostart";
inline constexpr std::string_view kUiAlwaysOnTopEvent = "ui:always-on-top-changed";
// The page says whether it holds unsaved edits; while it does, "quit" is handed to the page.
inline constexpr std::string_view kUiUnsavedEditsEvent = "ui:unsaved-edits-changed";
inline constexpr std::string_view kQuitRequestedEvent = "app:quit-requested";
inline constexpr std::string_view kMissingIconText = "应用图标未配置";
// How long the tray's quit waits for a page holding unsaved edits to take it over, before it asks
// natively whether to quit anyway.
inline constexpr std::chrono::seconds kPageQuitAnswerWait{5};

enum class TrayEntryKind { Item, CheckItem, Separator };

struct TrayEntry {
    TrayEntryKind kind;
    std::string_view id;           // empty for a separator
    std::string_view text;
    std::string_view accelerator;  // "Ctrl+N", or empty
};

// The twelve entries in menu order.
std::span<const TrayEntry> tray_menu_entries();

// The check marks as the tray shows them.
class TrayCheckItems {
public:
    virtual ~TrayCheckItems() = default;
    virtual Result<bool> is_checked(std::string_view id) = 0;
    virtual Unit set_checked(std::string_view id, bool checked) = 0;
};

enum class PointerButton { Left, Middle, Right };
enum class PointerAction { Press, Release, DoubleClick, Enter, Move, Leave };

struct TrayPointerEvent {
    PointerButton button;
    PointerAction action;
};

struct TrayParts {
    platform::MainWindow* window;  // none: the window-related steps are skipped
    platform::LaunchAtLogin& launch_at_login;
    platform::ProcessControl& process;
    commands::EventSink& events;
    // Starts one push of the library to the WebDAV folder on a worker and returns at once; empty
    // while this build has no synchronisation.
    std::function<void()> push_now;
    // Hands the quit to the page ("app:quit-requested") and tells whether the page took it: true
    // once one of its listeners ran, false when none could. A page stuck in a script never
    // answers. Empty: the quit is only sent, as any event.
    std::function<void(std::function<void(bool taken)>)> hand_quit_to_page;
    // Runs a job on the main thread once the time given has passed.
    std::function<void(std::chrono::milliseconds, std::function<void()>)> after;
    // Asked when the page does not take the quit: quit anyway, losing its edits, or keep running.
    platform::StandingQuestion* quit_question = nullptr;
};

class TrayController {
public:
    explicit TrayController(TrayParts parts) : parts_(std::move(parts)) {}

    // The initial mark of "autostart": whether launch at login is on; a failed query counts as off.
    bool autostart_initially_on();
    // The marks the handlers read and reset; set once the tray exists.
    void attach(TrayCheckItems& items) { items_ = &items; }

    // Only a left click, on its release, toggles the window; every other pointer event is ignored.
    void on_icon_event(TrayPointerEvent event);
    void on_menu_event(std::string_view id);
    // The page changed always-on-top itself: the mark follows a JSON boolean and nothing else.
    // The window is not touched and nothing is sent back.
    void on_ui_always_on_top_changed(const core::Json& payload);
    // The page holds unsaved edits (a JSON boolean; anything else changes nothing). While it
    // does, "quit" brings the window forward and asks the page, which ends the program itself
    // once the edits are saved or dropped, or keeps it running when the user says so. A page
    // that does not take the quit within kPageQuitAnswerWait (stuck, or without a listener) is
    // not waited for: the user is asked natively whether to quit anyway. A quit while either
    // question is open brings it forward again.
    void on_ui_unsaved_edits_changed(const core::Json& payload);
    // The page's process ended: whatever the page held unsaved is gone with it.
    void on_page_lost();

private:
    bool read_mark(std::string_view id);
    void toggle_always_on_top();
    void toggle_autostart();

    void quit();
    void hand_quit_to_page();
    void ask_to_quit_anyway();
    void end_program();

    TrayParts parts_;
    TrayCheckItems* items_ = nullptr;
    std::atomic<bool> page_has_unsaved_edits_{false};
    // The quit handed to the page and not yet answered by it; counted, so that the answer of one
    // the page was since told of again is not taken for the new one's.
    unsigned quit_handovers_ = 0;
    bool waiting_for_page_ = false;
    bool page_overdue_ = false;  // the wait for that answer has passed
};

}  // namespace cairnote::app
