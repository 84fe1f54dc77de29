/*
 * Registers the note commands; each requires the shared state, reads an id, a note input or a
 * query, and returns the notes service result through to_reply. Input and query objects are read
 * through model reader functions passed to get_with, so a malformed object fails before the
 * service runs.
 */
#include "services/notes.hpp"

#include "commands/areas.hpp"

namespace cairnote::commands {

void register_notes_commands(Registry& r) {
    r.add("create_note", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "create_note"));
        auto input = TRY(args.get_with("input", model::read_note_input));
        // Creation goes through create_note_checked rather than a plain create.
        return to_reply(services::create_note_checked(*state, input));
    });
    r.add("update_note", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "update_note"));
        auto id = TRY(args.get<std::int64_t>("id"));
        auto input = TRY(args.get_with("input", model::read_note_input));
        // Update takes the same input shape as create, read by the same reader.
        return to_reply(services::update_note(*state, id, input));
    });
    r.add("delete_note", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "delete_note"));
        auto id = TRY(args.get<std::int64_t>("id"));
        // This command moves the note to the trash rather than removing it; permanent removal is
        // the trash command permanent_delete_note.
        return to_reply(services::move_note_to_trash(*state, id));
    });
    r.add("get_note", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "get_note"));
        auto id = TRY(args.get<std::int64_t>("id"));
        return to_reply(services::get_note(*state, id));
    });
    r.add("list_notes", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "list_notes"));
        auto query = TRY(args.get_with("query", model::read_note_query));
        return to_reply(services::list_notes(*state, query));
    });
    r.add("toggle_pin", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "toggle_pin"));
        auto id = TRY(args.get<std::int64_t>("id"));
        return to_reply(services::toggle_pin(*state, id));
    });
    r.add("move_note_to_folder", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "move_note_to_folder"));
        auto note_id = TRY(args.get<std::int64_t>("noteId"));
        // An absent folderId is passed on as an empty optional and left to the service to
        // interpret.
        auto folder_id = TRY(args.get_optional<std::int64_t>("folderId"));
        return to_reply(services::move_note_to_folder(*state, note_id, folder_id));
    });
}

}  // namespace cairnote::commands
