// The window outside the page: a close request hides it, and a later launch brings it forward
// and hands the page its Markdown file.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/main_window.hpp"
#include "platform/fake/fake_desktop.hpp"
#include "desktop/desktop_support.hpp"
#include "support/lib/test_support.hpp"

namespace cairnote {
namespace {

using testing::RecordingEvents;

// FakeWindow runs the close handler synchronously inside close and records each call, so the
// expected order is the close itself and then the hide.
TEST(MainWindowTest, ACloseRequestHidesTheWindowAndIsCancelled) {
    platform::fake::FakeWindow window;
    bool cancelled = false;
    window.on_close_request([&] { cancelled = app::hide_on_close(window); });
    ASSERT_TRUE(window.close());
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(window.calls(), (std::vector<std::string>{"close", "hide"}));
    EXPECT_FALSE(window.state().visible);
}

// Even when hide fails, hide_on_close still reports the close as cancelled, so a failed hide never
// lets the window close.
TEST(MainWindowTest, AHideThatFailsStillCancelsTheClose) {
    platform::fake::FakeWindow window;
    window.force_failure("hide", AppError::custom("no"));
    EXPECT_TRUE(app::hide_on_close(window));
}

// Each case gives the launch arguments and the JSON-quoted path the page should get; the
// expectations pick the first argument after the program path that has no leading dash and ends in
// .md or .markdown in any case. For example, "-psn_0_1234" is skipped and "Notes.MD" is sent as
// "\"Notes.MD\"", while "notes.md.bak" and "--open=a.md" send nothing.
TEST(SecondInstanceTest, BringsTheWindowForwardAndHandsOverTheFirstMarkdownPath) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string payload;  // empty: no event
    } cases[] = {
        {"no arguments", {"/usr/bin/cairnote"}, ""},
        {"dash arguments skipped, case kept", {"/usr/bin/cairnote", "-psn_0_1234", "Notes.MD"}, "\"Notes.MD\""},
        {"first of two", {"cairnote", "a.md", "b.markdown"}, "\"a.md\""},
        {"markdown suffix", {"cairnote", "x/Plan.Markdown"}, "\"x/Plan.Markdown\""},
        {"start minimised only", {"cairnote", "--start-minimized"}, ""},
        {"text file", {"cairnote", "notes.txt"}, ""},
        {"backup of a note", {"cairnote", "notes.md.bak"}, ""},
        {"program path ends in .md", {"/opt/tool.md"}, ""},
        {"dash path ending in .md", {"cairnote", "--open=a.md"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::fake::FakeWindow window;
        // Starting hidden and minimised gives each of unminimize, show and focus something to
        // undo; the same three calls are expected whatever the arguments are.
        window.set_state({.visible = false, .minimized = true, .focused = false});
        RecordingEvents events;
        testing::LogCapture logs;
        app::on_second_instance(&window, events, c.args, "/somewhere/else");
        EXPECT_EQ(window.calls(), (std::vector<std::string>{"unminimize", "show", "focus"}));
        if (c.payload.empty()) {
            EXPECT_TRUE(events.events().empty());
            EXPECT_TRUE(logs.messages("cairnote_lib").empty());
            continue;
        }
        ASSERT_EQ(events.events().size(), 1u);
        EXPECT_EQ(events.events()[0], (std::pair<std::string, std::string>{"open-md-file", c.payload}));
        // Strips the JSON quotes for the log line, e.g. "\"a.md\"" becomes a.md.
        std::string path = c.payload.substr(1, c.payload.size() - 2);
        EXPECT_EQ(logs.messages("cairnote_lib"), (std::vector<std::string>{"[single-instance] 新实例传入 md: " + path}));
    }
}

TEST(SecondInstanceTest, WithoutAWindowThePathStillReachesThePage) {
    RecordingEvents events;
    std::vector<std::string> args{"cairnote", "Notes.md"};
    // With a null window no window calls can be made, yet the Markdown event is still sent.
    app::on_second_instance(nullptr, events, args, "/");
    EXPECT_EQ(events.events().size(), 1u);
}

}  // namespace
}  // namespace cairnote
