/*
 * Registers the task commands: listing, reading, creating, updating, toggling and deleting tasks,
 * adding and removing task links, statistics and snoozing a reminder. Each needs the shared state
 * and returns the tasks service result through to_reply. Create, update and link inputs each have
 * their own model reader, so their objects are checked before the service runs.
 */
#include "services/tasks.hpp"

#include "commands/areas.hpp"

namespace cairnote::commands {

void register_task_commands(Registry& r) {
    r.add("list_tasks", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "list_tasks"));
        // The whole query object is optional here, unlike list_notes, which requires its query.
        auto query = TRY(args.get_optional_with("query", model::read_task_query));
        return to_reply(services::list_tasks(*state, query));
    });
    r.add("get_task", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "get_task"));
        auto id = TRY(args.get<std::int64_t>("id"));
        return to_reply(services::get_task(*state, id));
    });
    r.add("create_task", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "create_task"));
        // Creation and update use separate readers, so their accepted fields may differ.
        auto input = TRY(args.get_with("input", model::read_create_task_input));
        return to_reply(services::create_task(*state, input));
    });
    r.add("update_task", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "update_task"));
        auto id = TRY(args.get<std::int64_t>("id"));
        auto input = TRY(args.get_with("input", model::read_update_task_input));
        return to_reply(services::update_task(*state, id, input));
    });
    r.add("toggle_task_status", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "toggle_task_status"));
        auto id = TRY(args.get<std::int64_t>("id"));
        // Toggling needs only the id; the new status is decided by the service.
        return to_reply(services::toggle_task_status(*state, id));
    });
    r.add("delete_task", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "delete_task"));
        auto id = TRY(args.get<std::int64_t>("id"));
        return to_reply(services::delete_task(*state, id));
    });
    r.add("add_task_link", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "add_task_link"));
        auto task_id = TRY(args.get<std::int64_t>("taskId"));
        // The link input is read by deserialize_task_link_input and attached to the task given by
        // taskId.
        auto input = TRY(args.get_with("input", model::deserialize_task_link_input));
        return to_reply(services::add_task_link(*state, task_id, input));
    });
    r.add("remove_task_link", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "remove_task_link"));
        auto link_id = TRY(args.get<std::int64_t>("linkId"));
        // A link is removed by its own id alone, without the task id.
        return to_reply(services::remove_task_link(*state, link_id));
    });
    r.add("get_task_stats", [](const Args&, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "get_task_stats"));
        return to_reply(services::get_task_stats(*state));
    });
    r.add("snooze_task_reminder", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "snooze_task_reminder"));
        auto id = TRY(args.get<std::int64_t>("id"));
        // Minutes are read as a 32-bit signed integer; no range or sign is checked here.
        auto minutes = TRY(args.get<std::int32_t>("minutes"));
        return to_reply(services::snooze_task_reminder(*state, id, minutes));
    });
}

}  // namespace cairnote::commands
