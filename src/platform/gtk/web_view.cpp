/*
 * Hosts the WebKitGTK view that shows the application's page and is the page's only channel to the
 * backend. The constructor builds a web context that serves the app and asset schemes, a content
 * manager whose script message handler with reply carries commands, and the view, then connects
 * policy, context-menu and process-end signals to the static Callbacks. A command arrives in
 * message, is checked, and goes to command_handler_; its reply is posted to the main loop queue
 * before any WebKit object is touched. Asset files are opened on the asset_readers_ pool and
 * answered the same way, while events go to the page through emit and emit_answered.
 */
#include "platform/gtk/web_view.hpp"

#include <unistd.h>

#include <algorithm>
#include <vector>

#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "context/asset_files.hpp"
#include "context/permissions.hpp"
#include "core/allocator.hpp"
#include "core/logging.hpp"

namespace cairnote::platform::gtk {

namespace {

spdlog::logger& log() { return core::logger("cairnote_lib::webview"); }

// A reply handle of WebKit, answered and released on the main thread only.
struct PendingReply {
    // Holds a reference until the reply is given, then becomes null, so release_unanswered sends
    // its error only for a command that was never answered.
    WebKitScriptMessageReply* reply;
    // Referenced so the reply string can still be created in the page's context after message has
    // returned.
    JSCContext* context;
};

// Runs on the main thread once the last copy of a reply function is gone, so a handler that drops
// its reply without calling it still ends the page's wait with an error.
void release_unanswered(PendingReply* pending) {
    if (pending->reply) {
        webkit_script_message_reply_return_error_message(pending->reply, "the command was dropped without an answer");
        webkit_script_message_reply_unref(pending->reply);
    }
    g_object_unref(pending->context);
    delete pending;
}

// Checked on navigation actions, before the response says which frame the load is for;
// main_frame_may_show narrows it at the response.
bool navigation_stays(std::string_view url) {
    // Asset documents may load into frames, where their policy sandboxes them without script;
    // whether a load is for the main frame is only known at its response (main_frame_may_show).
    return context::is_app_page_url(url) || url.starts_with(context::kAssetUrlPrefix) || url == "about:blank" ||
           url == "about:srcdoc";
}

// The main frame shows the application's page and nothing else: a link to a stored image or PDF
// that replaced it would take the whole interface (and its command channel) away.
bool main_frame_may_show(std::string_view url) {
    // An asset URL passes navigation_stays but fails here, so it may fill a frame but never
    // replace the page.
    return context::is_app_page_url(url) || url == "about:blank";
}

// A reload throws away everything typed and not saved; going back or forward, or loading a link
// or a frame in the page's place or in a window of its own, leaves the page just as surely.
constexpr WebKitContextMenuAction kLeadingAway[] = {
    WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
    WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
    WEBKIT_CONTEXT_MENU_ACTION_STOP,
    WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
};

bool leads_away(WebKitContextMenuItem* item) {
    // Any other action, custom entries included, stays in the menu.
    return std::ranges::find(kLeadingAway, webkit_context_menu_item_get_stock_action(item)) != std::end(kLeadingAway);
}

// The reason a page's process ended, as the restored page reads it; none for an end the program
// asked for itself.
std::optional<std::string_view> restore_reason(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "memory";
    // Any other reason gives none, so process_ended neither reports nor reloads.
    default: return std::nullopt;
    }
}

// Calls the page's event receiver with the name and the payload as arguments; answers whether a
// listener of the page took the event.
constexpr const char* kDeliverEvent =
    "if (typeof window.__cairnoteEmit !== 'function') return false;"
    "return window.__cairnoteEmit(name, JSON.parse(payload)) === true;";

GVariant* event_arguments(std::string_view name, const commands::Value& payload) {
    // Compact text, with invalid UTF-8 replaced rather than thrown on; the page parses it back
    // with JSON.parse.
    std::string payload_text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    // The dictionary keys become the argument names kDeliverEvent reads, so the event reaches the
    // page as data and is never built into script.
    g_variant_dict_insert_value(&arguments, "name", g_variant_new_string(std::string(name).c_str()));
    g_variant_dict_insert_value(&arguments, "payload", g_variant_new_string(payload_text.c_str()));
    return g_variant_dict_end(&arguments);
}

}  // namespace

