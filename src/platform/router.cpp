/*
 * Routes each request from the page. Keys that are not platform keys go straight to the command
 * dispatcher. Platform keys pass the permission check, are shown to the optional observer and then
 * run here. run_platform hands updater keys to run_updater when an update service is set;
 * otherwise it looks the key up in the kCommands table, whose bodies read their arguments through
 * Args and act on the Desktop parts. Platform replies are wrapped by once, so the error reply from
 * the catch cannot follow an answer already given.
 */
#include "platform/router.hpp"

#include <atomic>
#include <exception>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "context/permissions.hpp"

namespace cairnote::core {

// Lets read_record parse each element of a dialog's "filters" list as a record named DialogFilter
// with name and extensions fields.
template <>
struct JsonReader<platform::FileFilter> {
    static Parsed<platform::FileFilter> read(const Json& value) {
        platform::FileFilter filter;
        TRY(read_record(value, "DialogFilter", {field("name", filter.name), field("extensions", filter.extensions)}));
        return filter;
    }
};

}  // namespace cairnote::core

namespace cairnote::platform {

namespace {

using commands::Args;
using commands::Reply;
using commands::ReplyFn;
using commands::Value;
using core::Json;
using core::Parsed;

// A body either answers at once, or (the dialogs) takes the reply over and answers when the
// user has decided; its error return then means the call was refused before anything was shown.
struct PlatformCommand {
    // The full command key the page sends, compared exactly by find_command.
    std::string_view key;
    // Set for commands that answer at once; the Reply it returns is sent as the answer.
    Reply (*run)(const Args&, Desktop&) = nullptr;
    // Set instead of run for the dialogs. Every kCommands entry sets exactly one of the two, and
    // run_platform tries run first.
    Parsed<void> (*start)(const Args&, Desktop&, ReplyFn) = nullptr;
};

// Only one window is served: an absent label or kMainWindowLabel passes, and any other label is
// refused with "window not found".
Parsed<void> main_window_only(const Args& args) {
    auto label = TRY(args.get_optional<std::string>("label"));
    if (label && *label != kMainWindowLabel) return std::unexpected(std::string("window not found"));
    return {};
}

template <typename T>
Reply window_query(const Args& args, Result<T> (MainWindow::*query)(), Desktop& desktop) {
    TRY(main_window_only(args));
    return commands::to_reply((desktop.window.*query)());
}

Reply window_action(const Args& args, Unit (MainWindow::*action)(), Desktop& desktop) {
    TRY(main_window_only(args));
    return commands::to_reply((desktop.window.*action)());
}

// Reads the required "event" argument and refuses names that fail is_valid_event_name; the message
// names the command as Args reports it.
Parsed<std::string> event_name(const Args& args) {
    auto name = TRY(args.get<std::string>("event"));
    if (!is_valid_event_name(name))
        return std::unexpected(fmt::format(
            "invalid args `event` for command `{}`: Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`",
            args.command()));
    return name;
}

Parsed<KeyValueStores::StoreId> store_id(const Args& args) {
    // The page sends the store number as a signed integer. Anything outside 0 to the StoreId
    // maximum, such as -1 or 4294967296, is refused before the cast, so it cannot wrap around to
    // another store's number.
    auto rid = TRY(args.get<std::int64_t>("rid"));
    if (rid < 0 || rid > std::numeric_limits<KeyValueStores::StoreId>::max())
        return std::unexpected(fmt::format("resource id {} invalid", rid));
    return static_cast<KeyValueStores::StoreId>(rid);
}

// Accepts any JSON value unchanged; used for event payloads and stored values.
Parsed<Json> any_value(const Json& value) { return value; }

Parsed<OpenDialogOptions> read_open_options(const Json& value) {
    std::optional<std::string> title, default_path;
    std::optional<std::vector<FileFilter>> filters;
    std::optional<bool> multiple, directory;
    TRY(core::read_record(value, "OpenDialogOptions",
                          {core::field("title", title), core::field("defaultPath", default_path),
                           core::field("filters", filters), core::field("multiple", multiple),
                           core::field("directory", directory)}));
    // Absent fields default to an empty title, path and filter list, with multiple and directory
    // off.
    return OpenDialogOptions{title.value_or(""), filters.value_or(std::vector<FileFilter>{}),
                             default_path.value_or(""), multiple.value_or(false), directory.value_or(false)};
}

Parsed<SaveDialogOptions> read_save_options(const Json& value) {
    std::optional<std::string> title, default_path;
    std::optional<std::vector<FileFilter>> filters;
    TRY(core::read_record(value, "SaveDialogOptions",
                          {core::field("title", title), core::field("defaultPath", default_path),
                           core::field("filters", filters)}));
    return SaveDialogOptions{title.value_or(""), filters.value_or(std::vector<FileFilter>{}), default_path.value_or("")};
}

Parsed<MessageDialogOptions> read_message_options(const Args& args) {
    MessageDialogOptions options;
    options.message = TRY(args.get<std::string>("message"));
    options.title = TRY(args.get_optional<std::string>("title")).value_or("");
    auto kind = TRY(args.get_optional<std::string>("kind")).value_or("info");
    // Any kind other than "warning" or "error", whether absent or something like "question", shows
    // as Info.
    options.kind = kind == "warning" ? MessageKind::Warning : kind == "error" ? MessageKind::Error : MessageKind::Info;
    options.ok_label = TRY(args.get_optional<std::string>("okButtonLabel")).value_or("");
    options.cancel_label = TRY(args.get_optional<std::string>("cancelButtonLabel")).value_or("");
    return options;
}

// One starter serves ask, confirm and message, chosen by the member pointer. A dismissed box
// arrives as no value and answers false.
template <void (Dialogs::*show)(const MessageDialogOptions&, DialogAnswer<bool>)>
Parsed<void> start_message_box(const Args& args, Desktop& desktop, ReplyFn reply) {
    auto options = TRY(read_message_options(args));
    (desktop.dialogs.*show)(options, [reply](std::optional<bool> pressed) { reply(Value(pressed.value_or(false))); });
    return {};
}

std::string opener_refusal(std::string_view what, std::string_view target) {
    return fmt::format("Not allowed to open {} {}", what, target);
}

// Hands out listener numbers 1, 2, 3 and so on, across all threads; nothing is registered against
// them.
std::atomic<std::uint64_t> next_page_listener{1};

const PlatformCommand kCommands[] = {
    // event
    {"plugin:event|emit",
     [](const Args& args, Desktop& desktop) -> Reply {
         auto name = TRY(event_name(args));
         // An absent payload is delivered as JSON null.
         auto payload = TRY(args.get_optional_with("payload", any_value));
         desktop.events.deliver(name, payload.value_or(nullptr));
         return Value(nullptr);
     }},
    {"plugin:event|listen",
     [](const Args& args, Desktop&) -> Reply {
         TRY(event_name(args));
         // Only the event name is checked; the page gets a fresh number back.
         return Value(next_page_listener.fetch_add(1));
     }},
    {"plugin:event|unlisten",
     [](const Args& args, Desktop&) -> Reply {
         TRY(event_name(args));
         // The id is read only so that a call without an integer eventId is refused.
         TRY(args.get<std::int64_t>("eventId"));
         return Value(nullptr);
     }},

    // window
    {"plugin:window|is_maximized",
     [](const Args& a, Desktop& d) { return window_query(a, &MainWindow::is_maximized, d); }},
    {"plugin:window|is_minimized",
     [](const Args& a, Desktop& d) { return window_query(a, &MainWindow::is_minimized, d); }},
    {"plugin:window|is_focused", [](const Args& a, Desktop& d) { return window_query(a, &MainWindow::is_focused, d); }},
    {"plugin:window|is_visible", [](const Args& a, Desktop& d) { return window_query(a, &MainWindow::is_visible, d); }},
    {"plugin:window|is_always_on_top",
     [](const Args& a, Desktop& d) { return window_query(a, &MainWindow::is_always_on_top, d); }},
    {"plugin:window|close", [](const Args& a, Desktop& d) { return window_action(a, &MainWindow::close, d); }},
    {"plugin:window|hide", [](const Args& a, Desktop& d) { return window_action(a, &MainWindow::hide, d); }},
    {"plugin:window|minimize", [](const Args& a, Desktop& d) { return window_action(a, &MainWindow::minimize, d); }},
    {"plugin:window|toggle_maximize",
     [](const Args& a, Desktop& d) { return window_action(a, &MainWindow::toggle_maximize, d); }},
    {"plugin:window|internal_toggle_maximize",
     [](const Args& a, Desktop& d) { return window_action(a, &MainWindow::toggle_maximize, d); }},
    {"plugin:window|start_dragging",
     [](const Args& a, Desktop& d) { return window_action(a, &MainWindow::start_dragging, d); }},
    {"plugin:window|set_always_on_top",
     [](const Args& args, Desktop& desktop) -> Reply {
         TRY(main_window_only(args));
         auto value = TRY(args.get<bool>("value"));
         return commands::to_reply(desktop.window.set_always_on_top(value));
     }},

    // autostart
    {"plugin:autostart|enable",
     [](const Args&, Desktop& desktop) { return commands::to_reply(desktop.launch_at_login.enable()); }},
    {"plugin:autostart|disable",
     [](const Args&, Desktop& desktop) { return commands::to_reply(desktop.launch_at_login.disable()); }},
    {"plugin:autostart|is_enabled",
     [](const Args&, Desktop& desktop) { return commands::to_reply(desktop.launch_at_login.is_enabled()); }},

    // dialog
    {"plugin:dialog|open", nullptr,
     [](const Args& args, Desktop& desktop, ReplyFn reply) -> Parsed<void> {
         // Without options, the dialog opens with all defaults.
         auto options = TRY(args.get_optional_with("options", read_open_options)).value_or(OpenDialogOptions{});
         // Copied out because the answer arrives after this body has returned and must know which
         // shape to send.
         bool multiple = options.multiple;
         desktop.dialogs.open(options, [reply, multiple](std::optional<std::vector<std::string>> paths) {
             // No value means the user cancelled. A single-file dialog that returns an empty list
             // also answers null; otherwise it answers its first path.
             if (!paths) return reply(Value(nullptr));
             if (multiple) return reply(Value(*paths));
             reply(paths->empty() ? Value(nullptr) : Value(paths->front()));
         });
         return {};
     }},
    {"plugin:dialog|save", nullptr,
     [](const Args& args, Desktop& desktop, ReplyFn reply) -> Parsed<void> {
         auto options = TRY(args.get_optional_with("options", read_save_options)).value_or(SaveDialogOptions{});
         desktop.dialogs.save(options, [reply](std::optional<std::string> path) {
             reply(path ? Value(*path) : Value(nullptr));
         });
         return {};
     }},
    {"plugin:dialog|ask", nullptr, start_message_box<&Dialogs::ask>},
    {"plugin:dialog|confirm", nullptr, start_message_box<&Dialogs::confirm>},
    {"plugin:dialog|message", nullptr, start_message_box<&Dialogs::message>},

    // opener
    {"plugin:opener|open_url",
     [](const Args& args, Desktop& desktop) -> Reply {
         auto url = TRY(args.get<std::string>("url"));
         // The scope check comes before the opener, so a refused URL never reaches the desktop;
         // the refusal message repeats the refused text.
         if (!context::opener_allows_url(url)) return std::unexpected(opener_refusal("url", url));
         return commands::to_reply(desktop.opener.open_url(url));
     }},
    {"plugin:opener|open_path",
     [](const Args& args, Desktop& desktop) -> Reply {
         auto path = TRY(args.get<std::string>("path"));
         // Paths get the same treatment: the scope check runs first and the refusal repeats the
         // path.
         if (!context::opener_allows_path(path)) return std::unexpected(opener_refusal("path", path));
         return commands::to_reply(desktop.opener.open_path(path));
     }},

    // process
    {"plugin:process|restart",
     [](const Args&, Desktop& desktop) -> Reply {
         desktop.process.restart();
         // Reached only when restart returns, which the real process controls do not.
         return Value(nullptr);
     }},
    {"plugin:process|exit",
     [](const Args& args, Desktop& desktop) -> Reply {
         auto code = TRY(args.get<std::int32_t>("code"));
         desktop.process.exit(code);
         return Value(nullptr);
     }},

    // notification
    {"plugin:notification|notify",
     [](const Args& args, Desktop& desktop) -> Reply {
         // options is required, but its title and body may be left out, in which case they are
         // empty strings.
         auto options = TRY(args.get_with("options", [](const Json& v) -> Parsed<std::pair<std::string, std::string>> {
             std::optional<std::string> title, body;
             TRY(core::read_record(v, "NotificationOptions", {core::field("title", title), core::field("body", body)}));
             return std::pair{title.value_or(""), body.value_or("")};
         }));
         return commands::to_reply(desktop.notifier.notify(options.first, options.second));
     }},

    // store
    {"plugin:store|load",
     [](const Args& args, Desktop& desktop) -> Reply {
         auto path = TRY(args.get<std::string>("path"));
         // Load errors reach the page as their display text; a path already loaded gives the
         // number it already had.
         auto id = desktop.stores.load(path);
         if (!id) return std::unexpected(id.error().display());
         return Value(*id);
     }},
    {"plugin:store|get",
     [](const Args& args, Desktop& desktop) -> Reply {
         auto id = TRY(store_id(args));
         auto key = TRY(args.get<std::string>("key"));
         auto value = desktop.stores.get(id, key);
         if (!value) return std::unexpected(value.error().display());
         // A stored null answers [null, true], so the flag, not the value, tells an absent key
         // apart from a stored null.
         if (!*value) return Value::array({nullptr, false});
         return Value::array({Value(**value), true});
     }},
    {"plugin:store|set",
     [](const Args& args, Desktop& desktop) -> Reply {
         auto id = TRY(store_id(args));
         auto key = TRY(args.get<std::string>("key"));
         auto value = TRY(args.get_with("value", any_value));
         // Changes memory only; the file changes on store|save.
         return commands::to_reply(desktop.stores.set(id, key, value));
     }},
    {"plugin:store|save",
     [](const Args& args, Desktop& desktop) -> Reply {
         auto id = TRY(store_id(args));
         return commands::to_reply(desktop.stores.save(id));
     }},
};

// Scans the table in order. A key not in it yields null, which run_platform reports as
// unsupported.
const PlatformCommand* find_command(std::string_view key) {
    for (const auto& command : kCommands)
        if (command.key == key) return &command;
    return nullptr;
}

// The reply of one call, made safe against a body that answers and then throws.
ReplyFn once(ReplyFn reply) {
    // Every copy of the returned function shares this flag, so the first call through any copy
    // wins and later calls are dropped; exchange makes this hold across threads.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    return [reply = std::move(reply), answered](Reply value) {
        if (!answered->exchange(true)) reply(std::move(value));
    };
}

}  // namespace

