/*
 * Checks the router that carries page requests to the desktop platform: which plugin keys a window
 * may call, and how granted calls reach the faked window, opener, store, dialog, event and process
 * parts. Each test builds a RouterFixture, sends a key and JSON arguments from a named window
 * through CommandRouter::route, and compares the reply text with what the fakes recorded. Replies
 * become "null"-style JSON dumps on success or "ERR " plus the error on failure, so one string
 * comparison covers both outcomes. Refused keys are expected to stop before any fake records a
 * call, while application commands such as create_note pass from any window.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "commands/areas.hpp"
#include "context/permissions.hpp"
#include "platform/fake/fake_desktop.hpp"
#include "platform/router.hpp"
#include "support/lib/test_support.hpp"

namespace cairnote::platform {
namespace {

using namespace std::chrono_literals;
using commands::Reply;
using core::Json;

// Turns a reply into one comparable string: the JSON dump on success, so an empty result reads
// "null", or "ERR " followed by the error text on failure.
std::string text_of(const Reply& reply) { return reply ? reply->dump() : "ERR " + reply.error(); }

// A router over the real command registry and a migrated data folder, with every platform part
// faked except the stores and the event bridge.
struct RouterFixture {
    // Declared first because members are built in declaration order, and the state, fakes and
    // dispatcher below all take this folder's path.
    testing::TempDir dir;
    // Shared application state handed to the dispatcher's context, so application commands read
    // and write this test's own data folder.
    std::shared_ptr<AppState> state = testing::make_test_state(dir.path());
    fake::FakeDesktop fakes{dir.path()};
    // Uses the full default registry, so application keys resolve to the same commands the program
    // registers, run against the state above.
    commands::Dispatcher dispatcher{commands::default_registry(), commands::CommandContext{state, nullptr, dir.path()}};
    // Holds references to both the dispatcher and the fakes' desktop, so it must stay declared
    // after them.
    CommandRouter router{dispatcher, fakes.desktop()};

    // Sends one request as if from `window` and waits for its reply. The promise is shared with
    // the callback, so it stays alive even if the wait gives up and this frame returns before the
    // callback runs.
    std::string call(std::string key, const char* args = "{}", std::string_view window = "main") {
        auto answer = std::make_shared<std::promise<Reply>>();
        auto reply = answer->get_future();
        router.route(std::move(key), Json::parse(args), window, [answer](Reply r) { answer->set_value(std::move(r)); });
        // A 30 second cap turns a callback that never fires into a failed comparison instead of a
        // test that hangs.
        if (reply.wait_for(30s) != std::future_status::ready) return "NO REPLY";
        return text_of(reply.get());
    }
};

// Calls check_platform_access directly, without routing: a key passes only when it matches a grant
// exactly and comes from the window named main; a trailing space, another window name or an empty
// window name is refused.
TEST(PlatformPermissionTest, OnlyGrantedKeysFromTheMainWindowPass) {
    struct Case {
        const char* key;
        const char* window;
        bool allowed;
    } cases[] = {
        {"plugin:window|minimize", "main", true},
        {"plugin:window|is_maximized", "main", true},
        {"plugin:store|load", "main", true},
        {"plugin:opener|open_url", "main", true},
        {"plugin:updater|download_and_install", "main", true},
        {"plugin:menu|set_as_windows_menu_for_nsapp", "main", true},
        {"plugin:window|set_title", "main", false},
        {"plugin:window|set_size", "main", false},
        {"plugin:webview|create_webview_window", "main", false},
        {"plugin:fs|read_file", "main", false},
        {"plugin:window|minimize ", "main", false},
        {"plugin:window|minimize", "settings", false},
        {"plugin:window|minimize", "", false},
        // Application commands need no grant, whatever asks.
        {"create_note", "main", true},
        {"create_note", "other", true},
    };
    for (const auto& c : cases) {
        auto access = context::check_platform_access(c.key, c.window);
        EXPECT_EQ(access.has_value(), c.allowed) << c.key << " from " << c.window;
        // The error text is only checked for cases that were meant to be refused and were; a
        // wrongly allowed key has already failed the line above.
        if (!c.allowed && !access) {
            EXPECT_EQ(access.error(), std::string(c.key) + " not allowed");
        }
    }
    // Pins the size of the grant list, so adding or removing any grant fails here until this count
    // is changed too.
    EXPECT_EQ(context::allowed_platform_keys().size(), 143u);
}

// Both refusals must happen before the platform is touched: the window fake records nothing for a
// key without a grant or for a granted key from another window.
TEST(PlatformRouterTest, RefusedCommandsNeverReachThePlatform) {
    RouterFixture f;
    std::vector<std::string> observed;
    // The observer is told only of calls that reached the platform, so it should end holding just
    // the one granted minimize.
    f.router.observe_platform_calls([&](std::string_view key, const Json&) { observed.emplace_back(key); });

    EXPECT_EQ(f.call("plugin:window|set_title", R"({"label":"main","value":"x"})"),
              "ERR plugin:window|set_title not allowed");
    EXPECT_EQ(f.call("plugin:window|minimize", R"({"label":"main"})", "other"),
              "ERR plugin:window|minimize not allowed");
    EXPECT_TRUE(f.fakes.window.calls().empty());

    // A granted command with no result replies JSON null, and the fake records both the call and
    // its effect on window state.
    EXPECT_EQ(f.call("plugin:window|minimize", R"({"label":"main"})"), "null");
    EXPECT_EQ(f.fakes.window.calls(), std::vector<std::string>{"minimize"});
    EXPECT_TRUE(f.fakes.window.state().minimized);
    EXPECT_EQ(observed, std::vector<std::string>{"plugin:window|minimize"});
}

// Cases run in order against one fixture, so each sees the state earlier cases left: is_maximized
// reads false, then true after toggle_maximize.
TEST(PlatformRouterTest, WindowCommandsActOnTheMainWindowOnly) {
    RouterFixture f;
    struct Case {
        const char* key;
        const char* args;
        const char* reply;
    } cases[] = {
        {"plugin:window|is_maximized", R"({"label":"main"})", "false"},
        {"plugin:window|toggle_maximize", R"({"label":"main"})", "null"},
        {"plugin:window|is_maximized", R"({"label":"main"})", "true"},
        {"plugin:window|set_always_on_top", R"({"label":"main","value":true})", "null"},
        {"plugin:window|is_always_on_top", R"({})", "true"},
        {"plugin:window|set_always_on_top", R"({"label":"main","value":"yes"})",
         "ERR invalid args `value` for command `set_always_on_top`: invalid type: string \"yes\", expected a boolean"},
        {"plugin:window|start_dragging", R"({"label":"main"})", "null"},
        {"plugin:window|minimize", R"({"label":"preview"})", "ERR window not found"},
        {"plugin:window|close", R"({"label":"main"})", "null"},
        {"plugin:window|is_visible", R"({"label":"main"})", "false"},
        // Granted, but nothing on this desktop answers it.
        {"plugin:window|title", R"({"label":"main"})", "ERR plugin:window|title is not supported on this platform"},
    };
    // A close request hides the window, as the program's window hook does.
    f.fakes.window.on_close_request([&] { (void)f.fakes.window.hide(); });
    // Each failure message names the key and arguments, since several cases share a key.
    for (const auto& c : cases) EXPECT_EQ(f.call(c.key, c.args), c.reply) << c.key << " " << c.args;
    // Only calls that changed the window are recorded: the queries, the set_always_on_top with a
    // string value, the unknown label and the unsupported title add nothing, and close is followed
    // by the hide from the close hook.
    EXPECT_EQ(f.fakes.window.calls(),
              (std::vector<std::string>{"toggle_maximize", "set_always_on_top(true)", "start_dragging", "close", "hide"}));

    // A forced platform failure comes back as the reply's error and leaves always_on_top as the
    // earlier successful call set it. These arguments carry no label and still reach the main
    // window.
    f.fakes.window.force_failure("set_always_on_top", AppError::custom("the window manager refused"));
    EXPECT_EQ(f.call("plugin:window|set_always_on_top", R"({"value":false})"), "ERR the window manager refused");
    EXPECT_TRUE(f.fakes.window.state().always_on_top);
}

// Only http, https, mailto and tel URLs, in any letter case, and absolute paths reach the opener;
// a bare scheme, a URL with a newline, an empty string, a relative path and a path with an
// embedded NUL are refused.
TEST(PlatformRouterTest, OpenerOpensOnlyWebMailAndPhoneLinksAndAbsolutePaths) {
    RouterFixture f;
    struct Case {
        const char* key;
        Json args;
        bool opens;
    } cases[] = {
        {"plugin:opener|open_url", {{"url", "https://example.com/a?b=1"}}, true},
        {"plugin:opener|open_url", {{"url", "http://localhost:8080/"}}, true},
        {"plugin:opener|open_url", {{"url", "HTTPS://EXAMPLE.COM"}}, true},
        {"plugin:opener|open_url", {{"url", "mailto:someone@example.com"}}, true},
        {"plugin:opener|open_url", {{"url", "tel:+861234"}}, true},
        {"plugin:opener|open_url", {{"url", "file:///etc/passwd"}}, false},
        {"plugin:opener|open_url", {{"url", "javascript:alert(1)"}}, false},
        {"plugin:opener|open_url", {{"url", "ftp://example.com/"}}, false},
        {"plugin:opener|open_url", {{"url", "https:"}}, false},
        {"plugin:opener|open_url", {{"url", "https://a\n--new-window"}}, false},
        {"plugin:opener|open_url", {{"url", ""}}, false},
        {"plugin:opener|open_path", {{"path", "/home/me/报告.pdf"}}, true},
        {"plugin:opener|open_path", {{"path", "notes/a.md"}}, false},
        {"plugin:opener|open_path", {{"path", std::string("/tmp/a\0b", 8)}}, false},
    };
    std::vector<std::string> expected_calls;
    for (const auto& c : cases) {
        // The argument name is picked from the key's suffix, so one table serves both open_url and
        // open_path.
        bool url = std::string_view(c.key).ends_with("open_url");
        std::string target = url ? c.args["url"].get<std::string>() : c.args["path"].get<std::string>();
        // The JSON arguments are dumped and parsed again inside call, so the embedded NUL travels
        // as a JSON escape.
        auto reply = f.call(c.key, c.args.dump().c_str());
        if (c.opens) {
            EXPECT_EQ(reply, "null") << target;
            // Expected opener calls are collected only for cases that open, so the final
            // comparison shows no refused target reached the opener.
            expected_calls.push_back((url ? "open_url " : "open_path ") + target);
        } else {
            EXPECT_EQ(reply, "ERR Not allowed to open " + std::string(url ? "url " : "path ") + target) << target;
        }
    }
    EXPECT_EQ(f.fakes.opener.calls(), expected_calls);
}

// load answers a resource id, 1 for the first store opened here, and later calls address the store
// by that id; get of a key never set answers [null,false].
TEST(PlatformRouterTest, StoreKeepsSettingsInARealFileInTheDataFolder) {
    RouterFixture f;
    auto file = f.dir / "settings.json";
    EXPECT_EQ(f.call("plugin:store|load", R"({"path":"settings.json"})"), "1");
    EXPECT_EQ(f.call("plugin:store|get", R"({"rid":1,"key":"lightTheme"})"), "[null,false]");
    EXPECT_EQ(f.call("plugin:store|set", R"({"rid":1,"key":"lightTheme","value":"light-warm"})"), "null");
    EXPECT_EQ(f.call("plugin:store|set", R"({"rid":1,"key":"alwaysOnTop","value":true})"), "null");
    // set only changes the open store in memory; the file appears only once save is called.
    EXPECT_FALSE(std::filesystem::exists(file)) << "nothing is written before save";
    EXPECT_EQ(f.call("plugin:store|save", R"({"rid":1})"), "null");
    // Parsed JSON is compared, so key order and whitespace in the file do not matter.
    EXPECT_EQ(Json::parse(testing::read_file(file)), Json::parse(R"({"lightTheme":"light-warm","alwaysOnTop":true})"));

    // Loading the same file again answers the open store; a later run reads the file.
    EXPECT_EQ(f.call("plugin:store|load", R"({"path":"./settings.json"})"), "1");
    // Built directly over the same folder, without the router, to show the saved file is read back
    // with the boolean keeping its type.
    KeyValueStores next_run(f.dir.path());
    auto id = testing::expect_ok(next_run.load("settings.json"));
    EXPECT_EQ(testing::expect_ok(next_run.get(id, "alwaysOnTop")), Json(true));

    // An id that no load returned is refused by number.
    EXPECT_EQ(f.call("plugin:store|get", R"({"rid":9,"key":"x"})"), "ERR resource id 9 invalid");
    // A set without a value fails while parsing arguments, before the store is touched.
    EXPECT_EQ(f.call("plugin:store|set", R"({"rid":1,"key":"x"})"),
              "ERR invalid args `value` for command `set`: command set missing required key value");
}

TEST(PlatformRouterTest, StorePathsStayInsideTheDataFolderAndBrokenFilesAreLeftAlone) {
    RouterFixture f;
    // Parent escapes, absolute paths, the empty path, "." and "a/..", which collapses to the
    // folder itself, are all refused with one message that ends with the path as given.
    for (const char* path : {"../settings.json", "/tmp/settings.json", "a/../../settings.json", "", ".", "a/.."}) {
        Json args{{"path", path}};
        EXPECT_EQ(f.call("plugin:store|load", args.dump().c_str()),
                  "ERR 参数无效: store path must lie inside the data folder: " + std::string(path))
            << path;
    }
    // A nested relative path is accepted, and save creates its missing parent folder.
    EXPECT_EQ(f.call("plugin:store|load", R"({"path":"prefs/ui.json"})"), "1");
    EXPECT_EQ(f.call("plugin:store|save", R"({"rid":1})"), "null");
    EXPECT_TRUE(std::filesystem::exists(f.dir / "prefs" / "ui.json"));

    // Both a truncated document and valid JSON that is not an object fail to load, and the file on
    // disk keeps exactly the bytes written.
    for (const char* broken : {"{\"lightTheme\": ", "[1,2]"}) {
        testing::write_file(f.dir / "broken.json", broken);
        auto reply = f.call("plugin:store|load", R"({"path":"broken.json"})");
        EXPECT_TRUE(reply.starts_with("ERR JSON 解析错误: ")) << reply;
        EXPECT_EQ(testing::read_file(f.dir / "broken.json"), broken);
    }
}

// The fake answers each dialog from a queue kept per dialog kind; with nothing queued it answers
// as if the user cancelled.
TEST(PlatformRouterTest, DialogsAnswerWhatTheUserChoseOrNullWhenCancelled) {
    RouterFixture f;
    const char* open_args =
        R"({"options":{"multiple":false,"directory":false,"filters":[{"name":"Markdown","extensions":["md","markdown"]}]}})";
    // ASSERT because every later expectation on this call depends on the answer having been
    // queued.
    ASSERT_TRUE(f.fakes.dialogs.queue_answer(fake::DialogKind::Open, "/home/me/读书笔记.md"));
    EXPECT_EQ(f.call("plugin:dialog|open", open_args), "\"/home/me/读书笔记.md\"");
    // The filter list is parsed into typed options before reaching the platform, and the fake
    // keeps the last options it was given.
    auto options = f.fakes.dialogs.last_open_options();
    ASSERT_TRUE(options);
    ASSERT_EQ(options->filters.size(), 1u);
    EXPECT_EQ(options->filters[0].name, "Markdown");
    EXPECT_EQ(options->filters[0].extensions, (std::vector<std::string>{"md", "markdown"}));

    // Nothing queued, or a queued null: the user cancelled.
    EXPECT_EQ(f.call("plugin:dialog|open", open_args), "null");
    ASSERT_TRUE(f.fakes.dialogs.queue_answer(fake::DialogKind::Open, nullptr));
    EXPECT_EQ(f.call("plugin:dialog|open", open_args), "null");

    // A multiple-selection answer comes back as a JSON array of paths, in the queued order.
    ASSERT_TRUE(f.fakes.dialogs.queue_answer(fake::DialogKind::Open, Json::array({"/a.pdf", "/b.pdf"})));
    EXPECT_EQ(f.call("plugin:dialog|open", R"({"options":{"multiple":true}})"), R"(["/a.pdf","/b.pdf"])");

    ASSERT_TRUE(f.fakes.dialogs.queue_answer(fake::DialogKind::Save, "/home/me/backup.zip"));
    EXPECT_EQ(f.call("plugin:dialog|save", R"({"options":{"defaultPath":"cairnote-backup-2024-05-01.zip"}})"),
              "\"/home/me/backup.zip\"");
    // The default file name reaches the platform unchanged.
    EXPECT_EQ(f.fakes.dialogs.last_save_options()->default_path, "cairnote-backup-2024-05-01.zip");

    // The one queued Confirm answer is used by confirm; ask, with nothing left queued for it,
    // answers false.
    ASSERT_TRUE(f.fakes.dialogs.queue_answer(fake::DialogKind::Confirm, true));
    EXPECT_EQ(f.call("plugin:dialog|confirm", R"({"message":"删除？"})"), "true");
    EXPECT_EQ(f.call("plugin:dialog|ask", R"({"message":"继续？"})"), "false");

    // A filter without extensions is rejected while parsing arguments, naming the missing field.
    EXPECT_EQ(f.call("plugin:dialog|open", R"({"options":{"filters":[{"name":"x"}]}})"),
              "ERR invalid args `options` for command `open`: missing field `extensions`");
    // queue_answer refuses answers that do not fit the kind: a number for an open dialog, a string
    // for a confirm.
    EXPECT_FALSE(f.fakes.dialogs.queue_answer(fake::DialogKind::Open, 3));
    EXPECT_FALSE(f.fakes.dialogs.queue_answer(fake::DialogKind::Confirm, "yes"));
}

// An emit from the page reaches only the listener registered on the fakes' event bridge for that
// event name; a missing payload arrives as null.
TEST(PlatformRouterTest, PageEventsReachTheBackendsListeners) {
    RouterFixture f;
    std::vector<Json> seen;
    auto id = f.fakes.events.listen("ui:always-on-top-changed", [&](const Json& payload) { seen.push_back(payload); });
    f.fakes.events.listen("other", [&](const Json&) { seen.push_back("wrong listener"); });

    EXPECT_EQ(f.call("plugin:event|emit", R"({"event":"ui:always-on-top-changed","payload":true})"), "null");
    EXPECT_EQ(f.call("plugin:event|emit", R"({"event":"ui:always-on-top-changed"})"), "null");
    // A name with spaces is rejected during argument parsing, before any listener is looked up.
    EXPECT_EQ(f.call("plugin:event|emit", R"({"event":"ui always on top","payload":false})"),
              "ERR invalid args `event` for command `emit`: Event name must include only alphanumeric characters, "
              "`-`, `/`, `:` and `_`");
    // After unlisten the last emit reaches no one, so seen keeps only the first two payloads.
    f.fakes.events.unlisten(id);
    EXPECT_EQ(f.call("plugin:event|emit", R"({"event":"ui:always-on-top-changed","payload":false})"), "null");
    EXPECT_EQ(seen, (std::vector<Json>{true, nullptr}));
}

// Application commands run from any window name; set_config followed by get_config round-trips
// through the fixture's real state.
TEST(PlatformRouterTest, ApplicationCommandsGoToTheDispatcherUnchecked) {
    RouterFixture f;
    EXPECT_EQ(f.call("set_config", R"({"key":"theme","value":"dark"})", "any-window"), "null");
    EXPECT_EQ(f.call("get_config", R"({"key":"theme"})", "any-window"), "\"dark\"");
    // An unknown key without the plugin prefix is answered by the dispatcher's own not-found
    // error.
    EXPECT_EQ(f.call("no_such_command", "{}"), "ERR Command no_such_command not found");
    // Launch at login and restart, as the settings page and the update prompt use them.
    EXPECT_EQ(f.call("plugin:autostart|enable"), "null");
    EXPECT_EQ(f.call("plugin:autostart|is_enabled"), "true");
    EXPECT_EQ(f.call("plugin:process|restart"), "null");
    // Restart reaches the process fake once and is recorded by name.
    EXPECT_EQ(f.fakes.process.calls(), std::vector<std::string>{"restart"});
}

}  // namespace
}  // namespace cairnote::platform