int remove_leading_away(WebKitContextMenu* menu) {
    std::vector<WebKitContextMenuItem*> items;
    std::vector<WebKitContextMenuItem*> leaving;
    // Leaving items are collected first and removed after the walk, since removing while walking
    // would break the GList being followed.
    for (GList* node = webkit_context_menu_get_items(menu); node; node = node->next) {
        auto* item = WEBKIT_CONTEXT_MENU_ITEM(node->data);
        (leads_away(item) ? leaving : items).push_back(item);
    }
    // A separator stays only between two entries that stay, once each run of them is one.
    bool entry_before = false;
    // E.g. Copy, Sep, Reload, Sep, Paste leaves Copy, Sep, Sep, Paste here; the first Sep has
    // entries on both sides and stays, the second follows a kept separator and goes, giving Copy,
    // Sep, Paste. A leading or trailing separator always goes.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!webkit_context_menu_item_is_separator(items[i])) {
            entry_before = true;
            continue;
        }
        bool entry_after = std::any_of(items.begin() + static_cast<std::ptrdiff_t>(i) + 1, items.end(),
                                       [](WebKitContextMenuItem* item) { return !webkit_context_menu_item_is_separator(item); });
        if (entry_before && entry_after) entry_before = false;
        else leaving.push_back(items[i]);
    }
    // Only real entries are counted; removed separators are not.
    int removed = 0;
    for (WebKitContextMenuItem* item : leaving) {
        if (!webkit_context_menu_item_is_separator(item)) ++removed;
        webkit_context_menu_remove(menu, item);
    }
    return removed;
}

std::string restored_page_url(std::string_view page_url, std::string_view reason) {
    std::string_view route;
    if (context::is_app_page_url(page_url)) {
        // The route keeps its '#', e.g. a page at "#/notes/4" with reason "crashed" gives
        // kAppStartUrl followed by "?restored=crashed#/notes/4"; a page that is not the app's, or
        // has no fragment, restarts at the start page.
        if (auto hash = page_url.find('#'); hash != std::string_view::npos) route = page_url.substr(hash);
    }
    return std::string(context::kAppStartUrl) + "?restored=" + std::string(reason) + std::string(route);
}

void finish_scheme_request(WebKitURISchemeRequest* request, context::SchemeResponse response) {
    GInputStream* stream = nullptr;
    gint64 length = 0;
    if (response.file && response.file->valid()) {
        // WebKit reads the open file as it needs it; the stream closes the file when it goes.
        int fd = ::dup(response.file->get());
        if (fd >= 0) {
            stream = g_unix_input_stream_new(fd, TRUE);
            length = static_cast<gint64>(response.file_size);
        }
    }
    // Used when there is no file or dup failed; the body is then sent instead, possibly empty.
    if (!stream) {
        // The body moves to the heap so the bytes can point at it without a copy; the free
        // function deletes it when the last bytes reference is dropped.
        auto* body = new std::string(std::move(response.body));
        GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                                   [](gpointer data) { delete static_cast<std::string*>(data); }, body);
        length = static_cast<gint64>(g_bytes_get_size(bytes));
        stream = g_memory_input_stream_new_from_bytes(bytes);
        // The memory stream holds its own reference to the bytes.
        g_bytes_unref(bytes);
    }
    WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
    webkit_uri_scheme_response_set_content_type(answer, response.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, answer);
    // The response keeps the stream; only the references taken here are dropped.
    g_object_unref(answer);
    g_object_unref(stream);
}

struct WebViewHost::Callbacks {
    static void page_request(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<WebViewHost*>(data);
        // Page files come from the embedded table and are answered at once on the main thread.
        finish_scheme_request(request, context::serve_page_request(self->files_, webkit_uri_scheme_request_get_uri(request)));
    }

    static void asset_request(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<WebViewHost*>(data);
        if (!self->asset_scope_) {
            // Before the asset scope is set, an asset request gets a 503 instead of being left
            // waiting.
            finish_scheme_request(request, {.status = 503, .content_type = "text/plain", .body = "not ready", .headers = {}, .file = nullptr, .file_size = 0});
            return;
        }
        // Resolving and opening the file stays off the main thread; its bytes are streamed.
        g_object_ref(request);
        self->asset_readers_.post([self, request, url = std::string(webkit_uri_scheme_request_get_uri(request)),
                                   root = *self->asset_scope_] {
            auto response = context::serve_asset_request(url, root);
            self->queue_.post([request, response = std::move(response)]() mutable {
                finish_scheme_request(request, std::move(response));
                g_object_unref(request);
            });
        });
    }

