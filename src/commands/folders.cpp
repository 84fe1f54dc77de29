/*
 * Registers the folder commands. Each checks the shared state first, then reads its arguments by
 * key and hands them to the matching folder service, whose result or error display text becomes
 * the reply.
 */
#include "services/folders.hpp"

#include "commands/areas.hpp"

namespace cairnote::commands {

void register_folders_commands(Registry& r) {
    r.add("create_folder", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "create_folder"));
        auto name = TRY(args.get<std::string>("name"));
        // parentId is optional: missing and JSON null both reach the service as an empty optional.
        auto parent_id = TRY(args.get_optional<std::int64_t>("parentId"));
        return to_reply(services::create_folder(*state, name, parent_id));
    });
    r.add("rename_folder", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "rename_folder"));
        auto id = TRY(args.get<std::int64_t>("id"));
        auto name = TRY(args.get<std::string>("name"));
        return to_reply(services::rename_folder(*state, id, name));
    });
    r.add("delete_folder", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "delete_folder"));
        auto id = TRY(args.get<std::int64_t>("id"));
        return to_reply(services::delete_folder(*state, id));
    });
    r.add("list_folders", [](const Args&, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "list_folders"));
        return to_reply(services::list_folders(*state));
    });
    r.add("move_folder", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "move_folder"));
        auto id = TRY(args.get<std::int64_t>("id"));
        // newParentId follows the same rule. Absent or null gives an empty optional, while a value
        // of the wrong type is an invalid-args error naming the key.
        auto new_parent_id = TRY(args.get_optional<std::int64_t>("newParentId"));
        return to_reply(services::move_folder(*state, id, new_parent_id));
    });
    r.add("reorder_folders", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "reorder_folders"));
        // orderedIds is read whole as a vector of 64-bit ids. If the reader rejects it, the call
        // fails before the service runs, with the error framed by key and command.
        auto ordered_ids = TRY(args.get<std::vector<std::int64_t>>("orderedIds"));
        return to_reply(services::reorder_folders(*state, ordered_ids));
    });
}

}  // namespace cairnote::commands
