/*
 * Registers the dashboard commands. The greeting and system info run without set-up; the
 * statistics and writing trend take the shared state and pass it to their services.
 */
#include "services/dashboard.hpp"

#include "commands/areas.hpp"

namespace cairnote::commands {

void register_dashboard_commands(Registry& r) {
    // The greeting and the system facts do not use the shared state.
    r.add("greet", [](const Args& args, CommandContext&) -> Reply {
        auto name = TRY(args.get<std::string>("name"));
        // An error from greet becomes the reply's error text through TRY. A greeting becomes a
        // JSON string value.
        auto greeting = TRY(services::greet(name));
        return Value(std::move(greeting));
    });
    r.add("get_system_info", [](const Args&, CommandContext& ctx) -> Reply {
        // The data folder is handed over as the context holds it, not resolved as the attachment
        // commands do.
        return to_value(services::get_system_info(ctx.data_dir));
    });
    r.add("get_dashboard_stats", [](const Args&, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "get_dashboard_stats"));
        return to_reply(services::get_dashboard_stats(*state));
    });
    r.add("get_writing_trend", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "get_writing_trend"));
        // If "days" is missing or null, the service receives an empty optional and chooses the
        // span itself.
        auto days = TRY(args.get_optional<std::int32_t>("days"));
        return to_reply(services::get_writing_trend(*state, days));
    });
}

}  // namespace cairnote::commands
