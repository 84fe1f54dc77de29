/*
 * Tests for the command dispatcher: argument reading with its exact error texts, name matching,
 * and how body errors and exceptions become exactly one reply. They also cover ordering:
 * synchronous commands run one at a time in arrival order while others answer independently.
 * Shutdown is tested through finish_queued and unfinished, along with the sync turn that file
 * export and import wait for, the reply envelope, and WorkerPool teardown. ReplyRecorder collects
 * tagged replies under a mutex so tests can wait for a count and check order. TurnLibrary drives a
 * real library through CommandHarness.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "commands/dispatcher.hpp"
#include "core/files.hpp"
#include "support/lib/command_harness.hpp"
#include "support/lib/test_support.hpp"

namespace cairnote::commands {
namespace {

using namespace std::chrono_literals;

// Collects replies; each call must be answered exactly once.
struct ReplyRecorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, Reply>> replies;

    // The returned sink appends (tag, reply) under the lock and wakes waiters. It captures this,
    // so the recorder must outlive every sink it hands out.
    ReplyFn sink(std::string tag) {
        return [this, tag](Reply reply) {
            std::lock_guard lock(mutex);
            replies.emplace_back(tag, std::move(reply));
            changed.notify_all();
        };
    }
    // Waits up to ten seconds for at least `count` replies, failing if they do not arrive.
    void wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return replies.size() >= count; }));
    }
};

// A value is shown as compact JSON, and an error as its text prefixed with "ERR ".
std::string text_of(const Reply& reply) { return reply ? reply->dump() : "ERR " + reply.error(); }

// Test bodies on names of the command table: they echo what they read.
Registry argument_registry() {
    // sync_has_webdav_password reads `username` as a bool only to produce the boolean reader's
    // message. greet throws to test exception handling. get_dashboard_stats needs state, which a
    // default context lacks.
    Registry r;
    r.add("get_note", [](const Args& args, CommandContext&) -> Reply {
        auto id = TRY(args.get<std::int64_t>("id"));
        return Value(id);
    });
    r.add("get_writing_trend", [](const Args& args, CommandContext&) -> Reply {
        // get_optional treats a missing key and an explicit null alike.
        auto days = TRY(args.get_optional<std::int32_t>("days"));
        return days ? Value(*days) : Value("not given");
    });
    r.add("search_notes", [](const Args& args, CommandContext&) -> Reply {
        auto query = TRY(args.get<std::string>("query"));
        // core::Size refuses negatives with "expected usize". Its value member holds the number.
        auto limit = TRY(args.get_optional<core::Size>("limit"));
        return Value({query, limit ? Value(limit->value) : Value(nullptr)});
    });
    r.add("list_daily_dates", [](const Args& args, CommandContext&) -> Reply {
        auto year = TRY(args.get<std::int32_t>("year"));
        auto month = TRY(args.get<std::int32_t>("month"));
        return Value({year, month});
    });
    r.add("reorder_folders", [](const Args& args, CommandContext&) -> Reply {
        auto ids = TRY(args.get<std::vector<std::int64_t>>("orderedIds"));
        return Value(ids);
    });
    r.add("sync_has_webdav_password", [](const Args& args, CommandContext&) -> Reply {
        auto flag = TRY(args.get<bool>("username"));
        return Value(flag);
    });
    r.add("sync_webdav_pull", [](const Args&, CommandContext&) -> Reply {
        return std::unexpected(std::string("云端暂无同步数据，请先推送"));
    });
    r.add("get_dashboard_stats", [](const Args&, CommandContext& ctx) -> Reply {
        TRY(require_state(ctx, "get_dashboard_stats"));
        return Value(nullptr);
    });
    r.add("greet", [](const Args&, CommandContext&) -> Reply { throw std::runtime_error("bug in body"); });
    return r;
}

// Reader messages name the key, the command and the cause. 9223372036854775808 is one past the i64
// maximum, so it is an invalid value, while 1.0 is an invalid type. Unknown keys are ignored, and
// a JSON array counts as having no keys.
TEST(DispatcherTest, ArgumentsAreReadByKeyWithTheReaderMessages) {
    static const Registry registry = argument_registry();
    Dispatcher dispatcher(registry, CommandContext{});
    struct Case {
        const char* command;
        const char* args;  // nullptr: a bytes payload
        const char* reply;
    } cases[] = {
        {"get_note", R"({"id":7})", "7"},
        {"get_note", R"({})", "ERR invalid args `id` for command `get_note`: command get_note missing required key id"},
        {"get_note", R"({"id":null})", "ERR invalid args `id` for command `get_note`: invalid type: null, expected i64"},
        {"get_note", R"({"id":1.0})",
         "ERR invalid args `id` for command `get_note`: invalid type: floating point `1.0`, expected i64"},
        {"get_note", R"({"id":"1"})",
         "ERR invalid args `id` for command `get_note`: invalid type: string \"1\", expected i64"},
        {"get_note", R"({"id":9223372036854775808})",
         "ERR invalid args `id` for command `get_note`: invalid value: integer `9223372036854775808`, expected i64"},
        {"get_note", nullptr,
         "ERR invalid args `id` for command `get_note`: command get_note expected a value for key id but the IPC "
         "call used a bytes payload"},
        {"get_note", R"({"id":3,"unknown":{"deep":[1]}})", "3"},
        {"get_note", R"([7])", "ERR invalid args `id` for command `get_note`: command get_note missing required key id"},
        {"get_writing_trend", R"({})", "\"not given\""},
        {"get_writing_trend", R"({"days":null})", "\"not given\""},
        {"get_writing_trend", R"({"days":2147483648})",
         "ERR invalid args `days` for command `get_writing_trend`: invalid value: integer `2147483648`, expected i32"},
        {"get_writing_trend", R"({"days":-2147483648})", "-2147483648"},
        {"search_notes", R"({"query":"a","limit":-1})",
         "ERR invalid args `limit` for command `search_notes`: invalid value: integer `-1`, expected usize"},
        {"search_notes", R"({"query":"a","limit":50})", R"(["a",50])"},
        {"sync_has_webdav_password", R"({"username":"1"})",
         "ERR invalid args `username` for command `sync_has_webdav_password`: invalid type: string \"1\", expected a "
         "boolean"},
        {"reorder_folders", R"({"orderedIds":[3,1,2]})", "[3,1,2]"},
        {"reorder_folders", R"({"orderedIds":[3,"x"]})",
         "ERR invalid args `orderedIds` for command `reorder_folders`: invalid type: string \"x\", expected i64"},
        // Both arguments are bad: the first in the command's order is reported.
        {"list_daily_dates", R"({"month":"x","year":"y"})",
         "ERR invalid args `year` for command `list_daily_dates`: invalid type: string \"y\", expected i32"},
        {"list_daily_dates", R"({"year":2024})",
         "ERR invalid args `month` for command `list_daily_dates`: command list_daily_dates missing required key month"},
        {"get_dashboard_stats", R"({})",
         "ERR state not managed for field `state` on command `get_dashboard_stats`. You must call `.manage()` before "
         "using this command"},
    };
    for (const auto& c : cases) {
        // A null args pointer stands for a bytes payload, which every keyed read refuses.
        std::optional<Json> args = c.args ? std::optional(Json::parse(c.args)) : std::nullopt;
        std::optional<Reply> reply;
        // invoke answers before returning here, which the check of reply right after relies on.
        ASSERT_TRUE(dispatcher.invoke(c.command, args ? &*args : nullptr, [&](Reply r) {
            ASSERT_FALSE(reply.has_value()) << "answered twice";
            reply = std::move(r);
        }));
        ASSERT_TRUE(reply.has_value()) << c.command << " " << (c.args ? c.args : "bytes");
        EXPECT_EQ(text_of(*reply), c.reply) << c.command << " " << (c.args ? c.args : "bytes");
    }
}

// Names must match exactly, including case and trailing space. invoke returns false for any name
// without a body, while submit still answers "Command … not found". create_note is in the table
// but this registry gives it no body.
TEST(DispatcherTest, NamesMatchExactlyAndUnknownOnesAreNotHandled) {
    static const Registry registry = argument_registry();
    Dispatcher dispatcher(registry, CommandContext{});
    ReplyRecorder recorder;
    Json args = Json::object();
    for (const char* name : {"Get_Note", "get_note ", "no_such_command", "create_note"}) {
        EXPECT_FALSE(dispatcher.invoke(name, &args, recorder.sink(name))) << name;
        dispatcher.submit(name, args, recorder.sink(name));
    }
    recorder.wait_for(4);
    EXPECT_EQ(text_of(recorder.replies[0].second), "ERR Command Get_Note not found");
    EXPECT_EQ(text_of(recorder.replies[3].second), "ERR Command create_note not found");  // in the table, no body
}

// A body's error text passes through unchanged. An exception from a body becomes one error reply
// carrying its what() text.
TEST(DispatcherTest, BodyErrorsPassThroughAndAThrowingBodyIsAnsweredOnce) {
    static const Registry registry = argument_registry();
    Dispatcher dispatcher(registry, CommandContext{});
    ReplyRecorder recorder;
    Json args = Json::object();
    dispatcher.submit("sync_webdav_pull", args, recorder.sink("pull"));
    dispatcher.submit("greet", args, recorder.sink("greet"));
    recorder.wait_for(2);
    // Leaves time for a duplicate reply to arrive before the count is checked.
    std::this_thread::sleep_for(50ms);  // a second answer would arrive here
    std::lock_guard lock(recorder.mutex);
    ASSERT_EQ(recorder.replies.size(), 2u);
    for (const auto& [tag, reply] : recorder.replies) {
        if (tag == "pull") EXPECT_EQ(text_of(reply), "ERR 云端暂无同步数据，请先推送");
        else EXPECT_EQ(text_of(reply), "ERR bug in body");
    }
}

// sync_webdav_test blocks until release. The fast and throwing commands are answered first, which
// proves they do not wait for it, so the slow reply comes last.
TEST(DispatcherTest, AsynchronousCallsAreAnsweredWhenTheirOwnBodyEnds) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    Registry registry;
    registry.add("sync_webdav_test", [released](const Args&, CommandContext&) -> Reply {
        released.wait();
        return Value("slow");
    });
    registry.add("sync_webdav_preview", [](const Args&, CommandContext&) -> Reply { return Value("fast"); });
    registry.add("sync_webdav_push", [](const Args&, CommandContext&) -> Reply { throw std::runtime_error("boom"); });
    Dispatcher dispatcher(registry, CommandContext{});
    ReplyRecorder recorder;
    Json args = Json::object();
    dispatcher.submit("sync_webdav_test", args, recorder.sink("slow"));
    dispatcher.submit("sync_webdav_preview", args, recorder.sink("fast"));
    dispatcher.submit("sync_webdav_push", args, recorder.sink("throws"));
    recorder.wait_for(2);
    release.set_value();
    recorder.wait_for(3);
    std::lock_guard lock(recorder.mutex);
    ASSERT_EQ(recorder.replies.size(), 3u);
    EXPECT_EQ(recorder.replies.back().first, "slow");
    EXPECT_EQ(text_of(recorder.replies.back().second), "\"slow\"");
}

TEST(DispatcherTest, SynchronousCommandsRunOneAtATimeInArrivalOrder) {
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    Registry registry;
    registry.add("get_note", [&](const Args& args, CommandContext&) -> Reply {
        // fetch_add returns the previous count. Non-zero means another body was still running.
        if (running.fetch_add(1) != 0) overlapped = true;
        std::this_thread::sleep_for(2ms);
        running.fetch_sub(1);
        return Value(TRY(args.get<std::int64_t>("id")));
    });
    Dispatcher dispatcher(registry, CommandContext{});
    ReplyRecorder recorder;
    for (int i = 0; i < 20; ++i) dispatcher.submit("get_note", Json{{"id", i}}, recorder.sink(std::to_string(i)));
    recorder.wait_for(20);
    EXPECT_FALSE(overlapped);
    // Replies arrive in submission order 0..19.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(text_of(recorder.replies[i].second), std::to_string(i));
}

// The owner may end the dispatcher as soon as its last reply arrives: the command thread still
// notes that command's end after the reply, and must find its books there (the sanitizer build
// sees a read of freed memory otherwise). The reply lingers so the end comes first every time.
TEST(DispatcherTest, ADispatcherEndedRightAfterItsLastReplyLetsThatCommandEnd) {
    Registry registry;
    registry.add("get_note", [](const Args& args, CommandContext&) -> Reply {
        return Value(TRY(args.get<std::int64_t>("id")));
    });
    registry.add("sync_export_to_file", [](const Args&, CommandContext&) -> Reply { return Value("exported"); });
    // Checks both a plain command and a file export.
    for (const char* command : {"get_note", "sync_export_to_file"}) {
        auto dispatcher = std::make_unique<Dispatcher>(registry, CommandContext{});
        std::promise<std::string> answered;
        // The callback sleeps after setting the promise, so the dispatcher is destroyed while this
        // reply call is still in progress.
        dispatcher->submit(command, Json{{"id", 1}}, [&](Reply reply) {
            answered.set_value(text_of(reply));
            std::this_thread::sleep_for(20ms);
        });
        auto answer = answered.get_future().get();
        dispatcher.reset();
        // The answer must not start with "ERR".
        EXPECT_NE(answer.rfind("ERR", 0), 0u) << command << ": " << answer;
    }
}

// Quitting stops the intake and lets what was already sent end: a save queued behind a slow
// command is still answered (and done) before the wait returns. Meanwhile the commands not yet
// ended are named in the order they were sent, the one running first.
TEST(DispatcherTest, QuittingFinishesTheQueuedCommandsAndRefusesNewOnes) {
    std::promise<void> release, holding;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> ran{0};
    Registry registry;
    registry.add("get_note", [&, released](const Args& args, CommandContext&) -> Reply {
        auto id = TRY(args.get<std::int64_t>("id"));
        if (id == 0) {
            holding.set_value();
            released.wait();
        }
        ++ran;
        return Value(id);
    });
    registry.add("update_note", [&](const Args&, CommandContext&) -> Reply {
        ++ran;
        return Value(nullptr);
    });
    Dispatcher dispatcher(registry, CommandContext{});
    ReplyRecorder recorder;
    for (int i = 0; i < 3; ++i) dispatcher.submit("get_note", Json{{"id", i}}, recorder.sink(std::to_string(i)));
    for (int i = 3; i < 5; ++i) dispatcher.submit("update_note", Json::object(), recorder.sink(std::to_string(i)));
    holding.get_future().wait();
    // unfinished lists every queued or running command in send order. Only the running one is
    // marked true.
    EXPECT_EQ(dispatcher.unfinished(), (std::vector<UnfinishedCommand>{{"get_note", true},
                                                                       {"get_note", false},
                                                                       {"get_note", false},
                                                                       {"update_note", false},
                                                                       {"update_note", false}}));

    // The first command holds the queue: a short wait gives up and says so.
    EXPECT_FALSE(dispatcher.finish_queued(20ms));
    dispatcher.submit("get_note", Json{{"id", 99}}, recorder.sink("late"));
    EXPECT_EQ(dispatcher.unfinished().size(), 5u);  // the refused one is not waited for
    release.set_value();
    // Once released, all five queued commands run and the wait succeeds.
    EXPECT_TRUE(dispatcher.finish_queued(10s));
    EXPECT_EQ(dispatcher.unfinished(), std::vector<UnfinishedCommand>{});

    EXPECT_EQ(ran.load(), 5);
    std::lock_guard lock(recorder.mutex);
    ASSERT_EQ(recorder.replies.size(), 6u);
    // The refused reply comes first because it was answered at submit time, while the rest waited
    // behind command 0.
    EXPECT_EQ(recorder.replies[0].first, "late");
    EXPECT_EQ(text_of(recorder.replies[0].second), "ERR " + std::string(kQuittingText));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(text_of(recorder.replies[i + 1].second), std::to_string(i));
    for (int i = 3; i < 5; ++i) EXPECT_EQ(text_of(recorder.replies[i + 1].second), "null");
}

// --- sync runs and their turn -----------------------------------------------------------------

// A library reached through the real commands, as the window sends them: on the command thread.
struct TurnLibrary {
    cairnote::testing::TempDir dir;
    cairnote::testing::CommandHarness app{dir.path()};
    ReplyRecorder replies;

    // Selects all five parts of the library for an export.
    static Json whole_library() {
        return {{"notes", true}, {"images", true}, {"pdfs", true}, {"sources", true}, {"settings", true}};
    }
    // Submits on the harness's dispatcher with a tagged sink.
    void send(std::string command, Json args, std::string tag) {
        app.dispatcher.submit(std::move(command), std::move(args), replies.sink(std::move(tag)));
    }
    // Sends create_note tagged with its own title, so reply_of(title) finds its answer.
    void save(const std::string& title) {
        send("create_note", {{"input", {{"title", title}, {"content", "正文"}, {"folder_id", nullptr}}}}, title);
    }
    // Returns the text of the first reply with this tag, or nullopt if none has arrived.
    std::optional<std::string> reply_of(const std::string& tag) {
        std::lock_guard lock(replies.mutex);
        for (const auto& [name, reply] : replies.replies)
            if (name == tag) return text_of(reply);
        return std::nullopt;
    }
    std::vector<std::string> reply_order() {
        std::lock_guard lock(replies.mutex);
        std::vector<std::string> tags;
        for (const auto& entry : replies.replies) tags.push_back(entry.first);
        return tags;
    }
    // Compares an exact prefix with substr and length, so LIKE's wildcard and case rules do not
    // apply.
    std::int64_t notes_titled(std::string_view prefix) {
        auto db = cairnote::testing::expect_ok(app.state->lock_db());
        return cairnote::testing::expect_ok(db->query_row(
            "SELECT COUNT(*) FROM notes WHERE substr(title, 1, length(?1)) = ?1",
            [](const core::Row& row) { return row.i64(0); }, std::string(prefix)));
    }
};

// Another sync run (a pull, the timer's push) holds the turn: a file export waiting for it leaves
// the command thread to the saves sent after it, and answers once it has had its turn. Runs that
// wait keep the order they were sent in: the export packs the library the import then replaces.
TEST(DispatcherTest, ASyncRunWaitingForItsTurnHoldsUpNoOtherCommand) {
    TurnLibrary library;
    auto package = library.dir.path() / "before.zip";
    auto backup = library.dir.path() / "backup.zip";
    library.save("包里的");
    library.replies.wait_for(1);
    library.send("sync_export_to_file", {{"scope", TurnLibrary::whole_library()}, {"targetPath", package.string()}},
                 "package");
    library.replies.wait_for(2);
    // The export answers with a stats object, and the package now holds the first save.
    ASSERT_EQ(library.reply_of("package").value_or("").substr(0, 8), R"({"stats")");

    // The test takes the sync turn itself, standing in for another run. Keeping the pass in an
    // optional lets reset() release it.
    auto entered = library.app.state->sync_turn.enter();
    ASSERT_TRUE(entered.has_value());
    std::optional<core::RunGate::Pass> other_run(std::move(*entered));
    library.send("sync_export_to_file", {{"scope", TurnLibrary::whole_library()}, {"targetPath", backup.string()}},
                 "backup");
    library.send("sync_import_from_file", {{"sourcePath", package.string()}, {"mode", "merge"}}, "import");
    for (int i = 0; i < 3; ++i) library.save(fmt::format("保存 {}", i));
    // Five replies are the two earlier ones plus the three saves, which shows the saves did not
    // wait for the turn.
    library.replies.wait_for(5);
    EXPECT_EQ(library.notes_titled("保存 "), 3);
    EXPECT_FALSE(library.reply_of("backup")) << "the export answered before it had its turn";
    EXPECT_FALSE(library.reply_of("import"));

    // Releasing the turn lets backup and then import run, in the order they were sent.
    other_run.reset();  // the other run leaves
    library.replies.wait_for(7);
    auto order = library.reply_order();
    EXPECT_EQ(std::vector<std::string>(order.end() - 2, order.end()), (std::vector<std::string>{"backup", "import"}));
    EXPECT_EQ(library.reply_of("backup").value_or("").substr(0, 8), R"({"stats")") << *library.reply_of("backup");
    EXPECT_EQ(library.reply_of("import").value_or("").substr(0, 18), R"({"schemaVersion":1)") << *library.reply_of("import");
    // The backup holds the saves; the import then put the packaged library in place.
    cairnote::testing::TempDir elsewhere;
    cairnote::testing::CommandHarness backed_up(elsewhere.path());
    ASSERT_TRUE(backed_up.call("sync_import_from_file", {{"sourcePath", backup.string()}, {"mode", "merge"}}));
    auto db = cairnote::testing::expect_ok(backed_up.state->lock_db());
    EXPECT_EQ(cairnote::testing::expect_ok(db->query_row("SELECT COUNT(*) FROM notes WHERE title LIKE '保存 %'",
                                                         [](const core::Row& row) { return row.i64(0); })),
              3);
    EXPECT_EQ(library.notes_titled("保存 "), 0);
}

// Quitting while a file import waits for its turn: every save sent before the quit is stored,
// and the import, which has not begun, is refused with a message that says why.
TEST(DispatcherTest, QuitStoresEverySaveQueuedBehindASyncRunWaitingForItsTurn) {
    TurnLibrary library;
    auto package = library.dir.path() / "library.zip";
    library.send("sync_export_to_file", {{"scope", TurnLibrary::whole_library()}, {"targetPath", package.string()}},
                 "package");
    library.replies.wait_for(1);

    // The turn is held for the rest of the test and never released.
    auto other_run = library.app.state->sync_turn.enter();
    ASSERT_TRUE(other_run.has_value());
    library.send("sync_import_from_file", {{"sourcePath", package.string()}, {"mode", "overwrite"}}, "import");
    for (int i = 0; i < 20; ++i) library.save(fmt::format("保存 {}", i));

    // finish_queued stores all 20 saves and refuses the import waiting for the turn with its own
    // message, instead of waiting for the turn.
    EXPECT_TRUE(library.app.dispatcher.finish_queued(60s));
    EXPECT_EQ(library.notes_titled("保存 "), 20);
    EXPECT_EQ(library.reply_of("import"), "ERR 程序正在退出，同步未执行");
    EXPECT_EQ(library.app.dispatcher.unfinished(), std::vector<UnfinishedCommand>{});
    // After the quit, any new command is refused with kQuittingText.
    library.save("退出之后");
    EXPECT_EQ(library.reply_of("退出之后"), "ERR " + std::string(kQuittingText));
}

TEST(DispatcherTest, EnvelopeCarriesValueOrErrorText) {
    EXPECT_EQ(envelope(Value({{"id", 1}, {"title", "标题"}})), R"({"ok":true,"value":{"id":1,"title":"标题"}})");
    EXPECT_EQ(envelope(std::unexpected(std::string("参数无效: 笔记标题不能为空"))),
              R"({"ok":false,"error":"参数无效: 笔记标题不能为空"})");
}

// Counts the entries of /proc/self/task, one per thread of this process on Linux.
std::size_t process_threads() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// A job still running while its pool ends posts more work (a reply on its way, a command that
// starts another): that work is run, and no thread is started that nobody would join.
TEST(WorkerPoolTest, APostWhileThePoolEndsRunsTheJobAndLeaksNoThread) {
    const auto threads_before = process_threads();
    std::atomic<int> ran{0};
    auto pool = std::make_unique<core::WorkerPool>(1, 4);
    core::WorkerPool* ending = pool.get();
    std::promise<void> started;
    // The job waits until thread_count drops to zero, which means the pool's destruction has
    // begun. It then posts three more jobs, all of which must still run.
    ending->post([ending, &ran, &started] {
        started.set_value();
        // The pool has let go of its threads: it is ending, and joins this one.
        while (ending->thread_count() != 0) std::this_thread::yield();
        for (int i = 0; i < 3; ++i) ending->post([&ran] { ++ran; });
    });
    started.get_future().wait();
    // reset returns only after the running job and the three jobs it posted have run, with no
    // extra thread left behind.
    pool.reset();
    EXPECT_EQ(ran.load(), 3);
    EXPECT_EQ(process_threads(), threads_before);
}

// Every command of the set has a body.
TEST(DispatcherTest, RegisteredCommands) {
    // Every name in command_table must have a body in default_registry, and the number of
    // registered names must equal kCommandCount.
    std::vector<std::string_view> missing;
    for (const auto& spec : command_table())
        if (!default_registry().find(spec.name)) missing.push_back(spec.name);
    EXPECT_EQ(missing, std::vector<std::string_view>{});
    EXPECT_EQ(default_registry().registered_names().size(), kCommandCount);
}

}  // namespace
}  // namespace cairnote::commands
