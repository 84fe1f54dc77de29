/*
 * Registers the trash commands: moving a note to the trash, restoring it, deleting it for good,
 * paging through the trash, emptying it and trashing every note. Each needs the shared state and
 * returns the trash service result through to_reply.
 */
#include "services/trash.hpp"

#include "commands/areas.hpp"

namespace cairnote::commands {

void register_trash_commands(Registry& r) {
    r.add("soft_delete_note", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "soft_delete_note"));
        auto id = TRY(args.get<std::int64_t>("id"));
        // This goes to soft_delete_note, a separate route from delete_note, which calls
        // move_note_to_trash.
        return to_reply(services::soft_delete_note(*state, id));
    });
    r.add("restore_note", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "restore_note"));
        auto id = TRY(args.get<std::int64_t>("id"));
        return to_reply(services::restore_note(*state, id));
    });
    r.add("permanent_delete_note", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "permanent_delete_note"));
        auto id = TRY(args.get<std::int64_t>("id"));
        // Permanent removal, unlike soft_delete_note, goes to its own service call.
        return to_reply(services::permanent_delete_note(*state, id));
    });
    r.add("list_trash", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "list_trash"));
        auto page = TRY(args.get_optional_with("page", core::read_size));
        auto page_size = TRY(args.get_optional_with("pageSize", core::read_size));
        // Page and pageSize are each optional and read through core::read_size, as for
        // list_notes_by_tag.
        return to_reply(services::list_trash(*state, page, page_size));
    });
    r.add("empty_trash", [](const Args&, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "empty_trash"));
        return to_reply(services::empty_trash(*state));
    });
    r.add("trash_all_notes", [](const Args&, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "trash_all_notes"));
        // Takes no arguments and acts on every note at once.
        return to_reply(services::trash_all_notes(*state));
    });
}

}  // namespace cairnote::commands
