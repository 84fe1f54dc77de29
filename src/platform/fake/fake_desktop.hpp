#pragma once
// In-memory stand-ins for the platform parts, for tests and the loopback test server. Each
// remembers what it was asked to do, in order, and can be told to fail an operation.

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_read.hpp"
#include "platform/desktop.hpp"

namespace cairnote::platform::fake {

// The record of one fake: the calls that change something (queries are not recorded), and the
// operations a test has made fail.
class CallLog {
public:
    std::vector<std::string> calls() const;
    // Every later call of `operation` (a method name such as "set_always_on_top") fails.
    void force_failure(std::string operation, AppError error);
    void clear_failure(std::string_view operation);

protected:
    // Both are called with `mutex_` held, which also guards the derived fake's own state.
    void record(std::string call);
    // The forced failure of `operation`, if any.
    Unit outcome(std::string_view operation) const;

    mutable std::mutex mutex_;

private:
    std::vector<std::string> calls_;
    std::map<std::string, AppError, std::less<>> failures_;
};

struct WindowState {
    bool visible = true;
    bool minimized = false;
    bool maximized = false;
    bool focused = true;
    bool always_on_top = false;
};

class FakeWindow final : public MainWindow, public CallLog {
public:
    Unit show() override;
    Unit hide() override;
    Unit unminimize() override;
    Unit minimize() override;
    Unit focus() override;
    Unit toggle_maximize() override;
    Unit close() override;
    Unit set_always_on_top(bool on_top) override;
    Unit start_dragging() override;
    Result<bool> is_visible() override;
    Result<bool> is_minimized() override;
    Result<bool> is_maximized() override;
    Result<bool> is_focused() override;
    Result<bool> is_always_on_top() override;

    WindowState state() const;
    void set_state(WindowState state);
    // What a close request does; the program's window hook hides the window. Without a hook
    // the request is only recorded.
    void on_close_request(std::function<void()> hook);

private:
    Unit change(std::string call, std::string_view operation, const std::function<void(WindowState&)>& apply);
    Result<bool> query(std::string_view operation, bool WindowState::*field) const;

    WindowState state_;
    std::function<void()> close_hook_;
};

enum class DialogKind { Open, Save, Ask, Confirm, Message };
std::optional<DialogKind> parse_dialog_kind(std::string_view kind);

// Dialogs answer from queues filled by the test, one queue per kind; a dialog with nothing
// queued is cancelled.
class FakeDialogs final : public Dialogs, public CallLog {
public:
    void open(const OpenDialogOptions& options, DialogAnswer<std::vector<std::string>> answer) override;
    void save(const SaveDialogOptions& options, DialogAnswer<std::string> answer) override;
    void ask(const MessageDialogOptions& options, DialogAnswer<bool> answer) override;
    void confirm(const MessageDialogOptions& options, DialogAnswer<bool> answer) override;
    void message(const MessageDialogOptions& options, DialogAnswer<bool> answer) override;

    // Queues the answer of the next dialog of that kind: null cancels; "open" takes a path or a
    // list of paths, "save" a path, the message boxes a boolean. Another shape is refused.
    core::Parsed<void> queue_answer(DialogKind kind, const core::Json& answer);

    std::optional<OpenDialogOptions> last_open_options() const;
    std::optional<SaveDialogOptions> last_save_options() const;

private:
    // Both record the call; next_answer is called with the lock held.
    std::optional<core::Json> next_answer(DialogKind kind, std::string call);
    std::optional<bool> next_box_answer(DialogKind kind, std::string call);

    std::map<DialogKind, std::deque<core::Json>> answers_;
    std::optional<OpenDialogOptions> last_open_;
    std::optional<SaveDialogOptions> last_save_;
};

class FakeOpener final : public Opener, public CallLog {
public:
    Unit open_url(const std::string& url) override;
    Unit open_path(const std::string& path) override;
};

class FakeLaunchAtLogin final : public LaunchAtLogin, public CallLog {
public:
    Unit enable() override;
    Unit disable() override;
    Result<bool> is_enabled() override;

private:
    bool enabled_ = false;
};

class FakeProcess final : public ProcessControl, public CallLog {
public:
    void exit(int code) override;
    void restart() override;
};

class FakeNotifier final : public Notifier, public CallLog {
public:
    Unit notify(const std::string& title, const std::string& body) override;
    std::vector<std::pair<std::string, std::string>> notifications() const;

private:
    std::vector<std::pair<std::string, std::string>> shown_;
};

// Every fake, with a real store collection and event bridge on `data_dir`.
struct FakeDesktop {
    explicit FakeDesktop(std::filesystem::path data_dir) : stores(std::move(data_dir)) {}

    FakeWindow window;
    FakeDialogs dialogs;
    FakeOpener opener;
    FakeLaunchAtLogin launch_at_login;
    FakeProcess process;
    FakeNotifier notifier;
    KeyValueStores stores;
    EventBridge events;

    Desktop desktop() { return {window, dialogs, opener, launch_at_login, process, notifier, stores, events}; }
};

}  // namespace cairnote::platform::fake
