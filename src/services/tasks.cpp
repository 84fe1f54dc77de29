/*
 * Implements the task commands over the tasks and task_links tables. Each public command takes the
 * database lock from AppState, runs its SQL and answers a Result. list_tasks and update_task build
 * their SQL from fragments while they fill a list of int64 or string values in the same order, and
 * prepare_bound binds that list to the ? marks. Task rows share one column list, and links are
 * attached afterwards: per task in get_task, or for a whole list in one query. create_task puts
 * the task insert and its link inserts in one transaction through insert_task_link.
 */
#include "services/tasks.hpp"

#include <string>
#include <unordered_map>
#include <variant>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "core/unicode.hpp"

namespace cairnote::services {

namespace {

// The column order must match what model::task_from_row reads; callers append a WHERE and/or ORDER
// BY.
constexpr std::string_view kSelectTask =
    "SELECT id, title, description, priority, important, status, due_date, completed_at, created_at, "
    "updated_at, remind_before_minutes, reminded_at FROM tasks";

using BoundValue = std::variant<std::int64_t, std::string>;

// Binds each value to the ? marks in order, so the vector must follow the order of the marks in
// sql. For example, a status filter plus a keyword gives "status = ? AND (title LIKE ? OR ... LIKE
// ?)" with values {status, pattern, pattern} bound to 1, 2 and 3. The first failing bind ends the
// call.
Result<core::Statement> prepare_bound(core::Db& db, std::string_view sql, const std::vector<BoundValue>& values) {
    auto statement = TRY(db.prepare(sql));
    int position = 0;
    for (const auto& value : values) {
        // Incremented before binding because SQLite parameter positions start at 1.
        ++position;
        // std::visit picks the int64 or string overload of bind from the alternative the variant
        // holds.
        TRY(std::visit([&](const auto& v) { return statement.bind(position, v); }, value));
    }
    return statement;
}

// Rejects a title that is empty or only whitespace; a title that passes is stored as given, not
// trimmed.
Unit require_task_title(std::string_view title) {
    if (core::is_blank(title)) return fail(AppError::invalid_input("任务标题不能为空"));
    return {};
}

// An absent priority passes. Only 0, 1 and 2 are accepted, so 3 or -1 fails as invalid input.
Unit require_priority(const std::optional<std::int32_t>& priority) {
    if (priority && (*priority < 0 || *priority > 2))
        return fail(AppError::invalid_input(fmt::format("非法的 priority: {}", *priority)));
    return {};
}

// Reads the links of every listed task with one statement and hands each to its task. The ids
// travel as one JSON array value, so the statement does not grow with the list and no limit on
// bound values applies.
Unit attach_links(core::Db& db, std::vector<model::Task>& tasks) {
    // Maps each task id to its index, so each returned link finds its task without a search.
    std::unordered_map<std::int64_t, std::size_t> position_of;
    // dump() turns this into text such as [3,7,12], which json_each splits back into one row per
    // id.
    nlohmann::json ids = nlohmann::json::array();
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        position_of.emplace(tasks[i].id, i);
        ids.push_back(tasks[i].id);
    }
    auto links = TRY(db.query_all(
        "SELECT id, task_id, kind, target, label FROM task_links "
        "WHERE task_id IN (SELECT value FROM json_each(?1)) ORDER BY id",
        model::task_link_from_row, ids.dump()));
    // The links arrive in ascending id and are appended in that order, so each task's links stay
    // in link id order.
    for (auto& link : links) {
        auto owner = position_of.find(link.task_id);
        if (owner != position_of.end()) tasks[owner->second].links.push_back(std::move(link));
    }
    return {};
}

}  // namespace

Result<std::vector<model::Task>> list_tasks(AppState& state, const std::optional<model::TaskQuery>& query) {
    std::vector<std::string> conditions;
    std::vector<BoundValue> values;
    if (query) {
        if (query->status) {
            conditions.emplace_back("status = ?");
            // Widened because BoundValue holds only int64 or string.
            values.emplace_back(std::int64_t{*query->status});
        }
        if (query->priority) {
            conditions.emplace_back("priority = ?");
            values.emplace_back(std::int64_t{*query->priority});
        }
        if (query->keyword) {
            // A keyword that is empty after trimming adds no condition, so the whole list is
            // returned.
            auto keyword = core::trim(*query->keyword);
            if (!keyword.empty()) {
                conditions.emplace_back("(title LIKE ? OR IFNULL(description, '') LIKE ?)");
                // Keyword buy becomes %buy%, a contains match. It is pushed twice because title
                // and description each have their own ?. IFNULL lets a task with no description
                // still be matched by its title.
                auto pattern = fmt::format("%{}%", keyword);
                values.emplace_back(pattern);
                values.emplace_back(std::move(pattern));
            }
        }
    }
    // With no filters, where is empty and the SQL goes straight from FROM tasks to ORDER BY.
    std::string where = conditions.empty() ? "" : fmt::format("WHERE {}", fmt::join(conditions, " AND "));
    // (due_date IS NULL) is 0 for dated rows, so they sort before undated ones. due_date compares
    // as text.
    auto sql = fmt::format(
        "{} {} ORDER BY status ASC, priority ASC, (due_date IS NULL) ASC, due_date ASC, updated_at DESC",
        kSelectTask, where);

    // The lock is taken only once the SQL is built. It is held through attach_links, so the tasks
    // and their links come from the same state.
    auto db = TRY(state.lock_db());
    auto statement = TRY(prepare_bound(*db, sql, values));
    auto tasks = TRY(statement.collect(model::task_from_row));
    // Skips the link query when no task matched.
    if (tasks.empty()) return tasks;
    TRY(attach_links(*db, tasks));
    return tasks;
}

