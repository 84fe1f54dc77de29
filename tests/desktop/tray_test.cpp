// The tray's logic against the fake window and launch-at-login: the icon's toggle, the menu's
// entries, the two check marks that fall back when the change fails, and the page's
// always-on-top event.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/tray.hpp"
#include "platform/fake/fake_desktop.hpp"
#include "desktop/desktop_support.hpp"
#include "support/lib/test_support.hpp"

namespace cairnote {
namespace {

using app::PointerAction;
using app::PointerButton;
using platform::fake::WindowState;
using testing::RecordingEvents;

// The marks as a tray shows them: a click flips the mark before the entry is reported.
class FakeMarks final : public app::TrayCheckItems {
public:
    // When failing_reads is set, every read fails, so a test can see how the tray treats an
    // unreadable mark. Otherwise an id that was never set reads as false, because operator[]
    // inserts a default entry.
    Result<bool> is_checked(std::string_view id) override {
        if (failing_reads) return fail(AppError::custom("no mark"));
        return marks[std::string(id)];
    }
    // Writes always succeed and only store the value. A test can then read marks afterwards to see
    // whether the tray put a mark back.
    Unit set_checked(std::string_view id, bool checked) override {
        marks[std::string(id)] = checked;
        return {};
    }
    // Flips the stored mark first and only then reports the id to the tray, so the tray reads the
    // new state while handling the entry. A first click on an unset id turns it to true.
    void click(app::TrayController& tray, std::string_view id) {
        marks[std::string(id)] = !marks[std::string(id)];
        tray.on_menu_event(id);
    }

    // Keyed by entry id. An entry appears only when it is first read, written or clicked, so a
    // missing key means the tray never touched that mark.
    std::map<std::string, bool> marks;
    bool failing_reads = false;
};

// Each test gets a fresh fixture, so the shared fakes, recorded events, push count and captured
// log start empty.
class TrayTest : public ::testing::Test {
protected:
    // Passing false gives the tray a null window, for entries that must still reach the page
    // without one. Here push_now only counts calls in pushes.
    app::TrayController make_tray(bool with_window = true) {
        return app::TrayController(app::TrayParts{
            .window = with_window ? &window : nullptr,
            .launch_at_login = autostart,
            .process = process,
            .events = events,
            .push_now = [this] { ++pushes; },
        });
    }

