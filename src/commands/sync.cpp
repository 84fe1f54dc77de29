#include "services/sync.hpp"
#include "services/sync_history.hpp"
#include "services/webdav_password.hpp"

#include "commands/areas.hpp"

namespace cairnote::commands {

void register_sync_commands(Registry& r) {
    r.add("sync_export_to_file", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "sync_export_to_file"));
        auto scope = TRY(args.get_with("scope", model::deserialize_sync_scope));
        auto target = TRY(args.get<std::string>("targetPath"));
        return to_reply(services::export_sync_to_file(*state, scope, target));
    });
    r.add("sync_import_from_file", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "sync_import_from_file"));
        auto source = TRY(args.get<std::string>("sourcePath"));
        auto mode = TRY(args.get_with("mode", model::read_import_mode));
        return to_reply(services::import_sync_from_file(*state, source, mode));
    });
    r.add("sync_save_webdav_password", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "sync_save_webdav_password"));
        auto username = TRY(args.get<std::string>("username"));
        auto password = TRY(args.get<std::string>("password"));
        return to_reply(services::save_webdav_password(*state, username, password));
    });
    r.add("sync_has_webdav_password", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "sync_has_webdav_password"));
        auto username = TRY(args.get<std::string>("username"));
        return to_reply(services::has_webdav_password(*state, username));
    });
    r.add("sync_delete_webdav_password", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "sync_delete_webdav_password"));
        auto username = TRY(args.get<std::string>("username"));
        return to_reply(services::delete_webdav_password(*state, username));
    });
    r.add("sync_list_history", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "sync_list_history"));
        auto limit = TRY(args.get_optional<std::uint64_t>("limit"));
        return to_reply(services::list_sync_history(*state, limit));
    });
    r.add("sync_scheduler_reload", [](const Args&, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "sync_scheduler_reload"));
        services::reload_sync_scheduler(*state);
        return Value(nullptr);
    });
}

}  // namespace cairnote::commands
