/*
 * Registers the sync commands: export and import through a file, the WebDAV test, list, preview,
 * pull and push, keeping a WebDAV password per username, the sync history and a scheduler reload.
 * All but the WebDAV test need the shared state. The test builds a client from the given URL and
 * credentials; the list resolves the password from state and config itself before building a
 * client; preview, pull and push hand the config to the service. The file import and the pull read
 * the same import mode.
 */
#include "services/sync.hpp"
#include "services/sync_history.hpp"
#include "services/webdav.hpp"
#include "services/webdav_password.hpp"

#include "commands/areas.hpp"

namespace cairnote::commands {

void register_sync_commands(Registry& r) {
    r.add("sync_export_to_file", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "sync_export_to_file"));
        // The scope is read through deserialize_sync_scope, the same reader the push uses.
        auto scope = TRY(args.get_with("scope", model::deserialize_sync_scope));
        auto target = TRY(args.get<std::string>("targetPath"));
        return to_reply(services::export_sync_to_file(*state, scope, target));
    });
    r.add("sync_import_from_file", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "sync_import_from_file"));
        auto source = TRY(args.get<std::string>("sourcePath"));
        // The mode is read by read_import_mode, shared with the WebDAV pull.
        auto mode = TRY(args.get_with("mode", model::read_import_mode));
        return to_reply(services::import_sync_from_file(*state, source, mode));
    });
    // The five WebDAV commands run on the worker pool: their requests may take a while.
    r.add("sync_webdav_test", [](const Args& args, CommandContext&) -> Reply {
        // No shared state is needed: URL, username and password all come from the arguments.
        auto url = TRY(args.get<std::string>("url"));
        auto username = TRY(args.get<std::string>("username"));
        auto password = TRY(args.get<std::string>("password"));
        return to_reply(services::webdav_test(services::webdav_client(url, username, password)));
    });
    r.add("sync_webdav_list_snapshots", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "sync_webdav_list_snapshots"));
        auto config = TRY(args.get_with("config", model::read_webdav_config));
        // The password comes from resolve_webdav_password rather than from the arguments; its
        // error becomes display text like the other failures.
        auto password = services::resolve_webdav_password(*state, config);
        if (!password) return std::unexpected(password.error().display());
        return to_reply(services::webdav_list(services::webdav_client(config.url, config.username, *password)));
    });
    r.add("sync_webdav_preview", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "sync_webdav_preview"));
        auto config = TRY(args.get_with("config", model::read_webdav_config));
        // An absent filename is passed on as an empty optional.
        auto filename = TRY(args.get_optional<std::string>("filename"));
        return to_reply(services::webdav_preview(*state, config, filename));
    });
    r.add("sync_webdav_pull", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "sync_webdav_pull"));
        // The mode is read before the config, so a bad mode is the error reported when both are
        // wrong.
        auto mode = TRY(args.get_with("mode", model::read_import_mode));
        auto config = TRY(args.get_with("config", model::read_webdav_config));
        auto filename = TRY(args.get_optional<std::string>("filename"));
        return to_reply(services::webdav_pull(*state, config, filename, mode));
    });
    r.add("sync_webdav_push", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "sync_webdav_push"));
        auto scope = TRY(args.get_with("scope", model::deserialize_sync_scope));
        auto config = TRY(args.get_with("config", model::read_webdav_config));
        // The push goes through webdav_push_command with the scope read above.
        return to_reply(services::webdav_push_command(*state, config, scope));
    });
    r.add("sync_save_webdav_password", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "sync_save_webdav_password"));
        auto username = TRY(args.get<std::string>("username"));
        auto password = TRY(args.get<std::string>("password"));
        // Passwords are stored and looked up by username alone in these three commands.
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
        // The limit is read as a plain unsigned integer, not through core::read_size as in other
        // commands.
        auto limit = TRY(args.get_optional<std::uint64_t>("limit"));
        return to_reply(services::list_sync_history(*state, limit));
    });
    r.add("sync_scheduler_reload", [](const Args&, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "sync_scheduler_reload"));
        // The reload returns nothing, so the reply is a JSON null.
        services::reload_sync_scheduler(*state);
        return Value(nullptr);
    });
}

}  // namespace cairnote::commands
