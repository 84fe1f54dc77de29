// The setup hook with fake platform parts and a real "app.db": the order of its steps as the log
// shows them, the start-minimised rule, and the starts it must refuse.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/setup_hook.hpp"
#include "platform/fake/fake_desktop.hpp"
#include "services/settings.hpp"
#include "support/lib/test_support.hpp"

namespace cairnote {
namespace {

namespace fs = std::filesystem;

// Accepts every event and drops it, so setup has a sink to emit to while these tests look only at
// the log and the fakes.
class NoEvents final : public commands::EventSink {
public:
    void emit(std::string_view, const commands::Value&) override {}
};

// Tray check items kept in a map by id. is_checked goes through operator[], so asking for an id
// never set inserts it and answers false.
class Marks final : public app::TrayCheckItems {
public:
    Result<bool> is_checked(std::string_view id) override { return marks[std::string(id)]; }
    // Records the mark and reports success with an empty Unit.
    Unit set_checked(std::string_view id, bool checked) override {
        marks[std::string(id)] = checked;
        return {};
    }
    std::map<std::string, bool> marks;
};

// Each test gets a fresh temporary root, fake platform parts and a log capture; parts() wires them
// into the setup hook and records when the tray and background steps ran.
class SetupHookTest : public ::testing::Test {
protected:
    // Builds new SetupParts on every call. The lambdas capture this and read fields when setup
    // calls them, so a test may change data_dir or icon_missing first, or replace window or
    // resolve_data_dir on the result.
    app::SetupParts parts(std::vector<std::string> args) {
        return app::SetupParts{
            .resolve_data_dir = [this]() -> Result<fs::path> { return data_dir; },
            .args = std::move(args),
            .window = &window,
            .launch_at_login = autostart,
            .process = process,
            .page_events = page_events,
            .events = events,
            .build_tray_icon = [this](app::TrayController&, bool autostart_on) -> Result<std::unique_ptr<app::TrayCheckItems>> {
                // Counts the captured lines at the moment the tray is built. Test
                // FirstStartRunsTheStepsInOrder expects this count to be one less than the final
                // total, so exactly one line, the tray message, is logged after it.
                tray_built_after_line = logs.lines().size();
                // Fails with the missing-icon text, which setup_failure_message wraps as
                // AnUnknownDataFolder's sibling test shows.
                if (icon_missing) return fail(AppError::custom(std::string(app::kMissingIconText)));
                auto made = std::make_unique<Marks>();
                // Seeds the autostart mark with the value setup passes, so a test can see whether
                // setup read the launch-at-login state.
                made->marks[std::string(app::kAutostartItem)] = autostart_on;
                // Ownership of the marks goes back through the returned unique_ptr; the fixture
                // keeps only a plain pointer for inspection.
                marks = made.get();
                return made;
            },
            .push_now = {},
            .start_background_tasks = [this](std::shared_ptr<AppState>) { background_after_line = logs.lines().size(); },
        };
    }

    // Every message of the hook and the schema runner, in the order written.
    std::vector<std::string> messages() const {
        // Keeps the text after "[target][INFO] " for either target, skipping 7 characters for
        // "[INFO] ". A line ending "[cairnote_lib][INFO] x" yields "x". The two patterns cannot
        // both match one line, because each target is followed directly by "[INFO]".
        std::vector<std::string> out;
        for (const auto& line : logs.lines()) {
            for (std::string target : {"[cairnote_lib]", "[cairnote_lib::database::schema]"}) {
                auto at = line.find(target + "[INFO] ");
                if (at != std::string::npos) out.push_back(line.substr(at + target.size() + 7));
            }
        }
        return out;
    }

    // Writes the start-minimised setting into app.db through a state of its own, so setup later
    // reads it from the database like a stored value.
    void store_setting(std::string_view value) {
        auto state = testing::make_test_state(data_dir);
        testing::expect_ok(services::set_config_value(*state, app::kStartMinimizedSetting, value), "set");
    }

