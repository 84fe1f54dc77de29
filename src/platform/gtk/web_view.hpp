#pragma once
// The page's web view: WebKitGTK with the application's own scheme serving the embedded
// interface, the asset scheme serving local files of the data folder, the command channel (a
// script message handler with reply) and the events pushed to the page.
//
// The page posts {cmd, args} to window.webkit.messageHandlers.cairnote and gets back the reply
// envelope as text. Events call window.__cairnoteEmit(name, payload) with the name and the JSON
// payload passed as arguments, never pasted into script source. Only the page on the
// application's own scheme is answered, and the view refuses to navigate anywhere else.
//
// Under automation (a WebDriver session that started the program with its automation flag) the
// web context accepts the session, and the session's request for a browsing context is answered
// with this one view: the program has a single window and WebDriver drives that window.
//
// Nothing outside the page takes the page away: WebKit's own context menu keeps its editing
// entries (copy, paste, spelling) but loses those that reload the page, go back or forward, or
// load something in its place; and when the page's process ends unexpectedly the view loads the
// page again, telling it why (the query "restored=crashed" or "restored=memory"), so the window
// never stays dead.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/dispatcher.hpp"
#include "context/embedded_files.hpp"
#include "core/worker_pool.hpp"
#include "platform/gtk/main_loop.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitContextMenu WebKitContextMenu;

namespace cairnote::platform::gtk {

inline constexpr const char* kMessageHandlerName = "cairnote";

// Answers a request of one of the program's schemes with the status, type, headers and body.
void finish_scheme_request(WebKitURISchemeRequest* request, context::SchemeResponse response);

// Takes the entries that lead away from the page out of a context menu (reload, back, forward,
// stop, open a link or a frame, open anything in a new window), with the separators left
// dangling; gives how many entries were taken out.
int remove_leading_away(WebKitContextMenu* menu);

// The page to load in place of `page_url` after the page's process ended for `reason` ("crashed",
// "memory"): the application's page at the same route, told why.
std::string restored_page_url(std::string_view page_url, std::string_view reason);

class WebViewHost {
public:
    // Every command of the page: its name, its arguments (an object) and the reply, which may be
    // called on any thread, once.
    using CommandHandler = std::function<void(std::string command, core::Json args, commands::ReplyFn reply)>;
    // Opens an http(s), mailto or tel address with the desktop's default application.
    using LinkOpener = std::function<void(const std::string& url)>;

    // `automation`: the view is controlled by automation and its context accepts a WebDriver
    // session. Off, WebKit refuses every session.
    WebViewHost(MainLoopQueue& queue, const context::EmbeddedFileTable& files, bool automation = false);
    ~WebViewHost();
    WebViewHost(const WebViewHost&) = delete;
    WebViewHost& operator=(const WebViewHost&) = delete;

    GtkWidget* widget() const;
    void load(const std::string& url);

    // All three are set on the main thread before the main loop runs; until then the page is
    // not answered (it cannot ask yet).
    void set_command_handler(CommandHandler handler) { command_handler_ = std::move(handler); }
    void set_asset_scope(std::filesystem::path root) { asset_scope_ = std::move(root); }
    void set_link_opener(LinkOpener opener) { link_opener_ = std::move(opener); }
    // Called on the main thread after each reply has been handed to the page.
    void set_reply_observer(std::function<void()> observer) { reply_observer_ = std::move(observer); }
    // Called on the main thread when the page's process has ended, before the page is loaded
    // again: whatever the page held is gone with it.
    void set_page_lost_observer(std::function<void()> observer) { page_lost_observer_ = std::move(observer); }

    // Main thread only; an event sent before the page has set its receiver is lost.
    void emit(std::string_view name, const commands::Value& payload);
    // Like emit, and tells on the main thread whether the page took the event: true once one of
    // its listeners ran, false when it has none or could not run it (its process gone). A page
    // stuck in a script answers when the script ends, if ever.
    void emit_answered(std::string_view name, const commands::Value& payload, std::function<void(bool taken)> taken);

private:
    struct Callbacks;

    MainLoopQueue& queue_;
    const context::EmbeddedFileTable& files_;
    WebKitWebView* view_ = nullptr;
    CommandHandler command_handler_;
    LinkOpener link_opener_;
    std::function<void()> reply_observer_;
    std::function<void()> page_lost_observer_;
    std::optional<std::filesystem::path> asset_scope_;
    core::WorkerPool asset_readers_{2};
    WebKitWebContext* web_context_ = nullptr;
};

// The backend's events, handed to the page in the order they were emitted (with the replies).
class PageEventSink final : public commands::EventSink {
public:
    PageEventSink(MainLoopQueue& queue, WebViewHost& view) : queue_(queue), view_(view) {}
    void emit(std::string_view name, const commands::Value& payload) override;

private:
    MainLoopQueue& queue_;
    WebViewHost& view_;
};

}  // namespace cairnote::platform::gtk
