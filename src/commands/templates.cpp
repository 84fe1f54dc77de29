/*
 * Registers the note template commands; each needs the shared state and returns the templates
 * service result through to_reply. Create and update read the same input shape with
 * model::read_note_template_input.
 */
#include "services/templates.hpp"

#include "commands/areas.hpp"

namespace cairnote::commands {

void register_template_commands(Registry& r) {
    r.add("list_templates", [](const Args&, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "list_templates"));
        return to_reply(services::list_templates(*state));
    });
    r.add("get_template", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "get_template"));
        auto id = TRY(args.get<std::int64_t>("id"));
        // Reading one template goes through get_template_by_id.
        return to_reply(services::get_template_by_id(*state, id));
    });
    r.add("create_template", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "create_template"));
        auto input = TRY(args.get_with("input", model::read_note_template_input));
        return to_reply(services::create_template(*state, input));
    });
    r.add("update_template", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "update_template"));
        auto id = TRY(args.get<std::int64_t>("id"));
        auto input = TRY(args.get_with("input", model::read_note_template_input));
        // The update takes the id separately and the same input as create.
        return to_reply(services::update_template(*state, id, input));
    });
    r.add("delete_template", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "delete_template"));
        auto id = TRY(args.get<std::int64_t>("id"));
        // Deletion needs only the template id.
        return to_reply(services::delete_template(*state, id));
    });
}

}  // namespace cairnote::commands
