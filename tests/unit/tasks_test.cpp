/*
 * Unit tests for the task service functions and the task command bodies, each run against a fresh
 * test state in a temporary directory. TaskClock pins the local clock, so created_at, updated_at,
 * overdue counts and snoozed due dates come out predictable. The TasksTest helpers create tasks
 * from JSON, read them back, list titles, count rows and run raw SQL to set up rows the services
 * never write themselves. The free call helper runs a task command body directly with an Args
 * reader, the way the dispatcher would. text_of turns any reply into its JSON dump, or "ERR " plus
 * the error, so a whole reply can be compared as one string.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commands/areas.hpp"
#include "services/tasks.hpp"
#include "support/lib/test_support.hpp"
#include "task_clock.hpp"

namespace cairnote {
namespace {

using commands::Reply;
using core::Json;
using testing::TaskClock;
using testing::TempDir;

class TasksTest : public ::testing::Test {
protected:
    // The clock is installed and pinned before the state is built, so every test starts at
    // 2024-05-01 12:00:00 unless it sets another time.
    TasksTest() {
        TaskClock::install();
        TaskClock::set_local("2024-05-01 12:00:00");
        state = testing::make_test_state(dir.path());
    }

    TempDir dir;
    std::shared_ptr<AppState> state;

    // Parses through the same input reader the commands use. A refused input throws with the
    // reader's message, and a refused creation fails the test through expect_ok. Otherwise returns
    // the new task id.
    std::int64_t create(const std::string& input_json) {
        auto input = model::read_create_task_input(Json::parse(input_json));
        if (!input) throw std::runtime_error(input.error());
        return testing::expect_ok(services::create_task(*state, *input), "create_task");
    }
    model::Task task(std::int64_t id) { return testing::expect_ok(services::get_task(*state, id), "get_task"); }
    // Titles in the order the service returns them; std::nullopt lists with no query at all.
    std::vector<std::string> titles(const std::optional<model::TaskQuery>& query) {
        std::vector<std::string> out;
        for (const auto& t : testing::expect_ok(services::list_tasks(*state, query), "list_tasks")) out.push_back(t.title);
        return out;
    }
    // The table name is formatted straight into the SQL, so only fixed table names from the tests
    // are passed. The database lock is taken for the query.
    std::int64_t count(const std::string& table) {
        auto db = state->lock_db().value();
        return db->query_row(fmt::format("SELECT COUNT(*) FROM {}", table), [](const core::Row& r) { return r.i64(0); })
            .value();
    }
    // ASSERT_TRUE inside a void helper only returns from the helper, but it still marks the
    // running test as failed and prints the batch.
    void sql(const std::string& text) {
        auto db = state->lock_db().value();
        ASSERT_TRUE(db->execute_batch(text).has_value()) << text;
    }
};

// The registry is a function-local static, built once on first use, and holds only the task
// commands. The result of find is dereferenced unchecked, so name must be a registered task
// command.
Reply call(commands::CommandContext& ctx, std::string_view name, const Json& args) {
    static const commands::Registry registry = [] {
        commands::Registry r;
        commands::register_task_commands(r);
        return r;
    }();
    commands::Args reader(name, &args);
    return registry.body(*registry.find(name))(reader, ctx);
}

std::string text_of(const Reply& reply) { return reply ? reply->dump() : "ERR " + reply.error(); }

// Throws when the reader refuses the JSON, which turns a mistyped case into a test failure with
// the reader's message.
model::UpdateTaskInput update_input(const std::string& json) {
    auto input = model::read_update_task_input(Json::parse(json));
    if (!input) throw std::runtime_error(input.error());
    return *input;
}

// --- listing ---------------------------------------------------------------------------------------

TEST_F(TasksTest, ListOrderIsStatusPriorityDatedFirstDueDateThenLatestUpdate) {
    // Expected order: open before done, then priority 0, 1, 2, then dated before undated with the
    // earliest due date first, then the latest update first. The important flag plays no part. The
    // bare day "2024-05-01" sorts before "2024-05-01 08:00:00", as a string compare puts it, and
    // "done urgent" comes last despite priority 0. The two undated normal tasks differ only in
    // creation time, 10:00 and 11:00, so the newer one comes first.
    TaskClock::set_local("2024-05-01 10:00:00");
    create(R"({"title":"normal undated older","priority":1})");
    TaskClock::set_local("2024-05-01 11:00:00");
    create(R"({"title":"normal undated newer"})");
    auto done = create(R"({"title":"done urgent","priority":0,"due_date":"2024-04-01"})");
    create(R"({"title":"low dated","priority":2,"due_date":"2024-05-01"})");
    create(R"({"title":"important low undated","priority":2,"important":true})");
    create(R"({"title":"normal timed","due_date":"2024-05-01 08:00:00"})");
    create(R"({"title":"normal bare day","due_date":"2024-05-01"})");
    create(R"({"title":"normal day before","due_date":"2024-04-30 23:00"})");
    create(R"({"title":"urgent far","priority":0,"due_date":"2024-06-01"})");
    // The toggle answers the new status, here 1 for done.
    ASSERT_EQ(services::toggle_task_status(*state, done).value(), 1);

    std::vector<std::string> expected{"urgent far",           "normal day before",    "normal bare day",
                                      "normal timed",         "normal undated newer", "normal undated older",
                                      "low dated",            "important low undated", "done urgent"};
    // No query and an empty query must give the same list.
    EXPECT_EQ(titles(std::nullopt), expected);
    EXPECT_EQ(titles(model::TaskQuery{}), expected);

    commands::CommandContext ctx{state, nullptr, dir.path()};
    // A missing query key, a null query and an empty query object all list every task through the
    // command body.
    for (const Json& args : {Json::object(), Json{{"query", nullptr}}, Json{{"query", Json::object()}}}) {
        auto reply = call(ctx, "list_tasks", args);
        ASSERT_TRUE(reply) << reply.error();
        std::vector<std::string> listed;
        for (const auto& t : *reply) listed.push_back(t["title"]);
        EXPECT_EQ(listed, expected) << args.dump();
    }
}

// The done task has priority 1 and contains "report", so it shows which filters reach finished
// tasks.
TEST_F(TasksTest, ListFiltersCombineWithAnd) {
    create(R"({"title":"Write report","priority":0})");
    create(R"({"title":"call bank","description":"about the quarterly REPORT","priority":1})");
    create(R"({"title":"plan trip","description":"","priority":1})");
    create(R"({"title":"pay 50% deposit","priority":2})");
    auto done = create(R"({"title":"old report","priority":1})");
    ASSERT_EQ(services::toggle_task_status(*state, done).value(), 1);

    // Each label is printed beside a failing case.
    struct Case {
        const char* label;
        model::TaskQuery query;
        std::vector<std::string> expected;
    } cases[] = {
        {"status open", {.status = 0}, {"Write report", "call bank", "plan trip", "pay 50% deposit"}},
        {"status done", {.status = 1}, {"old report"}},
        {"priority", {.priority = 1}, {"call bank", "plan trip", "old report"}},
        {"keyword matches title or description, ASCII case ignored",
         {.keyword = "  report "},
         {"Write report", "call bank", "old report"}},
        {"blank keyword filters nothing",
         {.keyword = "   "},
         {"Write report", "call bank", "plan trip", "pay 50% deposit", "old report"}},
        {"keyword keeps its LIKE wildcards", {.keyword = "pay_5"}, {"pay 50% deposit"}},
        {"status and keyword", {.status = 0, .keyword = "report"}, {"Write report", "call bank"}},
        {"all three", {.status = 0, .keyword = "report", .priority = 1}, {"call bank"}},
        {"nothing matches", {.keyword = "zzz"}, {}},
    };
    // The expected titles keep the listing order, so each case also checks that filtering keeps
    // that order.
    for (const auto& c : cases) EXPECT_EQ(titles(c.query), c.expected) << c.label;
}

// Records the statements the connection runs, with their bound values filled in.
struct StatementTrace {
    // Expanded SQL text, one entry per statement in the order SQLite began them.
    std::vector<std::string> statements;

    // Callback for sqlite3_trace_v2 with SQLITE_TRACE_STMT. sqlite3_expanded_sql puts the bound
    // values into the text and may return null, which is skipped. Its result must be freed with
    // sqlite3_free, which accepts null.
    static int on_statement(unsigned, void* context, void* statement, void*) {
        char* expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
        if (expanded) static_cast<StatementTrace*>(context)->statements.emplace_back(expanded);
        sqlite3_free(expanded);
        return 0;
    }
    // Counts statements, not occurrences: a statement holding the part twice still adds one.
    std::size_t count_containing(std::string_view part) const {
        std::size_t n = 0;
        for (const auto& s : statements) n += s.find(part) != std::string::npos;
        return n;
    }
};

// c is created at 11:00, a at 12:00 and b at 12:01, so b was updated last. Link ids follow
// insertion: a's created link is 1, b's is 2, then a2 is 3 and b2 is 4.
TEST_F(TasksTest, LinksOfAllListedTasksAreReadWithOneStatement) {
    TaskClock::set_local("2024-05-01 11:00:00");
    create(R"({"title":"c"})");
    TaskClock::set_local("2024-05-01 12:00:00");
    auto a = create(R"({"title":"a","links":[{"kind":"note","target":"7","label":"笔记"}]})");
    TaskClock::set_local("2024-05-01 12:01:00");
    auto b = create(R"({"title":"b","links":[{"kind":"url","target":"https://example.org"}]})");
    auto a2 = services::add_task_link(*state, a, {"path", "/home/u/doc.pdf", std::nullopt}).value();
    auto b2 = services::add_task_link(*state, b, {"note", "8", std::nullopt}).value();

    StatementTrace trace;
    // The lock result is a temporary, so only the raw handle outlives this line and the service
    // calls below can lock the database themselves.
    sqlite3* handle = state->lock_db().value()->handle();
    sqlite3_trace_v2(handle, SQLITE_TRACE_STMT, StatementTrace::on_statement, &trace);
    // No title contains "x", so this list is empty; the trimmed keyword still has to appear in the
    // traced WHERE clause.
    auto tasks = services::list_tasks(*state, model::TaskQuery{.status = 0, .keyword = " x ", .priority = 1});
    auto all = services::list_tasks(*state, std::nullopt).value();
    auto none = services::list_tasks(*state, model::TaskQuery{.status = 1}).value();
    // Tracing is switched off before trace leaves scope, so the callback never holds a dangling
    // context.
    sqlite3_trace_v2(handle, 0, nullptr, nullptr);

    // The keyword's two values follow the status and the priority.
    ASSERT_TRUE(tasks.has_value());
    // The bound values show as literals in the expanded SQL: status 0, priority 1, and the keyword
    // trimmed from " x " and wrapped as '%x%'. The description is read through IFNULL, so a null
    // description is searched as ''.
    EXPECT_EQ(trace.count_containing("WHERE status = 0 AND priority = 1 AND (title LIKE '%x%' OR "
                                     "IFNULL(description, '') LIKE '%x%') ORDER BY"),
              1u);
    // One link statement for the full list, none for the two empty ones.
    EXPECT_EQ(trace.count_containing("FROM task_links"), 1u);
    // Only the unfiltered list found tasks, which is why exactly one statement read task_links.
    EXPECT_TRUE(none.empty());

    // Within a task, links come back in id order: b has {2, 4} and a has {1, 3}.
    ASSERT_EQ(all.size(), 3u);
    auto link_ids = [](const model::Task& t) {
        std::vector<std::int64_t> ids;
        for (const auto& l : t.links) ids.push_back(l.id);
        return ids;
    };
    ASSERT_EQ(all[0].title, "b");  // equal otherwise: the latest update comes first
    EXPECT_EQ(link_ids(all[0]), (std::vector<std::int64_t>{2, b2}));
    EXPECT_EQ(link_ids(all[1]), (std::vector<std::int64_t>{1, a2}));
    EXPECT_TRUE(all[2].links.empty());
    // A link's JSON keys come in the order id, task_id, kind, target, label, and the non-ASCII
    // label is dumped as is.
    EXPECT_EQ(model::to_json(all[1].links[0]).dump(),
              fmt::format(R"({{"id":1,"task_id":{},"kind":"note","target":"7","label":"笔记"}})", a));
}

// Six tasks with one link each are created before the cap drops to three bound values.
TEST_F(TasksTest, ListingDoesNotDependOnTheLimitOfBoundValues) {
    for (int i = 0; i < 6; ++i) create(fmt::format(R"({{"title":"t{}","links":[{{"kind":"note","target":"{}"}}]}})", i, i));
    // Lowers the host parameter cap for this connection only. A link read that bound all six task
    // ids in one statement would fail, so a successful listing shows the link read does not need
    // one bound value per task.
    sqlite3_limit(state->lock_db().value()->handle(), SQLITE_LIMIT_VARIABLE_NUMBER, 3);
    auto tasks = services::list_tasks(*state, std::nullopt);
    ASSERT_TRUE(tasks.has_value()) << tasks.error().display();
    ASSERT_EQ(tasks->size(), 6u);
    for (const auto& t : *tasks) EXPECT_EQ(t.links.size(), 1u) << t.title;
}

// The raw UPDATE stores text in the priority column, which the row reader refuses.
TEST_F(TasksTest, AnUnreadableRowFailsTheListAndReadsAsMissingInGetTask) {
    auto good = create(R"({"title":"good"})");
    auto bad = create(R"({"title":"bad"})");
    // priority is the fourth column read, index 3, which the expected error names.
    sql(fmt::format("UPDATE tasks SET priority = 'high' WHERE id = {}", bad));
    auto listed = services::list_tasks(*state, std::nullopt);
    // One bad row fails the whole listing instead of being skipped.
    ASSERT_FALSE(listed.has_value());
    EXPECT_TRUE(listed.error().display().starts_with("数据库错误: Invalid column type Text at index: 3"))
        << listed.error().display();
    // get_task answers a row it cannot read with the same not-found message as an id that never
    // existed, such as 42.
    EXPECT_EQ(services::get_task(*state, bad).error().display(), fmt::format("任务 {} 不存在", bad));
    EXPECT_EQ(services::get_task(*state, 42).error().display(), "任务 42 不存在");
    EXPECT_EQ(task(good).title, "good");
}

// --- creating ----------------------------------------------------------------------------------------

TEST_F(TasksTest, CreateStoresTheInputAndFillsTheDefaults) {
    // The title keeps its spaces. Defaults: priority 1, important false, status 0, null dates, no
    // links, and both stamps equal to the pinned clock.
    auto plain = create(R"({"title":"  买牛奶  "})");
    EXPECT_EQ(model::to_json(task(plain)).dump(),
              fmt::format(R"({{"id":{},"title":"  买牛奶  ","description":null,"priority":1,"important":false,)"
                          R"("status":0,"due_date":null,"completed_at":null,"created_at":"2024-05-01 12:00:00",)"
                          R"("updated_at":"2024-05-01 12:00:00","remind_before_minutes":null,"reminded_at":null,)"
                          R"("links":[]}})",
                          plain));
    // An empty description stays "" instead of becoming null. The due date is kept without
    // seconds, the link target is not trimmed, and a null label reads back as std::nullopt.
    auto full = task(create(R"({"title":"t","description":"","priority":0,"important":true,)"
                            R"("due_date":"2024-05-03 08:00","remind_before_minutes":15,)"
                            R"("links":[{"kind":"path","target":"  /tmp/a b  ","label":null}]})"));
    EXPECT_EQ(full.description, "");
    EXPECT_EQ(full.priority, 0);
    EXPECT_TRUE(full.important);
    EXPECT_EQ(full.due_date, "2024-05-03 08:00");
    EXPECT_EQ(full.remind_before_minutes, 15);
    ASSERT_EQ(full.links.size(), 1u);
    EXPECT_EQ(full.links[0].target, "  /tmp/a b  ");
    EXPECT_EQ(full.links[0].label, std::nullopt);
    // Ids are handed out consecutively: the next task gets full.id + 1.
    EXPECT_EQ(create(R"({"title":"low","priority":2})"), full.id + 1);
}

// Blanks include the ideographic space U+3000, and the title is checked before the priority, so ""
// with priority 9 reports the title. Priorities outside 0 to 2 are refused.
TEST_F(TasksTest, CreateRefusesBadTitlesAndPrioritiesBeforeTouchingTheDatabase) {
    struct Case {
        const char* label;
        const char* input;
        const char* error;
    } cases[] = {
        {"blank title", R"({"title":" \t "})", "参数无效: 任务标题不能为空"},
        {"ideographic blank title", R"({"title":"\u3000"})", "参数无效: 任务标题不能为空"},
        {"title is checked first", R"({"title":"","priority":9})", "参数无效: 任务标题不能为空"},
        {"priority above", R"({"title":"t","priority":3})", "参数无效: 非法的 priority: 3"},
        {"priority below", R"({"title":"t","priority":-1})", "参数无效: 非法的 priority: -1"},
    };
    // Holding the lock proves the checks never wait for it.
    auto held = state->lock_db().value();
    // The same JSON is read as update input and sent to update_task for id 1, which does not
    // exist. The identical error shows the checks run before any lookup.
    for (const auto& c : cases) {
        auto input = model::read_create_task_input(Json::parse(c.input)).value();
        auto result = services::create_task(*state, input);
        ASSERT_FALSE(result.has_value()) << c.label;
        EXPECT_EQ(result.error().display(), c.error) << c.label;
        EXPECT_EQ(services::update_task(*state, 1, update_input(c.input)).error().display(), c.error) << c.label;
    }
}

// A link is refused inside the creation: after each case both tables are still empty. Kinds are
// case-sensitive ("URL" is refused) and the kind is checked before the target.
TEST_F(TasksTest, ARefusedLinkRollsTheWholeTaskBack) {
    struct Case {
        const char* label;
        const char* links;
        std::string error;
    } cases[] = {
        {"second link of an unknown kind",
         R"([{"kind":"note","target":"3"},{"kind":"URL","target":"https://example.org"}])",
         "参数无效: 非法的关联类型: URL"},
        {"blank target", R"([{"kind":"url","target":"   "}])", "参数无效: 关联目标不能为空"},
        {"kind is checked before target", R"([{"kind":"file","target":""}])", "参数无效: 非法的关联类型: file"},
    };
    for (const auto& c : cases) {
        auto input =
            model::read_create_task_input(Json::parse(fmt::format(R"({{"title":"t","links":{}}})", c.links))).value();
        auto result = services::create_task(*state, input);
        ASSERT_FALSE(result.has_value()) << c.label;
        EXPECT_EQ(result.error().display(), c.error) << c.label;
        EXPECT_EQ(count("tasks"), 0) << c.label;
        EXPECT_EQ(count("task_links"), 0) << c.label;
    }

    // A link the database itself refuses rolls back the same way.
    sql("CREATE TRIGGER refuse_links BEFORE INSERT ON task_links WHEN new.target = 'bad' "
        "BEGIN SELECT RAISE(ABORT, 'link refused'); END");
    // The first link passes and the second fires the trigger. Both the task and the first link
    // must disappear.
    auto input = model::read_create_task_input(Json::parse(
                                                   R"({"title":"t","links":[{"kind":"note","target":"ok"},)"
                                                   R"({"kind":"note","target":"bad"}]})"))
                     .value();
    EXPECT_EQ(services::create_task(*state, input).error().display(), "数据库错误: link refused");
    EXPECT_EQ(count("tasks"), 0);
    EXPECT_EQ(count("task_links"), 0);
    // The failed creation must also leave no open transaction behind.
    EXPECT_FALSE(state->lock_db().value()->in_transaction());
}

// --- changing ------------------------------------------------------------------------------------------

TEST_F(TasksTest, UpdateRules) {
    // Every case starts from the same fired reminder, updated at noon and changed at one o'clock.
    struct Case {
        // The case's name, printed on failure.
        const char* label;
        const char* input;
        // What update_task answers: true when something was written, false when nothing was, in
        // which case updated_at stays at 12:00.
        bool answer;
        // title | description | priority | important | due_date | remind_before_minutes | reminded_at | updated_at
        const char* row;
    } cases[] = {
        {"empty input writes nothing", "{}", false,
         "t|d|1|false|2024-05-01|30|2024-05-01 08:30:00|2024-05-01 12:00:00"},
        {"false clear flags write nothing", R"({"clear_due_date":false,"clear_remind_before_minutes":false})", false,
         "t|d|1|false|2024-05-01|30|2024-05-01 08:30:00|2024-05-01 12:00:00"},
        {"title as sent", R"({"title":"  新标题 "})", true,
         "  新标题 |d|1|false|2024-05-01|30|2024-05-01 08:30:00|2024-05-01 13:00:00"},
        {"empty description stays empty", R"({"description":""})", true,
         "t||1|false|2024-05-01|30|2024-05-01 08:30:00|2024-05-01 13:00:00"},
        {"priority and importance", R"({"priority":0,"important":true})", true,
         "t|d|0|true|2024-05-01|30|2024-05-01 08:30:00|2024-05-01 13:00:00"},
        {"new due date re-arms", R"({"due_date":"2024-05-02 10:00"})", true,
         "t|d|1|false|2024-05-02 10:00|30|null|2024-05-01 13:00:00"},
        {"clear due date wins over a value", R"({"due_date":"2024-06-01","clear_due_date":true})", true,
         "t|d|1|false|null|30|null|2024-05-01 13:00:00"},
        {"new offset re-arms", R"({"remind_before_minutes":5})", true,
         "t|d|1|false|2024-05-01|5|null|2024-05-01 13:00:00"},
        {"clear offset wins and keeps the stamp",
         R"({"remind_before_minutes":5,"clear_remind_before_minutes":true})", true,
         "t|d|1|false|2024-05-01|null|2024-05-01 08:30:00|2024-05-01 13:00:00"},
        {"due date and offset together", R"({"due_date":"2024-05-09","remind_before_minutes":0})", true,
         "t|d|1|false|2024-05-09|0|null|2024-05-01 13:00:00"},
    };
    // Strings are joined without their JSON quotes. Other values use dump, so null, numbers and
    // booleans read as null, 30 and false.
    auto row_of = [](const model::Task& t) {
        auto json = model::to_json(t);
        std::vector<std::string> parts;
        for (const char* key : {"title", "description", "priority", "important", "due_date", "remind_before_minutes",
                                "reminded_at", "updated_at"})
            parts.push_back(json[key].is_string() ? json[key].get<std::string>() : json[key].dump());
        return fmt::format("{}", fmt::join(parts, "|"));
    };
    // Each case starts from a fresh task created at noon, marks its reminder as fired through raw
    // SQL, and moves the clock to 13:00. A written update therefore stamps 13:00.
    for (const auto& c : cases) {
        TaskClock::set_local("2024-05-01 12:00:00");
        auto id = create(R"({"title":"t","description":"d","due_date":"2024-05-01","remind_before_minutes":30})");
        sql(fmt::format("UPDATE tasks SET reminded_at = '2024-05-01 08:30:00' WHERE id = {}", id));
        TaskClock::set_local("2024-05-01 13:00:00");
        auto answer = services::update_task(*state, id, update_input(c.input));
        ASSERT_TRUE(answer.has_value()) << c.label << ": " << answer.error().display();
        EXPECT_EQ(*answer, c.answer) << c.label;
        EXPECT_EQ(row_of(task(id)), c.row) << c.label;
    }
    // An update of a missing id answers false, not an error.
    EXPECT_FALSE(services::update_task(*state, 999, update_input(R"({"title":"x"})")).value());
}

// The raw UPDATE below has no WHERE, which is fine because this is the only task.
TEST_F(TasksTest, ToggleCompletesAndReopens) {
    auto id = create(R"({"title":"t","due_date":"2024-05-01","remind_before_minutes":0})");
    sql("UPDATE tasks SET reminded_at = '2024-05-01 09:00:00'");
    TaskClock::set_local("2024-05-01 14:00:00");
    // The toggle answers the new status, and both completed_at and updated_at take the clock's
    // 14:00.
    EXPECT_EQ(services::toggle_task_status(*state, id).value(), 1);
    auto done = task(id);
    EXPECT_EQ(done.status, 1);
    EXPECT_EQ(done.completed_at, "2024-05-01 14:00:00");
    EXPECT_EQ(done.updated_at, "2024-05-01 14:00:00");
    // Reopening answers 0 and clears completed_at.
    EXPECT_EQ(services::toggle_task_status(*state, id).value(), 0);
    auto reopened = task(id);
    EXPECT_EQ(reopened.status, 0);
    EXPECT_EQ(reopened.completed_at, std::nullopt);
    // Completing and reopening leaves a fired reminder fired.
    EXPECT_EQ(reopened.reminded_at, "2024-05-01 09:00:00");

    // A status of 7 toggles to 0.
    sql("UPDATE tasks SET status = 7");
    EXPECT_EQ(services::toggle_task_status(*state, id).value(), 0);
    // Unlike update_task, toggling a missing id is a database error because its row query finds
    // nothing.
    EXPECT_EQ(services::toggle_task_status(*state, 999).error().display(), "数据库错误: Query returned no rows");
}

// The clock moves to 15:00 before any link changes, so an unchanged updated_at of 12:00 later
// shows that links never stamp the task.
TEST_F(TasksTest, LinksComeAndGoWithoutTouchingTheTask) {
    auto id = create(R"({"title":"t","links":[{"kind":"note","target":"1"}]})");
    TaskClock::set_local("2024-05-01 15:00:00");
    // The target is stored with its spaces, and the answer is the new link's id.
    auto link = services::add_task_link(*state, id, {"url", " https://example.org ", "站点"}).value();
    EXPECT_EQ(task(id).links.back().target, " https://example.org ");
    // Kinds are case-sensitive, so "Note" is refused before the database is touched.
    EXPECT_EQ(services::add_task_link(*state, id, {"Note", "1", std::nullopt}).error().display(),
              "参数无效: 非法的关联类型: Note");
    // A link to a missing task is refused by the foreign key constraint, not by a service check.
    EXPECT_EQ(services::add_task_link(*state, 999, {"note", "1", std::nullopt}).error().display(),
              "数据库错误: FOREIGN KEY constraint failed");
    // Removing answers true the first time and false once the link is gone.
    EXPECT_TRUE(services::remove_task_link(*state, link).value());
    EXPECT_FALSE(services::remove_task_link(*state, link).value());
    EXPECT_EQ(task(id).updated_at, "2024-05-01 12:00:00");

    // Deleting answers true then false, and the task's links go with it.
    EXPECT_TRUE(services::delete_task(*state, id).value());
    EXPECT_FALSE(services::delete_task(*state, id).value());
    EXPECT_EQ(count("task_links"), 0);
}

// --- counting and snoozing -----------------------------------------------------------------------------

TEST_F(TasksTest, StatsCountAgainstThePinnedLocalClock) {
    // At noon on 2024-05-01 there are six open tasks and one done. Only "urgent undated" counts as
    // urgent: the done task is excluded and "yesterday" is important but normal. Overdue are "an
    // hour ago" and "yesterday", while due today are "bare today" and "an hour ago". The
    // unreadable date counts in neither.
    create(R"({"title":"bare today","due_date":"2024-05-01"})");
    create(R"({"title":"an hour ago","due_date":"2024-05-01 11:00:00"})");
    create(R"({"title":"yesterday","due_date":"2024-04-30","important":true})");
    create(R"({"title":"tomorrow","due_date":"2024-05-02 08:00"})");
    create(R"({"title":"urgent undated","priority":0})");
    create(R"({"title":"unreadable date","due_date":"soon, really soon"})");
    auto done = create(R"({"title":"done overdue urgent","priority":0,"due_date":"2024-04-01"})");
    ASSERT_EQ(services::toggle_task_status(*state, done).value(), 1);

    // Expected stats for each pinned moment, as the dumped JSON of the reply.
    struct Case {
        const char* now;
        const char* stats;
    } cases[] = {
        {"2024-05-01 12:00:00", R"({"totalTodo":6,"totalDone":1,"urgentTodo":1,"overdue":2,"dueToday":2})"},
        // A bare day is overdue only after its last second.
        {"2024-05-01 23:59:59", R"({"totalTodo":6,"totalDone":1,"urgentTodo":1,"overdue":2,"dueToday":2})"},
        {"2024-05-02 00:00:00", R"({"totalTodo":6,"totalDone":1,"urgentTodo":1,"overdue":3,"dueToday":1})"},
        {"2024-05-02 08:00:01", R"({"totalTodo":6,"totalDone":1,"urgentTodo":1,"overdue":4,"dueToday":1})"},
    };
    // At midnight "bare today" becomes overdue (3) and only "tomorrow" is due today. At 08:00:01
    // "tomorrow" is past too (4) yet still counts as due today, so an overdue task due today stays
    // in dueToday.
    commands::CommandContext ctx{state, nullptr, dir.path()};
    for (const auto& c : cases) {
        TaskClock::set_local(c.now);
        // The stats keys are camelCase, unlike the snake_case task fields.
        EXPECT_EQ(text_of(call(ctx, "get_task_stats", Json::object())), c.stats) << c.now;
    }
}

// A snooze sets the due date to its due moment plus the minutes. A bare day's moment is 23:59:59,
// so 2024-05-01 plus 15 gives 2024-05-02 00:14:59, and 09:00 plus 90 gives 10:30:00, always
// written with seconds. A missing due date counts from the end of today, and an unreadable one
// leaves no due date.
TEST_F(TasksTest, SnoozeMovesTheDueMomentAndReArmsTheReminder) {
    struct Case {
        const char* label;
        std::optional<std::string> due;
        std::int32_t minutes;
        std::optional<std::string> expected;
    } cases[] = {
        {"bare day counts from its last second", "2024-05-01", 15, "2024-05-02 00:14:59"},
        {"time of day", "2024-05-01 09:00:00", 15, "2024-05-01 09:15:00"},
        {"time without seconds", "2024-05-01 09:00", 90, "2024-05-01 10:30:00"},
        {"no due date counts from the end of today", std::nullopt, 15, "2024-05-02 00:14:59"},
        {"unreadable long date is lost", "whenever it suits", 15, std::nullopt},
    };
    for (const auto& c : cases) {
        TaskClock::set_local("2024-05-01 12:00:00");
        // Built directly, without the JSON reader, so a null due date can be passed.
        model::CreateTaskInput input{.title = "t", .due_date = c.due, .remind_before_minutes = 30};
        auto id = services::create_task(*state, input).value();
        sql(fmt::format("UPDATE tasks SET reminded_at = '2024-05-01 08:30:00' WHERE id = {}", id));
        TaskClock::set_local("2024-05-01 12:05:00");
        // Each snooze clears reminded_at, keeps the 30-minute offset, and stamps the clock's
        // 12:05.
        EXPECT_TRUE(services::snooze_task_reminder(*state, id, c.minutes).value()) << c.label;
        auto snoozed = task(id);
        EXPECT_EQ(snoozed.due_date, c.expected) << c.label;
        EXPECT_EQ(snoozed.reminded_at, std::nullopt) << c.label;
        EXPECT_EQ(snoozed.remind_before_minutes, 30) << c.label;
        EXPECT_EQ(snoozed.updated_at, "2024-05-01 12:05:00") << c.label;
    }

    auto id = create(R"({"title":"t","due_date":"2024-05-01"})");
    // Only a positive number of minutes is accepted: 0 and -5 are both refused, and the due date
    // stays as it was.
    for (std::int32_t minutes : {0, -5})
        EXPECT_EQ(services::snooze_task_reminder(*state, id, minutes).error().display(),
                  "参数无效: snooze 分钟数必须大于 0")
            << minutes;
    EXPECT_EQ(task(id).due_date, "2024-05-01");
    // Snoozing a missing id answers false, not an error.
    EXPECT_FALSE(services::snooze_task_reminder(*state, 999, 5).value());
}

// --- the command surface --------------------------------------------------------------------------------

TEST_F(TasksTest, CommandsReadTheirKeysAndAnswerTheirShapes) {
    // The steps share one state and run in order, each expecting the state the steps before it
    // left behind. create_task takes links in array form, [kind, target, label]. The snooze on a
    // task with no due date gives 2024-05-02 00:09:59, ten minutes after the end of today. The
    // done task no longer lists under status 0. 2147483648 is one above the largest i32, so the
    // argument reader refuses it before the body runs. A missing title is refused the same way.
    commands::CommandContext ctx{state, nullptr, dir.path()};
    struct Step {
        const char* name;
        const char* args;
        const char* reply;
    } steps[] = {
        {"create_task", R"({"input":{"title":"t","links":[["url","https://example.org",null]]}})", "1"},
        {"add_task_link", R"({"taskId":1,"input":{"kind":"note","target":"5","label":"n"}})", "2"},
        {"update_task", R"({"id":1,"input":{"priority":0}})", "true"},
        {"update_task", R"({"id":1,"input":{}})", "false"},
        {"toggle_task_status", R"({"id":1})", "1"},
        {"snooze_task_reminder", R"({"id":1,"minutes":10})", "true"},
        {"get_task", R"({"id":1})",
         R"({"id":1,"title":"t","description":null,"priority":0,"important":false,"status":1,)"
         R"("due_date":"2024-05-02 00:09:59","completed_at":"2024-05-01 12:00:00","created_at":"2024-05-01 12:00:00",)"
         R"("updated_at":"2024-05-01 12:00:00","remind_before_minutes":null,"reminded_at":null,"links":[)"
         R"({"id":1,"task_id":1,"kind":"url","target":"https://example.org","label":null},)"
         R"({"id":2,"task_id":1,"kind":"note","target":"5","label":"n"}]})"},
        {"get_task", R"({"id":42})", "ERR 任务 42 不存在"},
        {"list_tasks", R"({"query":{"status":0}})", "[]"},
        {"remove_task_link", R"({"linkId":2})", "true"},
        {"delete_task", R"({"id":1})", "true"},
        {"delete_task", R"({"id":1})", "false"},
        {"snooze_task_reminder", R"({"id":1,"minutes":2147483648})",
         "ERR invalid args `minutes` for command `snooze_task_reminder`: invalid value: integer `2147483648`, "
         "expected i32"},
        {"create_task", R"({"input":{"description":"no title"}})",
         "ERR invalid args `input` for command `create_task`: missing field `title`"},
    };
    // A failing step prints its name and arguments.
    for (const auto& s : steps)
        EXPECT_EQ(text_of(call(ctx, s.name, Json::parse(s.args))), s.reply) << s.name << " " << s.args;
}

}  // namespace
}  // namespace cairnote
