/*
 * Every fake shares CallLog's mutex, which guards both its call list and the fake's own state. A
 * changing method locks, records its call, checks for a forced failure, and applies its change
 * only if none is set. Dialogs draw answers from per-kind queues, and callbacks such as dialog
 * answers and the window's close hook run after the lock is released, so they may call back in.
 */
#include "platform/fake/fake_desktop.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace cairnote::platform::fake {

// --- CallLog ----------------------------------------------------------------------------------

std::vector<std::string> CallLog::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void CallLog::force_failure(std::string operation, AppError error) {
    std::lock_guard lock(mutex_);
    // A second forced failure for the same operation replaces the first error.
    failures_.insert_or_assign(std::move(operation), std::move(error));
}

void CallLog::clear_failure(std::string_view operation) {
    std::lock_guard lock(mutex_);
    // Clearing an operation that was never forced does nothing.
    if (auto found = failures_.find(operation); found != failures_.end()) failures_.erase(found);
}

void CallLog::record(std::string call) { calls_.push_back(std::move(call)); }

Unit CallLog::outcome(std::string_view operation) const {
    if (auto found = failures_.find(operation); found != failures_.end()) return cairnote::fail(found->second);
    return {};
}

// --- FakeWindow -------------------------------------------------------------------------------

Unit FakeWindow::change(std::string call, std::string_view operation,
                        const std::function<void(WindowState&)>& apply) {
    std::lock_guard lock(mutex_);
    // The call is recorded before the failure check, so a failed call still shows in calls() while
    // the state stays unchanged.
    record(std::move(call));
    TRY(outcome(operation));
    apply(state_);
    return {};
}

Result<bool> FakeWindow::query(std::string_view operation, bool WindowState::*field) const {
    std::lock_guard lock(mutex_);
    TRY(outcome(operation));
    // Reads one flag through the member pointer, so is_focused passes &WindowState::focused; a
    // forced failure returns the error instead.
    return state_.*field;
}

Unit FakeWindow::show() {
    return change("show", "show", [](WindowState& s) { s.visible = true; });
}
Unit FakeWindow::hide() {
    return change("hide", "hide", [](WindowState& s) {
        s.visible = false;
        // Hiding also drops focus, and show() does not give it back; only focus() sets it again.
        s.focused = false;
    });
}
Unit FakeWindow::unminimize() {
    return change("unminimize", "unminimize", [](WindowState& s) { s.minimized = false; });
}
Unit FakeWindow::minimize() {
    return change("minimize", "minimize", [](WindowState& s) {
        s.minimized = true;
        // As with hide, unminimize later leaves focused false.
        s.focused = false;
    });
}
Unit FakeWindow::focus() {
    return change("focus", "focus", [](WindowState& s) { s.focused = true; });
}
Unit FakeWindow::toggle_maximize() {
    // Flips the flag, so two calls from the default state leave maximized false.
    return change("toggle_maximize", "toggle_maximize", [](WindowState& s) { s.maximized = !s.maximized; });
}
Unit FakeWindow::set_always_on_top(bool on_top) {
    // fmt prints the bool as a word, so passing true logs "set_always_on_top(true)".
    return change(fmt::format("set_always_on_top({})", on_top), "set_always_on_top",
                  [on_top](WindowState& s) { s.always_on_top = on_top; });
}
Unit FakeWindow::start_dragging() {
    return change("start_dragging", "start_dragging", [](WindowState&) {});
}

Unit FakeWindow::close() {
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        record("close");
        // A forced failure returns here, before the hook is copied, so the hook does not run.
        TRY(outcome("close"));
        hook = close_hook_;
    }
    // The hook calls back into the window (hide), so it runs without the lock.
    if (hook) hook();
    return {};
}

Result<bool> FakeWindow::is_visible() { return query("is_visible", &WindowState::visible); }
Result<bool> FakeWindow::is_minimized() { return query("is_minimized", &WindowState::minimized); }
Result<bool> FakeWindow::is_maximized() { return query("is_maximized", &WindowState::maximized); }
Result<bool> FakeWindow::is_focused() { return query("is_focused", &WindowState::focused); }
Result<bool> FakeWindow::is_always_on_top() { return query("is_always_on_top", &WindowState::always_on_top); }

WindowState FakeWindow::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void FakeWindow::set_state(WindowState state) {
    std::lock_guard lock(mutex_);
    state_ = state;
}

void FakeWindow::on_close_request(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    close_hook_ = std::move(hook);
}

// --- FakeDialogs ------------------------------------------------------------------------------

std::optional<DialogKind> parse_dialog_kind(std::string_view kind) {
    if (kind == "open") return DialogKind::Open;
    if (kind == "save") return DialogKind::Save;
    if (kind == "ask") return DialogKind::Ask;
    if (kind == "confirm") return DialogKind::Confirm;
    if (kind == "message") return DialogKind::Message;
    return std::nullopt;
}

