/*
 * Registers the daily-note commands: read one day's note, read it or create it, and list the dates
 * with a note in a given month. Each command checks the shared state, reads its arguments by key,
 * then calls the matching service.
 */
#include "services/daily.hpp"

#include "commands/areas.hpp"

namespace cairnote::commands {

void register_daily_commands(Registry& r) {
    r.add("get_daily", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "get_daily"));
        auto date = TRY(args.get<std::string>("date"));
        return to_reply(services::get_daily(*state, date));
    });
    r.add("get_or_create_daily", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "get_or_create_daily"));
        auto date = TRY(args.get<std::string>("date"));
        return to_reply(services::get_or_create_daily(*state, date));
    });
    r.add("list_daily_dates", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "list_daily_dates"));
        // Year and month are read as 32-bit integers and passed on as they are. Which values are
        // valid is left to list_daily_dates.
        auto year = TRY(args.get<std::int32_t>("year"));
        auto month = TRY(args.get<std::int32_t>("month"));
        return to_reply(services::list_daily_dates(*state, year, month));
    });
}

}  // namespace cairnote::commands
