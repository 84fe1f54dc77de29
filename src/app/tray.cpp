/*
 * Turns tray icon clicks and menu choices into window actions, page events, a sync push and the
 * two check-mark toggles. A menu id is first looked up in kPageRequests, and only then matched
 * against the remaining fixed ids. A quit made while the page reports unsaved edits goes to the
 * page. A counter then guards the page's answer and the timer set by parts_.after, and the native
 * question takes over if the page declines or stays silent. The check-mark handlers read the mark
 * the tray has already flipped, and set it back when applying that state fails.
 */
#include "app/tray.hpp"

#include <array>

#include "app/main_window.hpp"
#include "core/logging.hpp"

namespace cairnote::app {

namespace {

// The ids of the Item and CheckItem entries are the ones on_menu_event matches; separators have an
// empty id, which matches nothing.
constexpr auto kEntries = std::to_array<TrayEntry>({
    {TrayEntryKind::Item, "new-note", "新建笔记", "Ctrl+N"},
    {TrayEntryKind::Item, "open-daily", "打开今日每日笔记", ""},
    {TrayEntryKind::Item, "open-search", "全局搜索", "Ctrl+K"},
    {TrayEntryKind::Separator, "", "", ""},
    {TrayEntryKind::Item, "sync-now", "立即同步到云端", ""},
    {TrayEntryKind::Separator, "", "", ""},
    {TrayEntryKind::CheckItem, kAlwaysOnTopItem, "窗口置顶", ""},
    {TrayEntryKind::CheckItem, kAutostartItem, "开机自启", ""},
    {TrayEntryKind::Item, "check-update", "检查更新…", ""},
    {TrayEntryKind::Separator, "", "", ""},
    {TrayEntryKind::Item, "show", "显示窗口", ""},
    {TrayEntryKind::Item, "quit", "退出", ""},
});

// The entries that bring the window forward and name what the page should open.
struct PageRequest {
    std::string_view id;
    std::string_view event;
};
// Each event name is "tray:" followed by the entry's id; these ids are matched before the fixed
// ids in on_menu_event.
constexpr PageRequest kPageRequests[] = {
    {"new-note", "tray:new-note"},
    {"open-daily", "tray:open-daily"},
    {"open-search", "tray:open-search"},
    {"check-update", "tray:check-update"},
};

spdlog::logger& log() { return core::logger(kTrayLogTarget); }

}  // namespace

std::span<const TrayEntry> tray_menu_entries() { return kEntries; }

// A failed query counts as off.
bool TrayController::autostart_initially_on() { return parts_.launch_at_login.is_enabled().value_or(false); }

bool TrayController::read_mark(std::string_view id) {
    // Before attach, every mark reads as unchecked.
    if (!items_) return false;
    return items_->is_checked(id).value_or(false);
}

void TrayController::on_icon_event(TrayPointerEvent event) {
    if (event.button != PointerButton::Left || event.action != PointerAction::Release) return;
    platform::MainWindow* window = parts_.window;
    if (!window) return;
    bool visible = window->is_visible().value_or(false);
    bool minimized = window->is_minimized().value_or(false);
    bool focused = window->is_focused().value_or(false);
    // The window is hidden only when it is visible, focused and not minimized; any other state
    // shows it. For example, a visible window that is not focused is brought forward.
    if (visible && focused && !minimized) {
        (void)window->hide();
        return;
    }
    show_main_window(window);
}

void TrayController::on_menu_event(std::string_view id) {
    for (const auto& request : kPageRequests) {
        if (request.id != id) continue;
        show_main_window(parts_.window);
        parts_.events.emit(request.event, nullptr);
        return;
    }
    // An unknown id, including a separator's empty id, does nothing.
    if (id == "sync-now") {
        if (parts_.push_now) parts_.push_now();
    } else if (id == kAlwaysOnTopItem) {
        toggle_always_on_top();
    } else if (id == kAutostartItem) {
        toggle_autostart();
    } else if (id == "show") {
        show_main_window(parts_.window);
    } else if (id == "quit") {
        quit();
    }
}

void TrayController::quit() {
    // Without unsaved edits, quit ends the program at once and never involves the page.
    if (!page_has_unsaved_edits_) {
        end_program();
        return;
    }
    log().info("[tray] 页面有未保存的修改，退出前先询问");
    show_main_window(parts_.window);
    // A native question that is already open is brought forward rather than opened a second time.
    if (parts_.quit_question && parts_.quit_question->is_open()) {
        parts_.quit_question->bring_forward();
        return;
    }
    if (waiting_for_page_) {
        // Still silent past the wait: ask again. Within it, the window in front is all this adds.
        if (page_overdue_) ask_to_quit_anyway();
        return;
    }
    hand_quit_to_page();
}

void TrayController::hand_quit_to_page() {
    // Without a handover function the event is only sent: no timer is set and there is no native
    // fallback.
    if (!parts_.hand_quit_to_page) {
        parts_.events.emit(kQuitRequestedEvent, nullptr);
        return;
    }
    // Answers and timers capture this number, and any that belong to an earlier handover see a
    // different value and do nothing.
    const unsigned handover = ++quit_handovers_;
    waiting_for_page_ = true;
    page_overdue_ = false;
    parts_.hand_quit_to_page([this, handover](bool taken) {
        if (handover != quit_handovers_) return;
        waiting_for_page_ = false;
        if (!taken) {
            // The page declined, so the user is asked natively at once rather than after
            // kPageQuitAnswerWait.
            ask_to_quit_anyway();
            return;
        }
        // The page asks the user itself now (it may have come back from a long script).
        if (parts_.quit_question && parts_.quit_question->is_open()) {
            log().info("[tray] 页面已接手退出，收回原生询问");
            parts_.quit_question->withdraw();
        }
    });
    if (parts_.after) {
        parts_.after(kPageQuitAnswerWait, [this, handover] {
            // Fires only while the same handover is still unanswered; an answer that arrived first
            // clears waiting_for_page_.
            if (handover != quit_handovers_ || !waiting_for_page_) return;
            page_overdue_ = true;
            ask_to_quit_anyway();
        });
    }
}

void TrayController::ask_to_quit_anyway() {
    // Without a question object, nothing happens and the quit is left to the page.
    if (!parts_.quit_question) return;
    if (parts_.quit_question->is_open()) {
        parts_.quit_question->bring_forward();
        return;
    }
    log().warn("[tray] 页面没有回应退出请求，询问是否仍要退出");
    platform::MessageDialogOptions question{
        .message = "界面没有响应，仍要退出吗？",
        .detail = "界面没有接手退出请求，它可能正忙，或已停止响应。现在退出，界面里还没保存的修改会丢失。",
        .title = "退出 Cairnote",
        .kind = platform::MessageKind::Warning,
        .ok_label = "仍要退出",
        .cancel_label = "不退出",
    };
    parts_.quit_question->ask(question, [this](bool quit) {
        if (!quit) return;
        log().warn("[tray] 用户选择在界面无响应时退出");
        end_program();
    });
}

void TrayController::end_program() {
    // Ending may wait for the commands already sent; the window is not left on screen meanwhile.
    if (parts_.window) (void)parts_.window->hide();
    parts_.process.exit(0);
}

void TrayController::on_page_lost() {
    page_has_unsaved_edits_ = false;
    waiting_for_page_ = false;
    page_overdue_ = false;
    // The increment turns any pending answer or timer into a no-op; with the flags cleared, the
    // next quit ends the program at once.
    ++quit_handovers_;
}

void TrayController::toggle_always_on_top() {
    // The item has already changed its mark when its event arrives.
    bool on_top = read_mark(kAlwaysOnTopItem);
    if (parts_.window) {
        if (auto applied = parts_.window->set_always_on_top(on_top); !applied) {
            log().error("[tray] 设置窗口置顶失败: {}", applied.error().display());
            // The mark is reset so that it keeps showing the state actually in force.
            if (items_) (void)items_->set_checked(kAlwaysOnTopItem, !on_top);
            return;
        }
    }
    // Sent only after the window accepted the change, or when there is no window to apply it to.
    parts_.events.emit("app:always-on-top-changed", on_top);
}

void TrayController::toggle_autostart() {
    bool on = read_mark(kAutostartItem);
    auto switched = on ? parts_.launch_at_login.enable() : parts_.launch_at_login.disable();
    if (!switched) {
        log().error("[tray] 切换开机自启失败: {}", switched.error().display());
        // The enable or disable call failed, so the mark flips back to match the unchanged
        // setting.
        if (items_) (void)items_->set_checked(kAutostartItem, !on);
    }
}

void TrayController::on_ui_unsaved_edits_changed(const core::Json& payload) {
    if (payload.is_boolean()) page_has_unsaved_edits_ = payload.get<bool>();
}

void TrayController::on_ui_always_on_top_changed(const core::Json& payload) {
    if (!payload.is_boolean()) return;
    // Only the mark changes; nothing is emitted, so the page's own change is not echoed back to
    // it.
    if (items_) (void)items_->set_checked(kAlwaysOnTopItem, payload.get<bool>());
}

}  // namespace cairnote::app