    static gboolean message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
        auto* self = static_cast<WebViewHost*>(data);
        // The reply is answered after this callback returns, so it needs its own reference.
        webkit_script_message_reply_ref(reply);
        auto* pending = new PendingReply{reply, JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
        MainLoopQueue& queue = self->queue_;
        // The deleter only posts the release, so the last copy of answer may be destroyed on any
        // thread while WebKit objects are touched on the main thread only; queue must outlive
        // every copy.
        std::shared_ptr<PendingReply> holder(pending, [&queue](PendingReply* p) {
            queue.post([p] { release_unanswered(p); });
        });
        commands::ReplyFn answer = [self, holder](commands::Reply result) {
            self->queue_.post([self, holder, text = commands::envelope(std::move(result))]() mutable {
                // A second call of the same reply function finds the reply gone and does nothing,
                // so each command is answered once.
                if (!holder->reply) return;
                JSCValue* envelope = jsc_value_new_string(holder->context, text.c_str());
                webkit_script_message_reply_return_value(holder->reply, envelope);
                g_object_unref(envelope);
                // The page has its own copy: a large reply's buffer serves the next one.
                core::keep_reply_buffer(std::move(text));
                // Nulling after the unref leaves release_unanswered only the context to drop.
                webkit_script_message_reply_unref(holder->reply);
                holder->reply = nullptr;
                if (self->reply_observer_) self->reply_observer_();
            });
        };

        // The check uses the view's current address; a view with none is treated as an empty
        // string and refused.
        const char* uri = webkit_web_view_get_uri(self->view_);
        std::string page = uri ? uri : "";
        if (!context::is_app_page_url(page)) {
            log().warn("refused a command from {}", page);
            answer(std::unexpected(std::string("commands are accepted only from the application's own page")));
            // TRUE tells WebKit the reply is taken care of here, even when it is an error.
            return TRUE;
        }
        char* text = jsc_value_to_json(value, 0);
        // Parsing without exceptions gives a discarded value on bad JSON, which is not an object
        // and ends in the format error below.
        core::Json message = text ? core::Json::parse(text, nullptr, false) : core::Json();
        g_free(text);
        auto command = message.is_object() ? message.find("cmd") : message.end();
        if (command == message.end() || !command->is_string()) {
            answer(std::unexpected(std::string("a command message is an object {cmd, args}")));
            return TRUE;
        }
        core::Json args = core::Json::object();
        // A missing or null args becomes an empty object, e.g. {"cmd":"x"} runs with {};
        // {"cmd":"x","args":[1]} is refused.
        if (auto found = message.find("args"); found != message.end() && !found->is_null()) args = *found;
        if (!args.is_object()) {
            answer(std::unexpected(std::string("the arguments of a command are an object")));
            return TRUE;
        }
        if (!self->command_handler_) {
            answer(std::unexpected(std::string("the application is not ready")));
            return TRUE;
        }
        // The handler owns answer from here; the holder lives as long as any copy of it.
        self->command_handler_(command->get<std::string>(), std::move(args), std::move(answer));
        return TRUE;
    }

    static void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
        auto* self = static_cast<WebViewHost*>(data);
        log().info("automation session {} started", webkit_automation_session_get_id(session));
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, "Cairnote");
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        // Every new browsing context the session asks for is answered by automation_view.
        g_signal_connect(session, "create-web-view", G_CALLBACK(&Callbacks::automation_view), self);
    }

    // Every browsing context the session asks for is the main window's view: there is no other.
    static WebKitWebView* automation_view(WebKitAutomationSession*, gpointer data) {
        return static_cast<WebViewHost*>(data)->view_;
    }

    static gboolean context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
        remove_leading_away(menu);
        // Returning TRUE tells WebKit not to show the menu.
        return webkit_context_menu_get_n_items(menu) == 0;  // nothing left to offer: no menu at all
    }

    static void process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
        auto* self = static_cast<WebViewHost*>(data);
        auto why = restore_reason(reason);
        // An end the program asked for is left alone, with no reload.
        if (!why) return;
        if (self->page_lost_observer_) self->page_lost_observer_();
        const char* uri = webkit_web_view_get_uri(view);
        // A view with no address restarts at the start page with no route.
        std::string url = restored_page_url(uri ? uri : "", *why);
        log().error("界面进程意外结束（{}），重新载入界面: {}", *why, url);
        webkit_web_view_load_uri(view, url.c_str());
    }

    static void event_answered(GObject* view, GAsyncResult* result, gpointer data) {
        // The heap function made by emit_answered is freed here, whatever the outcome.
        std::unique_ptr<std::function<void(bool)>> taken(static_cast<std::function<void(bool)>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        bool took = false;
        if (value) {
            // Only a boolean true counts as taken; any other value, or an error, gives false, and
            // the callback always runs exactly once.
            took = jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
            g_object_unref(value);
        } else if (error) {
            log().warn("the page could not take an event: {}", error->message);
            g_error_free(error);
        }
        (*taken)(took);
    }

    static gboolean decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
        auto* self = static_cast<WebViewHost*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
            auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            // Subframe and subresource responses get WebKit's default handling.
            if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
            std::string url = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
            if (main_frame_may_show(url)) return FALSE;
            log().info("refused to show {} in place of the page", url);
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        // Other decision types get WebKit's default handling.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return FALSE;
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        std::string url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        bool opens_new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
        // An in-place load of an allowed address goes ahead; a new-window request never opens a
        // WebKit window.
        if (!opens_new_window && navigation_stays(url)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        // A link meant for a new window, or clicked with Ctrl or Shift, opens in the desktop's
        // default application when its scheme is one the opener allows; nothing else leaves the page.
        bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
        guint modifiers = webkit_navigation_action_get_modifiers(action);
        // E.g. a plain click on an https link gives false and is only logged; the same click with
        // Ctrl or Shift, or aimed at a new window, gives true.
        bool external_click = link && (opens_new_window || (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)));
        // The link leaves the page only when its scheme is allowed and an opener has been set; in
        // every case the navigation itself is ignored.
        if (external_click && context::opener_allows_url(url) && self->link_opener_) self->link_opener_(url);
        else log().info("refused navigation to {}", url);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
};