    testing::TempDir root;
    // Not created here; setup makes it, except in tests that create it first.
    fs::path data_dir = root / "share" / "com.velmora.qv";
    platform::fake::FakeWindow window;
    platform::fake::FakeLaunchAtLogin autostart;
    platform::fake::FakeProcess process;
    platform::EventBridge page_events;
    NoEvents events;
    testing::LogCapture logs;
    bool icon_missing = false;
    Marks* marks = nullptr;
    // Empty until the callback runs, so a test can tell a step that never ran from one that ran
    // before any line was logged.
    std::optional<std::size_t> tray_built_after_line;
    std::optional<std::size_t> background_after_line;
};

TEST_F(SetupHookTest, FirstStartRunsTheStepsInOrder) {
    auto setup = parts({"/usr/bin/cairnote", "-psn_0_1", "README.MD", "b.md"});
    auto running = app::setup_app(setup);
    ASSERT_TRUE(running) << running.error().display();

    std::string db = (data_dir / "app.db").string();
    auto seen = messages();
    // The comparison starts at the migration summary, so nothing logged before it is checked.
    auto first = std::ranges::find(seen, "数据库迁移完成, 当前版本: 15");
    ASSERT_NE(first, seen.end());
    EXPECT_EQ(std::vector<std::string>(first, seen.end()),
              (std::vector<std::string>{
                  "数据库迁移完成, 当前版本: 15",
                  "数据库初始化完成: " + db,
                  "图片存储目录: " + (data_dir / "qv_assets" / "images").string(),
                  "PDF 存储目录: " + (data_dir / "pdfs").string(),
                  "源文件存储目录: " + (data_dir / "sources").string(),
                  "[launch] 启动参数带入 md: README.MD",
                  "系统托盘初始化完成",
              }));
    // The tray is built once the state exists, the background work starts last.
    ASSERT_TRUE(tray_built_after_line && background_after_line);
    // Background work starts after the last logged line, so its count equals the total.
    EXPECT_EQ(*tray_built_after_line, logs.lines().size() - 1);
    EXPECT_EQ(*background_after_line, logs.lines().size());

    for (auto folder : {"qv_assets/images", "pdfs", "sources"}) EXPECT_TRUE(fs::is_directory(data_dir / folder)) << folder;
    // A WAL side file shows the database was opened in WAL mode.
    EXPECT_TRUE(fs::exists(data_dir / "app.db-wal"));
    auto version = running->state->lock_db().value()->query_row("PRAGMA user_version", [](const core::Row& r) { return r.i64(0); });
    EXPECT_EQ(version.value(), 15);
    // Of the two Markdown arguments only the first is kept as the pending file.
    EXPECT_EQ(*running->state->pending_open_md.lock().value(), std::optional<std::string>("README.MD"));
    // Without the start-minimised argument the window is left untouched.
    EXPECT_TRUE(window.calls().empty());
}

// Delivering the page's event after setup updates the tray's mark, so setup must have connected
// page_events to the tray.
TEST_F(SetupHookTest, ThePagesAlwaysOnTopEventReachesTheTrayAfterSetup) {
    ASSERT_TRUE(autostart.enable());
    auto setup = parts({"cairnote"});
    auto running = app::setup_app(setup);
    ASSERT_TRUE(running);
    EXPECT_TRUE(marks->marks[std::string(app::kAutostartItem)]);
    page_events.deliver(app::kUiAlwaysOnTopEvent, true);
    EXPECT_TRUE(marks->marks[std::string(app::kAlwaysOnTopItem)]);
}

// Hiding needs the argument spelled exactly, the setting exactly "1" and a window. The
// program-path case shows the first argument is checked too.
TEST_F(SetupHookTest, StartMinimisedNeedsTheExactArgumentAndTheSettingOne) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::optional<std::string> setting;
        bool with_window;
        bool hidden;
    } cases[] = {
        {"argument and setting 1", {"cairnote", "--start-minimized"}, "1", true, true},
        {"setting 0", {"cairnote", "--start-minimized"}, "0", true, false},
        {"no setting", {"cairnote", "--start-minimized"}, std::nullopt, true, false},
        {"setting not exactly 1", {"cairnote", "--start-minimized"}, " 1", true, false},
        {"started by hand", {"cairnote"}, "1", true, false},
        {"other letter case", {"cairnote", "--Start-Minimized"}, "1", true, false},
        {"argument with a value", {"cairnote", "--start-minimized=1"}, "1", true, false},
        {"argument as program path", {"--start-minimized"}, "1", true, true},
        {"no main window", {"cairnote", "--start-minimized"}, "1", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder per case, so a setting stored by one case cannot reach the next; parts()
        // reads the new data_dir through this.
        testing::TempDir fresh;
        data_dir = fresh / "com.velmora.qv";
        if (c.setting) store_setting(*c.setting);
        platform::fake::FakeWindow fresh_window;
        // A capture of this case's own, so the count below covers only this case's setup.
        testing::LogCapture rule_logs;
        auto setup = parts(c.args);
        setup.window = c.with_window ? &fresh_window : nullptr;
        ASSERT_TRUE(app::setup_app(setup));
        EXPECT_EQ(fresh_window.calls(), c.hidden ? std::vector<std::string>{"hide"} : std::vector<std::string>{});
        EXPECT_EQ(fresh_window.state().visible, !c.hidden);
        auto logged = rule_logs.messages("cairnote_lib");
        EXPECT_EQ(std::ranges::count(logged, "[autostart] 启动最小化已启用，主窗口已隐藏到托盘"), c.hidden ? 1 : 0);
    }
}

// A failing hide is tolerated: setup still succeeds and the background work still starts.
TEST_F(SetupHookTest, AWindowThatCannotHideDoesNotStopTheStart) {
    store_setting("1");
    window.force_failure("hide", AppError::custom("no"));
    auto setup = parts({"cairnote", "--start-minimized"});
    ASSERT_TRUE(app::setup_app(setup));
    EXPECT_EQ(window.calls(), std::vector<std::string>{"hide"});
    ASSERT_TRUE(background_after_line);
}

// A database already at a version above the supported one must be refused before any migration or
// folder creation.
TEST_F(SetupHookTest, ANewerDatabaseEndsTheStartBeforeAnyMigration) {
    fs::create_directories(data_dir);
    {
        // The connection closes at the end of this block, before setup opens the file.
        auto db = core::Db::open(data_dir / "app.db").value();
        ASSERT_TRUE(db.execute_batch("PRAGMA user_version = 16"));
    }
    auto setup = parts({"cairnote"});
    auto running = app::setup_app(setup);
    ASSERT_FALSE(running);
    EXPECT_EQ(app::setup_failure_message(running.error()),
              "Failed to setup app: error encountered during setup hook: 数据库版本(16)高于应用支持的版本(15), 请升级应用");
    EXPECT_FALSE(tray_built_after_line);
    EXPECT_FALSE(background_after_line);
    for (const auto& message : messages()) EXPECT_EQ(message.find("数据库初始化完成"), std::string::npos) << message;

    auto db = core::Db::open(data_dir / "app.db").value();
    // Zero objects in sqlite_master shows no migration ran.
    auto tables = db.query_row("SELECT COUNT(*) FROM sqlite_master", [](const core::Row& r) { return r.i64(0); });
    EXPECT_EQ(tables.value(), 0);
    auto journal = db.query_row("PRAGMA journal_mode", [](const core::Row& r) { return r.text(0); });
    EXPECT_EQ(journal.value(), "wal");  // the connection was set up before the version was read
    // The storage folders are made only after the version check passes.
    EXPECT_FALSE(fs::exists(data_dir / "pdfs"));
}

// The tray step fails after the database steps, so their effects on disk remain.
TEST_F(SetupHookTest, AMissingIconEndsTheStartWithItsText) {
    icon_missing = true;
    auto setup = parts({"cairnote"});
    auto running = app::setup_app(setup);
    ASSERT_FALSE(running);
    EXPECT_EQ(app::setup_failure_message(running.error()),
              "Failed to setup app: error encountered during setup hook: 应用图标未配置");
    EXPECT_FALSE(background_after_line);
    // What the earlier steps made stays.
    EXPECT_TRUE(fs::exists(data_dir / "app.db"));
}

// The resolver's error is passed through as its own text, and nothing after it runs.
TEST_F(SetupHookTest, AnUnknownDataFolderEndsTheStartWithTheResolversError) {
    auto setup = parts({"cairnote"});
    setup.resolve_data_dir = []() -> Result<fs::path> { return fail(AppError::custom("unknown path")); };
    auto running = app::setup_app(setup);
    ASSERT_FALSE(running);
    EXPECT_EQ(running.error().display(), "unknown path");
    EXPECT_FALSE(tray_built_after_line);
}

}  // namespace
}  // namespace cairnote
