/*
 * Binds the document-converter and attachment commands to their services. Status, diagnosis,
 * doc-to-docx conversion and base64 reads call the process converter or file service directly.
 * Attaching a source file and finding its absolute path also need the shared state and the data
 * folder resolved from the context.
 */
#include "services/attachments.hpp"
#include "services/converter.hpp"

#include "commands/areas.hpp"
#include "core/paths.hpp"

namespace cairnote::commands {

// Conversion and plain file reads do not use the shared state; the attachment commands do.
void register_converter_commands(Registry& r) {
    r.add("get_converter_status", [](const Args&, CommandContext&) -> Reply {
        return to_value(services::process_doc_converter().detect_converter_kind());
    });
    r.add("diagnose_doc_converter", [](const Args&, CommandContext&) -> Reply {
        return to_value(services::process_doc_converter().diagnose());
    });
    // The path goes to the converter exactly as given. The reply is the converted document as
    // base64 text, or the service's error display text.
    r.add("convert_doc_to_docx_base64", [](const Args& args, CommandContext&) -> Reply {
        auto path = TRY(args.get<std::string>("path"));
        return to_reply(services::process_doc_converter().convert_doc_to_docx_base64(path));
    });
    r.add("attach_source_file", [](const Args& args, CommandContext& ctx) -> Reply {
        // The state is checked before any argument, so a missing set-up is reported even when the
        // arguments are also wrong.
        auto state = TRY(require_state(ctx, "attach_source_file"));
        auto note_id = TRY(args.get<std::int64_t>("noteId"));
        auto source_path = TRY(args.get<std::string>("sourcePath"));
        auto file_type = TRY(args.get<std::string>("fileType"));
        // The data folder is resolved again on each call from the context's path. A failure is
        // answered with its display text and the service is never reached.
        auto data_dir = core::resolve_data_dir(ctx.data_dir);
        if (!data_dir) return std::unexpected(data_dir.error().display());
        return to_reply(services::attach_source_file(*state, *data_dir, note_id, source_path, file_type));
    });
    r.add("get_source_file_absolute_path", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "get_source_file_absolute_path"));
        auto note_id = TRY(args.get<std::int64_t>("noteId"));
        auto data_dir = core::resolve_data_dir(ctx.data_dir);
        if (!data_dir) return std::unexpected(data_dir.error().display());
        return to_reply(services::attached_file_absolute_path(*state, *data_dir, note_id));
    });
    r.add("read_file_as_base64", [](const Args& args, CommandContext&) -> Reply {
        auto path = TRY(args.get<std::string>("path"));
        return to_reply(services::read_file_as_base64(path));
    });
}

}  // namespace cairnote::commands
