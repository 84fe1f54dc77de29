/*
 * Registers the note search command, which reads a query and an optional limit checked by
 * core::read_size and returns the search service result.
 */
#include "services/search.hpp"

#include "commands/areas.hpp"

namespace cairnote::commands {

void register_search_commands(Registry& r) {
    r.add("search_notes", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "search_notes"));
        auto query = TRY(args.get<std::string>("query"));
        auto limit = TRY(args.get_optional_with("limit", core::read_size));
        return to_reply(services::search_notes(*state, query, limit));
    });
}

}  // namespace cairnote::commands
