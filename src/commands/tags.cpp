/*
 * Registers the tag commands: creating, listing, renaming and deleting tags, attaching and
 * detaching a tag on a note, and listing a note's tags or a tag's notes. Each needs the shared
 * state, reads ids and names, and returns the tags service result through to_reply.
 */
#include "services/tags.hpp"

#include "commands/areas.hpp"

namespace cairnote::commands {

void register_tags_commands(Registry& r) {
    r.add("create_tag", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "create_tag"));
        auto name = TRY(args.get<std::string>("name"));
        // The color is optional and moved into the service; an absent color goes as an empty
        // optional.
        auto color = TRY(args.get_optional<std::string>("color"));
        return to_reply(services::create_tag(*state, name, std::move(color)));
    });
    r.add("list_tags", [](const Args&, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "list_tags"));
        return to_reply(services::list_tags(*state));
    });
    r.add("rename_tag", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "rename_tag"));
        auto id = TRY(args.get<std::int64_t>("id"));
        auto name = TRY(args.get<std::string>("name"));
        // A rename keys on the tag id, so the name here is the new one.
        return to_reply(services::rename_tag(*state, id, name));
    });
    r.add("delete_tag", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "delete_tag"));
        auto id = TRY(args.get<std::int64_t>("id"));
        // Only the tag id is taken; what happens to notes carrying it is up to the service.
        return to_reply(services::delete_tag(*state, id));
    });
    r.add("add_tag_to_note", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "add_tag_to_note"));
        auto note_id = TRY(args.get<std::int64_t>("noteId"));
        auto tag_id = TRY(args.get<std::int64_t>("tagId"));
        // Both ids are required; a missing one fails before the service is called.
        return to_reply(services::add_tag_to_note(*state, note_id, tag_id));
    });
    r.add("remove_tag_from_note", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "remove_tag_from_note"));
        auto note_id = TRY(args.get<std::int64_t>("noteId"));
        auto tag_id = TRY(args.get<std::int64_t>("tagId"));
        // Detaching takes the same pair of ids as attaching.
        return to_reply(services::remove_tag_from_note(*state, note_id, tag_id));
    });
    r.add("get_note_tags", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "get_note_tags"));
        auto note_id = TRY(args.get<std::int64_t>("noteId"));
        return to_reply(services::get_note_tags(*state, note_id));
    });
    r.add("list_notes_by_tag", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "list_notes_by_tag"));
        auto tag_id = TRY(args.get<std::int64_t>("tagId"));
        // Page and pageSize are each optional and read through core::read_size, so either may be
        // given without the other.
        auto page = TRY(args.get_optional_with("page", core::read_size));
        auto page_size = TRY(args.get_optional_with("pageSize", core::read_size));
        return to_reply(services::list_notes_by_tag(*state, tag_id, page, page_size));
    });
}

}  // namespace cairnote::commands
