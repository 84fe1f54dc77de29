#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

#include "commands/dispatcher.hpp"
#include "support/lib/test_support.hpp"

namespace cairnote::commands {
namespace {

using namespace std::chrono_literals;

// Collects replies; each call must be answered exactly once.
struct ReplyRecorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, Reply>> replies;

    ReplyFn sink(std::string tag) {
        return [this, tag](Reply reply) {
            std::lock_guard lock(mutex);
            replies.emplace_back(tag, std::move(reply));
            changed.notify_all();
        };
    }
    void wait_for(std::size_t count) {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return replies.size() >= count; }));
    }
};

std::string text_of(const Reply& reply) { return reply ? reply->dump() : "ERR " + reply.error(); }

// Test bodies on names of the command table: they echo what they read.
Registry argument_registry() {
    Registry r;
    r.add("get_note", [](const Args& args, CommandContext&) -> Reply {
        auto id = TRY(args.get<std::int64_t>("id"));
        return Value(id);
    });
    r.add("get_writing_trend", [](const Args& args, CommandContext&) -> Reply {
        auto days = TRY(args.get_optional<std::int32_t>("days"));
        return days ? Value(*days) : Value("not given");
    });
    r.add("search_notes", [](const Args& args, CommandContext&) -> Reply {
        auto query = TRY(args.get<std::string>("query"));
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
        std::optional<Json> args = c.args ? std::optional(Json::parse(c.args)) : std::nullopt;
        std::optional<Reply> reply;
        ASSERT_TRUE(dispatcher.invoke(c.command, args ? &*args : nullptr, [&](Reply r) {
            ASSERT_FALSE(reply.has_value()) << "answered twice";
            reply = std::move(r);
        }));
        ASSERT_TRUE(reply.has_value()) << c.command << " " << (c.args ? c.args : "bytes");
        EXPECT_EQ(text_of(*reply), c.reply) << c.command << " " << (c.args ? c.args : "bytes");
    }
}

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

TEST(DispatcherTest, BodyErrorsPassThroughAndAThrowingBodyIsAnsweredOnce) {
    static const Registry registry = argument_registry();
    Dispatcher dispatcher(registry, CommandContext{});
    ReplyRecorder recorder;
    Json args = Json::object();
    dispatcher.submit("sync_webdav_pull", args, recorder.sink("pull"));
    dispatcher.submit("greet", args, recorder.sink("greet"));
    recorder.wait_for(2);
    std::this_thread::sleep_for(50ms);  // a second answer would arrive here
    std::lock_guard lock(recorder.mutex);
    ASSERT_EQ(recorder.replies.size(), 2u);
    for (const auto& [tag, reply] : recorder.replies) {
        if (tag == "pull") EXPECT_EQ(text_of(reply), "ERR 云端暂无同步数据，请先推送");
        else EXPECT_EQ(text_of(reply), "ERR bug in body");
    }
}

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
    for (int i = 0; i < 20; ++i) EXPECT_EQ(text_of(recorder.replies[i].second), std::to_string(i));
}

// Quitting stops the intake and lets what was already sent end: a save queued behind a slow
// command is still answered (and done) before the wait returns.
TEST(DispatcherTest, QuittingFinishesTheQueuedCommandsAndRefusesNewOnes) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> ran{0};
    Registry registry;
    registry.add("get_note", [&, released](const Args& args, CommandContext&) -> Reply {
        auto id = TRY(args.get<std::int64_t>("id"));
        if (id == 0) released.wait();
        ++ran;
        return Value(id);
    });
    Dispatcher dispatcher(registry, CommandContext{});
    ReplyRecorder recorder;
    for (int i = 0; i < 5; ++i) dispatcher.submit("get_note", Json{{"id", i}}, recorder.sink(std::to_string(i)));

    // The first command holds the queue: a short wait gives up and says so.
    EXPECT_FALSE(dispatcher.finish_queued(20ms));
    dispatcher.submit("get_note", Json{{"id", 99}}, recorder.sink("late"));
    release.set_value();
    EXPECT_TRUE(dispatcher.finish_queued(10s));

    EXPECT_EQ(ran.load(), 5);
    std::lock_guard lock(recorder.mutex);
    ASSERT_EQ(recorder.replies.size(), 6u);
    EXPECT_EQ(recorder.replies[0].first, "late");
    EXPECT_EQ(text_of(recorder.replies[0].second), "ERR " + std::string(kQuittingText));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(text_of(recorder.replies[i + 1].second), std::to_string(i));
}

TEST(DispatcherTest, EnvelopeCarriesValueOrErrorText) {
    EXPECT_EQ(envelope(Value({{"id", 1}, {"title", "标题"}})), R"({"ok":true,"value":{"id":1,"title":"标题"}})");
    EXPECT_EQ(envelope(std::unexpected(std::string("参数无效: 笔记标题不能为空"))),
              R"({"ok":false,"error":"参数无效: 笔记标题不能为空"})");
}

// Every command of the set has a body.
TEST(DispatcherTest, RegisteredCommands) {
    std::vector<std::string_view> missing;
    for (const auto& spec : command_table())
        if (!default_registry().find(spec.name)) missing.push_back(spec.name);
    EXPECT_EQ(missing, std::vector<std::string_view>{});
    EXPECT_EQ(default_registry().registered_names().size(), kCommandCount);
}

}  // namespace
}  // namespace cairnote::commands