Result<model::Task> get_task(AppState& state, std::int64_t id) {
    auto db = TRY(state.lock_db());
    auto task = db->query_row(fmt::format("{} WHERE id = ?1", kSelectTask), model::task_from_row, id);
    if (!task) return fail(AppError::custom(fmt::format("任务 {} 不存在", id)));
    // Read under the same lock hold as the task row and assigned over whatever links task_from_row
    // left.
    task->links = TRY(db->query_all("SELECT id, task_id, kind, target, label FROM task_links WHERE task_id = ?1 "
                                    "ORDER BY id",
                                    model::task_link_from_row, id));
    return std::move(*task);
}

// Both checks run before the lock is taken, so bad input never touches the database.
Result<std::int64_t> create_task(AppState& state, const model::CreateTaskInput& input) {
    TRY(require_task_title(input.title));
    TRY(require_priority(input.priority));

    auto db = TRY(state.lock_db());
    // Every TRY below returns before commit on failure, so only a fully successful insert is
    // committed.
    auto transaction = TRY(core::Transaction::begin(*db));
    // An absent priority becomes 1 and an absent important becomes false.
    TRY(db->execute("INSERT INTO tasks (title, description, priority, important, due_date, remind_before_minutes) "
                    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                    input.title, input.description, input.priority.value_or(1), input.important.value_or(false),
                    input.due_date, input.remind_before_minutes));
    // Read right after the insert under the same lock, so it is this task's id, and the links are
    // inserted with it.
    auto id = db->last_insert_rowid();
    if (input.links) {
        // A refused link ends here and the transaction rolls back: no task without its links.
        for (const auto& link : *input.links) TRY(insert_task_link(*db, id, link));
    }
    TRY(transaction.commit());
    return id;
}

// The kind must equal one of the three lowercase words exactly. The target must not be blank, and
// the label is not checked. Used inside create_task's transaction and on its own by add_task_link.
Unit insert_task_link(core::Db& db, std::int64_t task_id, const model::TaskLinkInput& input) {
    if (input.kind != "note" && input.kind != "path" && input.kind != "url")
        return fail(AppError::invalid_input(fmt::format("非法的关联类型: {}", input.kind)));
    if (core::is_blank(input.target)) return fail(AppError::invalid_input("关联目标不能为空"));
    TRY(db.execute("INSERT INTO task_links (task_id, kind, target, label) VALUES (?1, ?2, ?3, ?4)", task_id,
                   input.kind, input.target, input.label));
    return {};
}

// Only the fields given in input become SET assignments. The values follow the same order as the ?
// marks, and the id is appended last for the final WHERE id = ?.
Result<bool> update_task(AppState& state, std::int64_t id, const model::UpdateTaskInput& input) {
    if (input.title) TRY(require_task_title(*input.title));
    TRY(require_priority(input.priority));

    std::vector<std::string> assignments;
    std::vector<BoundValue> values;
    // Pairs a "column = ?" with its value so the two lists stay aligned. Fixed assignments such as
    // "= NULL" are pushed directly and add no value.
    auto assign = [&](std::string_view column, BoundValue value) {
        assignments.push_back(fmt::format("{} = ?", column));
        values.push_back(std::move(value));
    };
    if (input.title) assign("title", *input.title);
    if (input.description) assign("description", *input.description);
    if (input.priority) assign("priority", std::int64_t{*input.priority});
    // Stored as the integer 1 or 0.
    if (input.important) assign("important", std::int64_t{*input.important ? 1 : 0});
    // A changed due moment or offset re-arms the reminder; a clear flag wins over a value.
    if (input.clear_due_date.value_or(false)) {
        // Clearing the due date also clears reminded_at.
        assignments.emplace_back("due_date = NULL");
        assignments.emplace_back("reminded_at = NULL");
    } else if (input.due_date) {
        assign("due_date", *input.due_date);
        assignments.emplace_back("reminded_at = NULL");
    }
    if (input.clear_remind_before_minutes.value_or(false)) {
        assignments.emplace_back("remind_before_minutes = NULL");
    } else if (input.remind_before_minutes) {
        assign("remind_before_minutes", std::int64_t{*input.remind_before_minutes});
        assignments.emplace_back("reminded_at = NULL");
    }
    // Returns false without touching the database, so updated_at is not bumped either. A clear
    // flag alone still counts as a change.
    if (assignments.empty()) return false;
    // Has no ?, so it adds no value and the id stays last.
    assignments.emplace_back("updated_at = datetime('now','localtime')");
    // Must be the last value because WHERE id = ? is the last mark.
    values.emplace_back(id);

    auto db = TRY(state.lock_db());
    auto statement =
        TRY(prepare_bound(*db, fmt::format("UPDATE tasks SET {} WHERE id = ?", fmt::join(assignments, ", ")), values));
    // Steps until no row is reported; an UPDATE yields none.
    while (TRY(statement.step())) {
    }
    // Counts the rows this UPDATE touched, so it is 0 when no task has the id.
    return db->changes() > 0;
}