core::Parsed<void> FakeDialogs::queue_answer(DialogKind kind, const core::Json& answer) {
    // Null fits every kind and, once taken from the queue, cancels that dialog.
    bool fits = answer.is_null();
    switch (kind) {
    case DialogKind::Open:
        fits = fits || answer.is_string() ||
               (answer.is_array() && std::ranges::all_of(answer, [](const core::Json& p) { return p.is_string(); }));
        break;
    case DialogKind::Save: fits = fits || answer.is_string(); break;
    case DialogKind::Ask:
    case DialogKind::Confirm:
    case DialogKind::Message: fits = fits || answer.is_boolean(); break;
    }
    // The shape is checked before the lock is taken; a refused answer leaves the queue untouched.
    if (!fits) return std::unexpected(fmt::format("a dialog cannot answer {}", core::describe_json(answer)));
    std::lock_guard lock(mutex_);
    answers_[kind].push_back(answer);
    return {};
}

std::optional<core::Json> FakeDialogs::next_answer(DialogKind kind, std::string call) {
    // Each dialog is recorded even when nothing was queued for it.
    record(std::move(call));
    // Answers leave in the order queued, per kind: queueing true then null for Ask makes the first
    // ask answer true, the second cancel, and a third cancel for lack of answers.
    auto& queue = answers_[kind];
    if (queue.empty()) return std::nullopt;
    core::Json answer = std::move(queue.front());
    queue.pop_front();
    // The null is consumed, so it cancels exactly one dialog.
    if (answer.is_null()) return std::nullopt;
    return answer;
}

void FakeDialogs::open(const OpenDialogOptions& options, DialogAnswer<std::vector<std::string>> answer) {
    std::optional<std::vector<std::string>> paths;
    {
        std::lock_guard lock(mutex_);
        // Remembered even when the dialog is cancelled.
        last_open_ = options;
        if (auto queued = next_answer(DialogKind::Open, "open")) {
            // A single string becomes a one-path list.
            if (queued->is_string()) paths = std::vector{queued->get<std::string>()};
            else paths = queued->get<std::vector<std::string>>();
        }
    }
    // Called after the lock is released, so the callback may open another dialog or queue answers
    // without deadlocking.
    answer(std::move(paths));
}

void FakeDialogs::save(const SaveDialogOptions& options, DialogAnswer<std::string> answer) {
    std::optional<std::string> path;
    {
        std::lock_guard lock(mutex_);
        last_save_ = options;
        if (auto queued = next_answer(DialogKind::Save, "save")) path = queued->get<std::string>();
    }
    answer(std::move(path));
}

std::optional<bool> FakeDialogs::next_box_answer(DialogKind kind, std::string call) {
    std::lock_guard lock(mutex_);
    auto queued = next_answer(kind, std::move(call));
    if (!queued) return std::nullopt;
    // queue_answer admits only booleans or null for the box kinds, so this get meets no other
    // shape.
    return queued->get<bool>();
}

void FakeDialogs::ask(const MessageDialogOptions& options, DialogAnswer<bool> answer) {
    // The log entry carries the message, e.g. "ask: Save changes?"; the three boxes differ only in
    // queue and prefix.
    answer(next_box_answer(DialogKind::Ask, "ask: " + options.message));
}

void FakeDialogs::confirm(const MessageDialogOptions& options, DialogAnswer<bool> answer) {
    answer(next_box_answer(DialogKind::Confirm, "confirm: " + options.message));
}

void FakeDialogs::message(const MessageDialogOptions& options, DialogAnswer<bool> answer) {
    answer(next_box_answer(DialogKind::Message, "message: " + options.message));
}

std::optional<OpenDialogOptions> FakeDialogs::last_open_options() const {
    std::lock_guard lock(mutex_);
    return last_open_;
}

std::optional<SaveDialogOptions> FakeDialogs::last_save_options() const {
    std::lock_guard lock(mutex_);
    return last_save_;
}

// --- the others -------------------------------------------------------------------------------

Unit FakeOpener::open_url(const std::string& url) {
    std::lock_guard lock(mutex_);
    record("open_url " + url);
    // No state beyond the log; the result is only the forced failure, if any.
    return outcome("open_url");
}

Unit FakeOpener::open_path(const std::string& path) {
    std::lock_guard lock(mutex_);
    record("open_path " + path);
    return outcome("open_path");
}

Unit FakeLaunchAtLogin::enable() {
    std::lock_guard lock(mutex_);
    record("enable");
    TRY(outcome("enable"));
    // enabled_ starts false and changes only when no failure is forced.
    enabled_ = true;
    return {};
}

Unit FakeLaunchAtLogin::disable() {
    std::lock_guard lock(mutex_);
    record("disable");
    TRY(outcome("disable"));
    enabled_ = false;
    return {};
}

Result<bool> FakeLaunchAtLogin::is_enabled() {
    std::lock_guard lock(mutex_);
    TRY(outcome("is_enabled"));
    // A query, so it is not recorded, yet it can still be made to fail.
    return enabled_;
}

void FakeProcess::exit(int code) {
    std::lock_guard lock(mutex_);
    // exit and restart cannot be made to fail; they only record, e.g. "exit(1)".
    record(fmt::format("exit({})", code));
}

void FakeProcess::restart() {
    std::lock_guard lock(mutex_);
    record("restart");
}

Unit FakeNotifier::notify(const std::string& title, const std::string& body) {
    std::lock_guard lock(mutex_);
    // Only "notify" is logged; title and body go to notifications(), and only on success.
    record("notify");
    TRY(outcome("notify"));
    shown_.emplace_back(title, body);
    return {};
}

std::vector<std::pair<std::string, std::string>> FakeNotifier::notifications() const {
    std::lock_guard lock(mutex_);
    return shown_;
}

}  // namespace cairnote::platform::fake
