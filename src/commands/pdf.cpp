/*
 * Registers the PDF commands; both need the shared state and a data folder resolved from the
 * context on every call, after the arguments are read.
 */
#include "services/attachments.hpp"
#include "services/pdf.hpp"

#include "commands/areas.hpp"
#include "core/paths.hpp"

namespace cairnote::commands {

void register_pdf_commands(Registry& r) {
    r.add("import_pdfs", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "import_pdfs"));
        auto paths = TRY(args.get<std::vector<std::string>>("paths"));
        auto folder_id = TRY(args.get_optional<std::int64_t>("folderId"));
        // Resolved inline, with the same error-to-display-text conversion as the image commands
        // use.
        auto data_dir = core::resolve_data_dir(ctx.data_dir);
        if (!data_dir) return std::unexpected(data_dir.error().display());
        // This result goes through to_value, not to_reply as elsewhere.
        return to_value(services::import_pdf_service(*state, *data_dir, paths, folder_id));
    });
    r.add("get_pdf_absolute_path", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "get_pdf_absolute_path"));
        auto note_id = TRY(args.get<std::int64_t>("noteId"));
        auto data_dir = core::resolve_data_dir(ctx.data_dir);
        if (!data_dir) return std::unexpected(data_dir.error().display());
        // The note id picks whose attached file's absolute path under the data folder is returned.
        return to_reply(services::attached_file_absolute_path(*state, *data_dir, note_id));
    });
}

}  // namespace cairnote::commands