WebViewHost::WebViewHost(MainLoopQueue& queue, const context::EmbeddedFileTable& files, bool automation)
    : queue_(queue), files_(files) {
    WebKitWebContext* web_context = webkit_web_context_new();
    web_context_ = web_context;
    // With automation off, WebKit refuses every session.
    webkit_web_context_set_automation_allowed(web_context, automation);
    if (automation)
        g_signal_connect(web_context, "automation-started", G_CALLBACK(&Callbacks::automation_started), this);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    // Both schemes count as secure and CORS-enabled, so the page may fetch from them.
    for (std::string_view scheme : {context::kAppScheme, context::kAssetScheme}) {
        std::string name(scheme);
        webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
    }
    // The handlers get this as their data and have no destroy function; the context is released in
    // the destructor.
    webkit_web_context_register_uri_scheme(web_context, std::string(context::kAppScheme).c_str(), &Callbacks::page_request,
                                           this, nullptr);
    webkit_web_context_register_uri_scheme(web_context, std::string(context::kAssetScheme).c_str(),
                                           &Callbacks::asset_request, this, nullptr);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The detailed signal name binds this handler only to the channel named kMessageHandlerName.
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + kMessageHandlerName).c_str(),
                     G_CALLBACK(&Callbacks::message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandlerName, nullptr);

    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                         content, "is-controlled-by-automation", automation ? TRUE : FALSE, nullptr));
    // Sinking makes the view owned here; after it the view holds the content manager, so the local
    // reference is dropped.
    g_object_ref_sink(view_);
    g_object_unref(content);
    // A driven page's console goes to standard output, where the driver's log keeps it: that is
    // where a scenario reads the page's errors and policy reports.
    if (automation) webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view_), TRUE);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(&Callbacks::decide), this);
    g_signal_connect(view_, "context-menu", G_CALLBACK(&Callbacks::context_menu), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&Callbacks::process_ended), this);
}

WebViewHost::~WebViewHost() {
    // Disconnecting first keeps signals that fire during teardown from reaching a destroyed
    // object.
    g_signal_handlers_disconnect_by_data(web_context_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_object_unref(view_);
    g_object_unref(web_context_);
}

GtkWidget* WebViewHost::widget() const { return GTK_WIDGET(view_); }

void WebViewHost::load(const std::string& url) { webkit_web_view_load_uri(view_, url.c_str()); }

void WebViewHost::emit(std::string_view name, const commands::Value& payload) {
    // The length -1 marks NUL-terminated source; with no callback the result is discarded and a
    // failure goes unseen.
    webkit_web_view_call_async_javascript_function(view_, kDeliverEvent, -1, event_arguments(name, payload), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
}

void WebViewHost::emit_answered(std::string_view name, const commands::Value& payload,
                                std::function<void(bool taken)> taken) {
    // The heap copy of taken passes to event_answered, which frees it.
    webkit_web_view_call_async_javascript_function(view_, kDeliverEvent, -1, event_arguments(name, payload), nullptr,
                                                   nullptr, nullptr, &Callbacks::event_answered,
                                                   new std::function<void(bool)>(std::move(taken)));
}

void PageEventSink::emit(std::string_view name, const commands::Value& payload) {
    // The name and payload are copied into the task, which runs on the main thread in posting
    // order on the same queue as the replies; the view must outlive every posted task.
    queue_.post([&view = view_, name = std::string(name), payload] { view.emit(name, payload); });
}

}  // namespace cairnote::platform::gtk
