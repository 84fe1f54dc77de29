/*
 * Registers the image commands: each handler reads its named arguments, stops at the first that
 * fails through TRY, hands them to the image service and turns the result into a reply. The
 * commands on one note's images and the folder lookup work on a data folder resolved from the
 * context on each call. The orphan scan and clean need the shared state and return require_state's
 * error when it is not available.
 */
#include "services/note_images.hpp"

#include "commands/areas.hpp"
#include "core/paths.hpp"

namespace cairnote::commands {

namespace {

// The save, delete and folder commands ask for the data folder on every call, as the desktop
// resolves it; the scan and the clean use the copy in the shared state.
core::Parsed<std::filesystem::path> data_dir_of(const CommandContext& ctx) {
    // The path error is turned into its display text so it fits the string error of the reply.
    auto dir = core::resolve_data_dir(ctx.data_dir);
    if (!dir) return std::unexpected(dir.error().display());
    return *dir;
}

}  // namespace

void register_image_commands(Registry& r) {
    r.add("save_note_image", [](const Args& args, CommandContext& ctx) -> Reply {
        auto note_id = TRY(args.get<std::int64_t>("noteId"));
        auto file_name = TRY(args.get<std::string>("fileName"));
        auto base64_data = TRY(args.get<std::string>("base64Data"));
        // The arguments are read before the folder, so a bad argument is reported even when the
        // folder would also fail.
        auto data_dir = TRY(data_dir_of(ctx));
        return to_reply(services::save_note_image(data_dir, note_id, file_name, base64_data));
    });
    r.add("save_note_image_from_path", [](const Args& args, CommandContext& ctx) -> Reply {
        auto note_id = TRY(args.get<std::int64_t>("noteId"));
        auto source_path = TRY(args.get<std::string>("sourcePath"));
        auto data_dir = TRY(data_dir_of(ctx));
        return to_reply(services::save_note_image_from_path(data_dir, note_id, source_path));
    });
    r.add("delete_note_images", [](const Args& args, CommandContext& ctx) -> Reply {
        auto note_id = TRY(args.get<std::int64_t>("noteId"));
        auto data_dir = TRY(data_dir_of(ctx));
        return to_reply(services::delete_note_images(data_dir, note_id));
    });
    r.add("get_images_dir", [](const Args&, CommandContext& ctx) -> Reply {
        auto data_dir = TRY(data_dir_of(ctx));
        return to_reply(services::get_images_dir(data_dir));
    });
    r.add("scan_orphan_images", [](const Args&, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "scan_orphan_images"));
        return to_reply(services::scan_orphan_images(*state));
    });
    r.add("clean_orphan_images", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "clean_orphan_images"));
        auto paths = TRY(args.get<std::vector<std::string>>("paths"));
        // The clean's result is wrapped in a Result explicitly so to_reply receives the same form
        // the other services return.
        return to_reply(Result<model::OrphanImageClean>(services::clean_orphan_images(*state, paths)));
    });
}

}  // namespace cairnote::commands
