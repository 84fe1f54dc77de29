#pragma once
// The to-do list beside the notes: tasks with priorities, due dates, reminder offsets and links
// to notes, paths and web addresses. Every command holds the database lock for all of its work.
//
// A due date is stored as sent. Whoever interprets one uses the same rule: at most 10 characters
// is a bare day, anything longer a date with a time of day that SQLite's date functions read.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/app_state.hpp"
#include "model/inputs.hpp"
#include "model/records.hpp"

namespace cairnote::services {

// Open before done, urgent before low, dated before undated, earlier due dates first (as text),
// then the most recently updated first; each task carries its links in link id order.
Result<std::vector<model::Task>> list_tasks(AppState& state, const std::optional<model::TaskQuery>& query);
// Any failure to read the task answers the plain text "任务 {id} 不存在".
Result<model::Task> get_task(AppState& state, std::int64_t id);
// The task and all its links in one transaction: a refused link leaves nothing behind.
Result<std::int64_t> create_task(AppState& state, const model::CreateTaskInput& input);
// Changes the given fields; false when nothing was given or no task has the id.
Result<bool> update_task(AppState& state, std::int64_t id, const model::UpdateTaskInput& input);
// Open becomes done and anything else open again; answers the new status.
Result<std::int32_t> toggle_task_status(AppState& state, std::int64_t id);
Result<bool> delete_task(AppState& state, std::int64_t id);
Result<std::int64_t> add_task_link(AppState& state, std::int64_t task_id, const model::TaskLinkInput& input);
Result<bool> remove_task_link(AppState& state, std::int64_t link_id);
Result<model::TaskStats> get_task_stats(AppState& state);
// Moves the due moment by `minutes` (a bare or missing day counts from 23:59:59) and re-arms the
// reminder.
Result<bool> snooze_task_reminder(AppState& state, std::int64_t id, std::int32_t minutes);

// Checks one link and inserts it for the task, on a connection the caller has locked.
Unit insert_task_link(core::Db& db, std::int64_t task_id, const model::TaskLinkInput& input);

}  // namespace cairnote::services