// Dispatcher keys skip the permission check and keep the caller's reply unchanged. A refused
// platform key is answered at once with the check's error, and the observer never sees it.
void CommandRouter::route(std::string key, core::Json args, std::string_view window_label, commands::ReplyFn reply) {
    if (!context::is_platform_key(key)) {
        dispatcher_.submit(std::move(key), std::move(args), std::move(reply));
        return;
    }
    if (auto access = context::check_platform_access(key, window_label); !access) {
        reply(std::unexpected(access.error()));
        return;
    }
    if (observer_) observer_(key, args);
    // Wrapped here so the updater, table and exception paths below can all reply without sending
    // twice.
    run_platform(key, args, once(std::move(reply)));
}

bool CommandRouter::run_updater(std::string_view key, const Args& args, const ReplyFn& reply) {
    // Returning false sends the key on to the table, which has no updater keys, so the call
    // answers "not supported".
    if (!updates_) return false;
    // Shared by both updater commands: an error result becomes the error reply, and any other
    // result becomes the JSON value.
    auto answer = [reply](services::UpdateResult<services::UpdateService::Json> result) {
        if (!result) return reply(std::unexpected(std::move(result).error()));
        reply(Value(std::move(*result)));
    };
    if (key == "plugin:updater|check") {
        updates_->check(answer);
        return true;
    }
    if (key == "plugin:updater|download_and_install") {
        auto rid = args.get<std::int64_t>("rid");
        // The comma operator sends the argument error as the reply and still reports the key as
        // handled.
        if (!rid) return reply(std::unexpected(rid.error())), true;
        auto channel = args.get<std::uint32_t>("onEvent");
        if (!channel) return reply(std::unexpected(channel.error())), true;
        // Copied into the progress callback, which may run after this method returns. Each message
        // goes out as an event such as "channel:7" when the page chose 7.
        auto* events = update_events_;
        std::string event = fmt::format("channel:{}", *channel);
        updates_->download_and_install(
            *rid, [events, event](const services::UpdateService::Json& message) { events->emit(event, message); },
            answer);
        return true;
    }
    return false;
}

void CommandRouter::run_platform(std::string_view key, const core::Json& args, const commands::ReplyFn& reply) {
    if (key.starts_with("plugin:updater|")) {
        // The reader gets the command name without the area, for example "check" for
        // "plugin:updater|check".
        Args reader(key.substr(key.find('|') + 1), &args);
        if (run_updater(key, reader, reply)) return;
    }
    const PlatformCommand* command = find_command(key);
    if (!command) {
        reply(std::unexpected(fmt::format("{} is not supported on this platform", key)));
        return;
    }
    // Argument errors name the command as the page knows it, without the area.
    std::string_view name = key.substr(key.find('|') + 1);
    // A body that throws has a bug; the call is still answered with the text.
    try {
        Args reader(name, &args);
        if (command->run) {
            reply(command->run(reader, desktop_));
        } else if (auto started = command->start(reader, desktop_, reply); !started) {
            reply(std::unexpected(started.error()));
        }
    } catch (const std::exception& error) {
        // Because reply is wrapped by once, this error is dropped when the body had already
        // answered.
        reply(std::unexpected(std::string(error.what())));
    }
}

}  // namespace cairnote::platform
