/*
 * Registers the Markdown import, open and export commands. Scanning a folder needs only its path;
 * the others need the shared state. Import and export report through callbacks that emit events on
 * the context for each progress step and for the finished result, as well as returning that result
 * as the reply.
 */
#include "services/markdown_export.hpp"
#include "services/markdown_import.hpp"

#include "commands/areas.hpp"

namespace cairnote::commands {

void register_markdown_commands(Registry& r) {
    // No shared state is required: the scan reads only the given folder.
    r.add("scan_markdown_folder", [](const Args& args, CommandContext&) -> Reply {
        auto path = TRY(args.get<std::string>("path"));
        return to_reply(services::scan_markdown_folder(path));
    });
    r.add("import_selected_files", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "import_selected_files"));
        auto file_paths = TRY(args.get<std::vector<std::string>>("filePaths"));
        // An absent folderId is passed on as an empty optional.
        auto folder_id = TRY(args.get_optional<std::int64_t>("folderId"));
        // The callbacks hold ctx by reference, so they must not be called after this handler
        // returns.
        services::ImportEvents events{
            .progress = [&ctx](const model::ImportProgress& p) { ctx.emit("import:progress", model::to_json(p)); },
            .done = [&ctx](const model::ImportResult& result) { ctx.emit("import:done", model::to_json(result)); },
        };
        return to_reply(Result<model::ImportResult>(services::import_selected_files(*state, file_paths, folder_id, events)));
    });
    r.add("open_markdown_file", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "open_markdown_file"));
        auto file_path = TRY(args.get<std::string>("filePath"));
        auto choice = TRY(args.get_optional<std::string>("choice"));
        // read_open_choice needs TRY inside a function returning a Result, which this immediately
        // called lambda supplies; a bad choice becomes its error and reaches to_reply like a
        // service error.
        return to_reply([&]() -> Result<model::OpenMarkdownResult> {
            return services::open_markdown_file(*state, file_path, TRY(services::read_open_choice(choice)));
        }());
    });
    r.add("take_pending_open_md_path", [](const Args&, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "take_pending_open_md_path"));
        return to_reply(services::take_pending_open_md_path(*state));
    });
    r.add("export_notes", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "export_notes"));
        auto output_dir = TRY(args.get<std::string>("outputDir"));
        auto folder_id = TRY(args.get_optional<std::int64_t>("folderId"));
        // The same rule as for import holds: these callbacks capture ctx by reference and are only
        // valid during this handler.
        services::ExportEvents events{
            .progress = [&ctx](const model::ExportProgress& p) { ctx.emit("export:progress", model::to_json(p)); },
            .done = [&ctx](const model::ExportResult& result) { ctx.emit("export:done", model::to_json(result)); },
        };
        // Unlike the import, the export's result goes to to_reply without an explicit Result wrap.
        return to_reply(services::export_notes(*state, output_dir, folder_id, events));
    });
    r.add("export_single_note", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "export_single_note"));
        auto id = TRY(args.get<std::int64_t>("id"));
        auto file_path = TRY(args.get<std::string>("filePath"));
        return to_reply(services::export_single_note(*state, id, file_path));
    });
}

}  // namespace cairnote::commands
