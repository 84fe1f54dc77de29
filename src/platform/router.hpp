#pragma once
// The command channel's entry: every request of the page passes here. Application commands (bare
// names) go to the dispatcher unchecked; platform commands ("plugin:<area>|<command>") are
// checked against the built-in grants and run against the platform parts.
//
// Arguments of the platform commands, as the page sends them (camelCase keys):
//   window (every command)     {label?: "main"}            another label: "window not found"
//     set_always_on_top        {label?, value: bool}
//     is_maximized, is_minimized, is_focused, is_visible, is_always_on_top   -> bool
//     close, hide, minimize, toggle_maximize, internal_toggle_maximize, start_dragging -> null
//   event|emit                 {event, payload?}           delivered to the backend's listeners
//   event|listen               {event, handler?}           -> a listener number (backend events
//                                                          reach the page whether or not it listens)
//   event|unlisten             {event, eventId}            -> null
//   store|load                 {path}                      -> store number (same path, same number)
//   store|get                  {rid, key}                  -> [value, exists] ([null, false] when absent)
//   store|set                  {rid, key, value}           -> null
//   store|save                 {rid}                       -> null
//   dialog|open                {options?: {title?, defaultPath?, filters?: [{name, extensions}],
//                                          multiple?, directory?}}
//                                                          -> path, or list of paths when multiple; null: cancelled
//   dialog|save                {options?: {title?, defaultPath?, filters?}}   -> path or null
//   dialog|ask, confirm, message  {message, title?, kind?: "info"|"warning"|"error",
//                                  okButtonLabel?, cancelButtonLabel?}        -> bool (false: declined)
//   opener|open_url            {url}                       http(s), mailto and tel only
//   opener|open_path           {path}                      absolute paths only
//   autostart|enable, disable  {}                          -> null
//   autostart|is_enabled       {}                          -> bool
//   process|restart            {}; process|exit {code}
//   notification|notify        {options: {title?, body?}}
//   updater|check              {}                          -> {rid, currentVersion, version, date, body,
//                                                              rawJson}, or null: no newer version
//   updater|download_and_install {rid, onEvent: channel number}   -> null once installed; the
//                                                          download's messages reach the page as the
//                                                          events "channel:<number>" (see below)
// Every other granted key answers "<key> is not supported on this platform".

#include <functional>
#include <string>
#include <string_view>

#include "commands/dispatcher.hpp"
#include "platform/desktop.hpp"
#include "services/updater.hpp"

namespace cairnote::platform {

// Sees each platform call that passed the permission check, with its arguments, before it runs.
using PlatformCallObserver = std::function<void(std::string_view key, const core::Json& args)>;

class CommandRouter {
public:
    CommandRouter(commands::Dispatcher& dispatcher, Desktop desktop) : dispatcher_(dispatcher), desktop_(desktop) {}

    // One request from the web view labelled `window_label`; `reply` is called exactly once,
    // possibly later and on another thread (commands queue on the command thread, dialogs wait
    // for the user).
    void route(std::string key, core::Json args, std::string_view window_label, commands::ReplyFn reply);

    // Set before the first request.
    void observe_platform_calls(PlatformCallObserver observer) { observer_ = std::move(observer); }

    // The updater commands run on `service`. A channel the page hands over (a number it chose) gets
    // its messages as the backend event "channel:<number>" on `events`. Set before the first
    // request; without it the updater commands are not supported.
    void serve_updates(services::UpdateService& service, commands::EventSink& events) {
        updates_ = &service;
        update_events_ = &events;
    }

private:
    void run_platform(std::string_view key, const core::Json& args, const commands::ReplyFn& reply);
    bool run_updater(std::string_view key, const commands::Args& args, const commands::ReplyFn& reply);

    commands::Dispatcher& dispatcher_;
    Desktop desktop_;
    PlatformCallObserver observer_;
    services::UpdateService* updates_ = nullptr;
    commands::EventSink* update_events_ = nullptr;
};

}  // namespace cairnote::platform