// The status is read and written under one lock hold, so no other command can change it in
// between. Any non-zero status goes to 0 and clears completed_at; only 0 goes to 1 with a
// completion time. An unknown id fails at query_row with that call's error.
Result<std::int32_t> toggle_task_status(AppState& state, std::int64_t id) {
    auto db = TRY(state.lock_db());
    auto status = TRY(db->query_row("SELECT status FROM tasks WHERE id = ?1",
                                    [](const core::Row& row) { return row.i32(0); }, id));
    if (status != 0) {
        TRY(db->execute("UPDATE tasks SET status = 0, completed_at = NULL, updated_at = datetime('now','localtime') "
                        "WHERE id = ?1",
                        id));
        return 0;
    }
    TRY(db->execute("UPDATE tasks SET status = 1, completed_at = datetime('now','localtime'), "
                    "updated_at = datetime('now','localtime') WHERE id = ?1",
                    id));
    return 1;
}

Result<bool> delete_task(AppState& state, std::int64_t id) {
    auto db = TRY(state.lock_db());
    // execute answers the number of affected rows.
    return TRY(db->execute("DELETE FROM tasks WHERE id = ?1", id)) > 0;
}

Result<std::int64_t> add_task_link(AppState& state, std::int64_t task_id, const model::TaskLinkInput& input) {
    auto db = TRY(state.lock_db());
    TRY(insert_task_link(*db, task_id, input));
    // Read under the same hold as the insert, so it is the new link's id.
    return db->last_insert_rowid();
}

Result<bool> remove_task_link(AppState& state, std::int64_t link_id) {
    auto db = TRY(state.lock_db());
    return TRY(db->execute("DELETE FROM task_links WHERE id = ?1", link_id)) > 0;
}

Result<model::TaskStats> get_task_stats(AppState& state) {
    // All five counts run under one lock hold, so they describe the same moment.
    auto db = TRY(state.lock_db());
    auto count = [&](std::string_view sql) {
        return db->query_row(sql, [](const core::Row& row) { return row.u64(0); });
    };
    model::TaskStats stats;
    stats.totalTodo = TRY(count("SELECT COUNT(*) FROM tasks WHERE status = 0"));
    stats.totalDone = TRY(count("SELECT COUNT(*) FROM tasks WHERE status = 1"));
    // Priority 0 is the urgent one, the first of the three values require_priority accepts.
    stats.urgentTodo = TRY(count("SELECT COUNT(*) FROM tasks WHERE status = 0 AND priority = 0"));
    // A bare day is overdue only once its last second has passed.
    stats.overdue = TRY(count(
        "SELECT COUNT(*) FROM tasks WHERE status = 0 AND due_date IS NOT NULL AND "
        "datetime(CASE WHEN LENGTH(due_date) <= 10 THEN due_date || ' 23:59:59' ELSE due_date END) "
        "< datetime('now','localtime')"));
    // DATE() keeps only the day. A task due earlier today at a time already past counts both here
    // and as overdue.
    stats.dueToday = TRY(count("SELECT COUNT(*) FROM tasks WHERE status = 0 AND due_date IS NOT NULL AND "
                               "DATE(due_date) = DATE('now','localtime')"));
    return stats;
}

Result<bool> snooze_task_reminder(AppState& state, std::int64_t id, std::int32_t minutes) {
    // Zero or negative minutes are refused before any lock is taken.
    if (minutes <= 0) return fail(AppError::invalid_input("snooze 分钟数必须大于 0"));
    auto db = TRY(state.lock_db());
    // A bare day first becomes 23:59:59 of that day, and a missing date becomes 23:59:59 today. ?1
    // is joined into a modifier such as "+30 minutes", so snoozing a bare day by 30 gives 00:29:59
    // of the next day. reminded_at is cleared so the reminder fires again.
    auto changed = TRY(db->execute(
        "UPDATE tasks SET due_date = datetime( CASE WHEN LENGTH(IFNULL(due_date,'')) <= 10 "
        "THEN IFNULL(due_date, DATE('now','localtime')) || ' 23:59:59' ELSE due_date END, "
        "'+' || ?1 || ' minutes'), reminded_at = NULL, updated_at = datetime('now','localtime') WHERE id = ?2",
        minutes, id));
    // False when no task has the id.
    return changed > 0;
}

}  // namespace cairnote::services
