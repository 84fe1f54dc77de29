/*
 * Registers the note-link commands; each needs the shared state, reads its arguments and passes
 * them to the links service. All but the graph hand a service Result to to_reply, while the graph
 * is written as JSON text straight into a reused buffer and sent as ready text.
 */
#include "services/links.hpp"

#include "commands/areas.hpp"

namespace cairnote::commands {

void register_links_commands(Registry& r) {
    r.add("sync_note_links", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "sync_note_links"));
        auto source_id = TRY(args.get<std::int64_t>("sourceId"));
        // The targets arrive as one list of ids for the source note.
        auto target_ids = TRY(args.get<std::vector<std::int64_t>>("targetIds"));
        return to_reply(services::sync_note_links(*state, source_id, target_ids));
    });
    r.add("get_backlinks", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "get_backlinks"));
        auto note_id = TRY(args.get<std::int64_t>("noteId"));
        return to_reply(services::get_backlinks(*state, note_id));
    });
    r.add("search_link_targets", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "search_link_targets"));
        auto keyword = TRY(args.get<std::string>("keyword"));
        // The limit is optional and read through core::read_size; when absent the service receives
        // an empty optional.
        auto limit = TRY(args.get_optional_with("limit", core::read_size));
        return to_reply(services::search_link_targets(*state, keyword, limit));
    });
    r.add("find_note_id_by_title_loose", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "find_note_id_by_title_loose"));
        auto title = TRY(args.get<std::string>("title"));
        return to_reply(services::find_note_id_by_title_loose(*state, title));
    });
    r.add("get_graph_data", [](const Args&, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "get_graph_data"));
        // Megabytes for a large library: written into the buffer of an earlier large reply.
        core::JsonWriter out(core::take_reply_buffer());
        // On failure the partly written JSON is dropped and only the error's display text is
        // returned.
        if (auto written = services::write_graph_data(*state, out); !written)
            return std::unexpected(written.error().display());
        // The writer's text is moved out and sent as it is, with no further JSON encoding.
        return ReplyValue::from_text(out.take());
    });
}

}  // namespace cairnote::commands
