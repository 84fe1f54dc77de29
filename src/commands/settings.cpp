/*
 * Registers the config commands over string keys and values; each needs the shared state, and the
 * handlers only read arguments and return the settings service result through to_reply.
 */
#include "services/settings.hpp"

#include "commands/areas.hpp"

namespace cairnote::commands {

void register_settings_commands(Registry& r) {
    r.add("get_all_config", [](const Args&, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "get_all_config"));
        // Takes no arguments and returns the whole configuration at once.
        return to_reply(services::get_all_config(*state));
    });
    r.add("get_config", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "get_config"));
        auto key = TRY(args.get<std::string>("key"));
        return to_reply(services::get_config(*state, key));
    });
    r.add("set_config", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "set_config"));
        auto key = TRY(args.get<std::string>("key"));
        // The value is read as a string, so any setting must be passed in that form.
        auto value = TRY(args.get<std::string>("value"));
        return to_reply(services::set_config(*state, key, value));
    });
    r.add("delete_config", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "delete_config"));
        auto key = TRY(args.get<std::string>("key"));
        // Removal needs only the key.
        return to_reply(services::delete_config(*state, key));
    });
}

}  // namespace cairnote::commands