    platform::fake::FakeWindow window;
    platform::fake::FakeLaunchAtLogin autostart;
    platform::fake::FakeProcess process;
    RecordingEvents events;
    FakeMarks marks;
    // Counts calls to the push_now that make_tray installs; trays built directly with their own
    // TrayParts never touch it.
    int pushes = 0;
    // Holds the log lines written during the test, so the failure tests can check both the message
    // text and its level.
    testing::LogCapture logs;
};

// Each entry is compared as "id text", with a separator as "---". A reordering, a renamed id or a
// dropped separator all fail the same single comparison: twelve entries, three of them separators.
TEST_F(TrayTest, MenuHasTheTwelveEntriesInOrder) {
    std::vector<std::string> seen;
    for (const auto& entry : app::tray_menu_entries())
        seen.push_back(entry.kind == app::TrayEntryKind::Separator ? "---" : std::string(entry.id) + " " + std::string(entry.text));
    EXPECT_EQ(seen, (std::vector<std::string>{"new-note 新建笔记", "open-daily 打开今日每日笔记", "open-search 全局搜索", "---",
                                              "sync-now 立即同步到云端", "---", "always-on-top 窗口置顶", "autostart 开机自启",
                                              "check-update 检查更新…", "---", "show 显示窗口", "quit 退出"}));
    // Only the first and third entries have their accelerators checked here.
    EXPECT_EQ(app::tray_menu_entries()[0].accelerator, "Ctrl+N");
    EXPECT_EQ(app::tray_menu_entries()[2].accelerator, "Ctrl+K");
}

// Only a left-button release acts. A window that is visible, not minimised and focused is hidden;
// every other state gets unminimize, show and focus, in that order. Other buttons and actions
// produce no window calls at all.
TEST_F(TrayTest, LeftClickReleaseTogglesTheWindowAndNothingElseCounts) {
    struct Case {
        std::string name;
        WindowState before;
        app::TrayPointerEvent event;
        std::vector<std::string> calls;
    } cases[] = {
        {"visible and focused: hide", {.visible = true, .focused = true}, {PointerButton::Left, PointerAction::Release}, {"hide"}},
        {"hidden: bring back", {.visible = false, .focused = false}, {PointerButton::Left, PointerAction::Release},
         {"unminimize", "show", "focus"}},
        {"minimised: bring back", {.visible = true, .minimized = true, .focused = true},
         {PointerButton::Left, PointerAction::Release}, {"unminimize", "show", "focus"}},
        {"visible but not focused: bring forward", {.visible = true, .focused = false},
         {PointerButton::Left, PointerAction::Release}, {"unminimize", "show", "focus"}},
        {"press", {.visible = true, .focused = true}, {PointerButton::Left, PointerAction::Press}, {}},
        {"double click", {.visible = true, .focused = true}, {PointerButton::Left, PointerAction::DoubleClick}, {}},
        {"right click", {.visible = true, .focused = true}, {PointerButton::Right, PointerAction::Release}, {}},
        {"middle click", {.visible = false}, {PointerButton::Middle, PointerAction::Release}, {}},
        {"pointer moves", {.visible = false}, {PointerButton::Left, PointerAction::Move}, {}},
    };
    // A fresh FakeWindow per case keeps calls from earlier cases out of the comparison.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::fake::FakeWindow fresh;
        fresh.set_state(c.before);
        // Positional TrayParts: window, launch at login, process, events, and an empty push_now,
        // since no case syncs.
        app::TrayController tray(app::TrayParts{&fresh, autostart, process, events, {}});
        tray.on_icon_event(c.event);
        EXPECT_EQ(fresh.calls(), c.calls);
    }
}

// A failing is_focused counts as not focused, so the click brings the window forward instead of
// hiding it.
TEST_F(TrayTest, FailedWindowQueriesCountAsFalse) {
    window.force_failure("is_focused", AppError::custom("gone"));
    auto tray = make_tray();
    tray.on_icon_event({PointerButton::Left, PointerAction::Release});
    EXPECT_EQ(window.calls(), (std::vector<std::string>{"unminimize", "show", "focus"}));
}

// Page-opening entries bring the window forward and send a tray: event with a null payload. show
// only brings the window forward, sync-now calls push_now exactly once, and an unknown id does
// nothing.
TEST_F(TrayTest, EntriesBringTheWindowForwardAndNameWhatThePageOpens) {
    struct Case {
        std::string id;
        std::vector<std::string> calls;
        std::vector<std::pair<std::string, std::string>> events;
        int pushes;
    } cases[] = {
        {"new-note", {"unminimize", "show", "focus"}, {{"tray:new-note", "null"}}, 0},
        {"open-daily", {"unminimize", "show", "focus"}, {{"tray:open-daily", "null"}}, 0},
        {"open-search", {"unminimize", "show", "focus"}, {{"tray:open-search", "null"}}, 0},
        {"check-update", {"unminimize", "show", "focus"}, {{"tray:check-update", "null"}}, 0},
        {"show", {"unminimize", "show", "focus"}, {}, 0},
        {"sync-now", {}, {}, 1},
        {"no-such-entry", {}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        platform::fake::FakeWindow fresh;
        RecordingEvents sent;
        int pushed = 0;
        app::TrayController tray(app::TrayParts{&fresh, autostart, process, sent, [&] { ++pushed; }});
        tray.on_menu_event(c.id);
        EXPECT_EQ(fresh.calls(), c.calls);
        EXPECT_EQ(sent.events(), c.events);
        EXPECT_EQ(pushed, c.pushes);
    }
    // Every case shares the fixture's process, so one check proves that no entry here ends or
    // touches the process.
    EXPECT_TRUE(process.calls().empty());
}

// With no unsaved edits reported, quit needs no page involvement.
TEST_F(TrayTest, QuitHidesTheWindowAtOnceThenEndsTheProcessWithZero) {
    auto tray = make_tray();
    tray.on_menu_event("quit");
    // The exit may wait for queued commands: the window is gone before it starts.
    EXPECT_EQ(window.calls(), (std::vector<std::string>{"hide"}));
    EXPECT_EQ(process.calls(), (std::vector<std::string>{"exit(0)"}));
}

// Only a JSON boolean changes the unsaved-edits flag. In the fourth case, true stays in force
// because "false", 0 and null are all ignored; in the last case, 1 is not taken as true, so quit
// exits. While the flag is true, quit brings the window forward and sends app:quit-requested
// instead of exiting.
TEST_F(TrayTest, QuitIsHandedToThePageOnlyWhileItHoldsUnsavedEdits) {
    using Events = std::vector<std::pair<std::string, std::string>>;
    struct Case {
        std::string name;
        std::vector<core::Json> page_says;  // what the page reported, in order
        std::vector<std::string> window_calls;
        Events events;
        std::vector<std::string> process_calls;
    } cases[] = {
        {"nothing reported", {}, {"hide"}, {}, {"exit(0)"}},
        {"unsaved edits", {true}, {"unminimize", "show", "focus"}, {{"app:quit-requested", "null"}}, {}},
        {"saved again", {true, false}, {"hide"}, {}, {"exit(0)"}},
        {"not a boolean changes nothing", {true, "false", 0, nullptr}, {"unminimize", "show", "focus"},
         {{"app:quit-requested", "null"}}, {}},
        {"a number is no boolean", {1}, {"hide"}, {}, {"exit(0)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::fake::FakeWindow fresh;
        platform::fake::FakeProcess ending;
        RecordingEvents sent;
        app::TrayController tray(app::TrayParts{&fresh, autostart, ending, sent, {}});
        // Reports are replayed in order before the quit, so the last accepted boolean decides what
        // quit does.
        for (const auto& payload : c.page_says) tray.on_ui_unsaved_edits_changed(payload);
        tray.on_menu_event("quit");
        EXPECT_EQ(fresh.calls(), c.window_calls);
        EXPECT_EQ(sent.events(), c.events);
        EXPECT_EQ(ending.calls(), c.process_calls);
    }
}

// A page that takes the quit, one that is stuck in a script (no answer) or has no listener, and
// the native question asked when the page does not take it.
class QuitHandover {
public:
    // Handing the quit to the page only stores its callback, and a delayed job is only stored
    // rather than scheduled. The test therefore decides when the page answers and when the wait
    // runs out. Every delay must equal kPageQuitAnswerWait.
    app::TrayParts parts(platform::MainWindow& window, platform::LaunchAtLogin& autostart, platform::ProcessControl& process,
                         commands::EventSink& events) {
        return app::TrayParts{
            .window = &window,
            .launch_at_login = autostart,
            .process = process,
            .events = events,
            .push_now = {},
            .hand_quit_to_page = [this](std::function<void(bool)> taken) { handed.push_back(std::move(taken)); },
            .after =
                [this](std::chrono::milliseconds delay, std::function<void()> job) {
                    EXPECT_EQ(delay, app::kPageQuitAnswerWait);
                    timers.push_back(std::move(job));
                },
            .quit_question = &question,
        };
    }
    // The page answers the oldest hand-over it has not answered yet.
    void page_answers(bool taken) { std::exchange(handed[answered++], nullptr)(taken); }
    // Runs each pending job once. std::exchange empties timers before running them, so a job that
    // schedules another leaves it for the next call.
    void time_passes() {
        for (auto& job : std::exchange(timers, {})) job();
    }

    // One callback per hand-over, in order; its size is the hand-over count each case checks.
    std::vector<std::function<void(bool)>> handed;
    // Index of the oldest unanswered hand-over; page_answers nulls each slot it uses, so a slot
    // cannot be answered twice.
    std::size_t answered = 0;
    std::vector<std::function<void()>> timers;
    // log records each question action as "ask", "withdraw" or "forward", while asked keeps the
    // questions' texts.
    testing::RecordingQuestion question;
};

// Every case first reports unsaved edits, so each quit goes to the page. For example, in "still
// stuck", Quit hands over once, TimePasses asks natively and Stay declines. The second Quit then
// asks again at once with no new hand-over, and QuitAnyway exits with 0.
TEST_F(TrayTest, AQuitThePageDoesNotTakeAsksNativelyWhetherToQuitAnyway) {
    enum Step { Quit, PageTakes, PageHasNoListener, TimePasses, QuitAnyway, Stay, PageLost };
    struct Case {
        std::string name;
        std::vector<Step> steps;
        std::size_t handovers;
        std::vector<std::string> question;
        std::vector<std::string> process_calls;
    } cases[] = {
        {"the page takes it", {Quit, PageTakes, TimePasses}, 1, {}, {}},
        {"a stuck page: asked, quit anyway", {Quit, TimePasses, QuitAnyway}, 1, {"ask"}, {"exit(0)"}},
        {"a stuck page: asked, stays", {Quit, TimePasses, Stay}, 1, {"ask"}, {}},
        {"still stuck: the next quit asks again at once", {Quit, TimePasses, Stay, Quit, QuitAnyway}, 1, {"ask", "ask"},
         {"exit(0)"}},
        {"no listener: asked at once", {Quit, PageHasNoListener}, 1, {"ask"}, {}},
        {"the page comes back while asked: the question is withdrawn", {Quit, TimePasses, PageTakes}, 1, {"ask", "withdraw"}, {}},
        {"a second quit while the page is silent adds no hand-over", {Quit, Quit, TimePasses}, 1, {"ask"}, {}},
        {"a quit while asked natively brings the question forward", {Quit, TimePasses, Quit}, 1, {"ask", "forward"}, {}},
        {"a quit after the page took one is handed over again", {Quit, PageTakes, Quit, PageTakes}, 2, {}, {}},
        {"after the page was lost the quit ends at once", {PageLost, Quit}, 0, {}, {"exit(0)"}},
        {"a page lost while silent: its wait asks nothing", {Quit, PageLost, TimePasses}, 1, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::fake::FakeWindow fresh;
        platform::fake::FakeProcess ending;
        RecordingEvents sent;
        QuitHandover page;
        app::TrayController tray(page.parts(fresh, autostart, ending, sent));
        // Without this, quit would exit at once and no hand-over would happen.
        tray.on_ui_unsaved_edits_changed(true);
        for (Step step : c.steps) {
            switch (step) {
            case Quit: tray.on_menu_event("quit"); break;
            case PageTakes: page.page_answers(true); break;
            case PageHasNoListener: page.page_answers(false); break;
            case TimePasses: page.time_passes(); break;
            case QuitAnyway: page.question.answer(true); break;
            case Stay: page.question.answer(false); break;
            case PageLost: tray.on_page_lost(); break;
            }
        }
        EXPECT_EQ(page.handed.size(), c.handovers);
        EXPECT_EQ(page.question.log, c.question);
        EXPECT_EQ(ending.calls(), c.process_calls);
        // An answered hand-over sends nothing through the event sink, in any case.
        EXPECT_TRUE(sent.events().empty());  // the hand-over is the page's answer, not a bare event
        // The question's texts are checked only in cases where a question was asked.
        if (!c.question.empty()) {
            EXPECT_EQ(page.question.asked.back().message, "界面没有响应，仍要退出吗？");
            EXPECT_EQ(page.question.asked.back().ok_label, "仍要退出");
            EXPECT_EQ(page.question.asked.back().cancel_label, "不退出");
        }
    }
}

// With no window, new-note and always-on-top still send their events; only the window calls are
// skipped. The click turns the unset mark to true, so the payload is "true".
TEST_F(TrayTest, EntriesWithoutAWindowStillTellThePage) {
    auto tray = make_tray(false);
    tray.attach(marks);
    tray.on_menu_event("new-note");
    marks.click(tray, app::kAlwaysOnTopItem);
    EXPECT_EQ(events.events(), (std::vector<std::pair<std::string, std::string>>{{"tray:new-note", "null"},
                                                                                {"app:always-on-top-changed", "true"}}));
}

// Two clicks take the mark from false to true and back to false. Each flip gives one window call
// and one event carrying the new value, and the window ends up not on top.
TEST_F(TrayTest, AlwaysOnTopFollowsTheMarkAndTellsThePage) {
    auto tray = make_tray();
    tray.attach(marks);
    marks.click(tray, app::kAlwaysOnTopItem);
    marks.click(tray, app::kAlwaysOnTopItem);
    EXPECT_EQ(window.calls(), (std::vector<std::string>{"set_always_on_top(true)", "set_always_on_top(false)"}));
    EXPECT_EQ(events.events(), (std::vector<std::pair<std::string, std::string>>{
                                   {"app:always-on-top-changed", "true"}, {"app:always-on-top-changed", "false"}}));
    EXPECT_FALSE(window.state().always_on_top);
}

// When the window refuses, the mark the click flipped to true is set back to false. No event is
// sent, and one error-level line is logged under the tray's target.
TEST_F(TrayTest, AlwaysOnTopRefusedByTheWindowPutsTheMarkBackWithoutAnEvent) {
    window.force_failure("set_always_on_top", AppError::custom("window manager said no"));
    auto tray = make_tray();
    tray.attach(marks);
    marks.click(tray, app::kAlwaysOnTopItem);
    EXPECT_FALSE(marks.marks[std::string(app::kAlwaysOnTopItem)]);
    EXPECT_TRUE(events.events().empty());
    EXPECT_EQ(logs.messages("cairnote_lib::tray"),
              (std::vector<std::string>{"[tray] 设置窗口置顶失败: window manager said no"}));
    // The first captured line must carry the ERROR level marker.
    EXPECT_NE(logs.lines().at(0).find("[ERROR]"), std::string::npos);
}

// A failed read is treated as unchecked, so the entry sets always-on-top to false instead of
// failing.
TEST_F(TrayTest, AnUnreadableMarkCountsAsUnchecked) {
    auto tray = make_tray();
    tray.attach(marks);
    marks.failing_reads = true;
    tray.on_menu_event(app::kAlwaysOnTopItem);
    EXPECT_EQ(window.calls(), (std::vector<std::string>{"set_always_on_top(false)"}));
}

// autostart_initially_on reads launch at login each time a tray is made: off at first, on after
// enable, and off when the read fails. clear_failure restores reads for the rest of the test.
TEST_F(TrayTest, AutostartStartsFromTheDesktopAndSwitchesLaunchAtLogin) {
    EXPECT_FALSE(make_tray().autostart_initially_on());
    ASSERT_TRUE(autostart.enable());
    EXPECT_TRUE(make_tray().autostart_initially_on());
    autostart.force_failure("is_enabled", AppError::custom("unreadable"));
    EXPECT_FALSE(make_tray().autostart_initially_on());
    autostart.clear_failure("is_enabled");

    auto tray = make_tray();
    tray.attach(marks);
    // The mark is preset to true, so the first click clears it and launch at login goes off; the
    // second click turns it on again. Neither click sends a page event.
    marks.marks[std::string(app::kAutostartItem)] = true;
    marks.click(tray, app::kAutostartItem);  // unchecked: launch at login goes off
    EXPECT_FALSE(autostart.is_enabled().value());
    marks.click(tray, app::kAutostartItem);
    EXPECT_TRUE(autostart.is_enabled().value());
    EXPECT_TRUE(events.events().empty());
}

// With enable failing, the click's true is put back to false, launch at login stays off, and the
// error text is logged.
TEST_F(TrayTest, AutostartThatCannotBeSwitchedPutsTheMarkBack) {
    autostart.force_failure("enable", AppError::custom("read-only home"));
    auto tray = make_tray();
    tray.attach(marks);
    marks.click(tray, app::kAutostartItem);
    EXPECT_FALSE(marks.marks[std::string(app::kAutostartItem)]);
    EXPECT_FALSE(autostart.is_enabled().value());
    EXPECT_EQ(logs.messages("cairnote_lib::tray"), (std::vector<std::string>{"[tray] 切换开机自启失败: read-only home"}));
}

// Only a bare true or false sets the mark; every other payload leaves the mark's id absent from
// the map. In no case does the tray call the window or echo an event, and rejected payloads log
// nothing.
TEST_F(TrayTest, PageAlwaysOnTopEventSetsTheMarkFromExactlyOneBooleanAndNeverEchoes) {
    struct Case {
        std::string name;
        core::Json payload;
        std::optional<bool> mark;
    } cases[] = {
        {"true", true, true},
        {"false", false, false},
        {"null", nullptr, std::nullopt},
        {"number", 1, std::nullopt},
        {"string", "true", std::nullopt},
        {"list", core::Json::array({true}), std::nullopt},
        {"object", core::Json::object({{"value", true}}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::fake::FakeWindow fresh;
        RecordingEvents sent;
        FakeMarks fresh_marks;
        app::TrayController tray(app::TrayParts{&fresh, autostart, process, sent, {}});
        tray.attach(fresh_marks);
        tray.on_ui_always_on_top_changed(c.payload);
        auto mark = fresh_marks.marks.find(std::string(app::kAlwaysOnTopItem));
        // A missing map entry compares as nullopt, which keeps "never set" apart from "set to
        // false".
        EXPECT_EQ(mark == fresh_marks.marks.end() ? std::nullopt : std::optional(mark->second), c.mark);
        EXPECT_TRUE(fresh.calls().empty());
        EXPECT_TRUE(sent.events().empty());
    }
    EXPECT_TRUE(logs.lines().empty());
}

}  // namespace
}  // namespace cairnote
