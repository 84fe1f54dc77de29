/*
 * Builds the single command Registry on first call. A function-local static is filled by each
 * area's register function in turn, then returned by reference to every later caller.
 */
#include "commands/areas.hpp"

namespace cairnote::commands {

const Registry& default_registry() {
    // The lambda runs only once, even with concurrent first callers. A name missing from
    // command_table throws std::logic_error from Registry::add during that run.
    static const Registry registry = [] {
        Registry r;
        register_settings_commands(r);
        register_template_commands(r);
        register_task_commands(r);
        register_notes_commands(r);
        register_dashboard_commands(r);
        register_folders_commands(r);
        register_search_commands(r);
        register_links_commands(r);
        register_daily_commands(r);
        register_tags_commands(r);
        register_trash_commands(r);
        register_markdown_commands(r);
        register_image_commands(r);
        register_pdf_commands(r);
        register_converter_commands(r);
        register_sync_commands(r);
        register_ai_commands(r);
        return r;
    }();
    return registry;
}

}  // namespace cairnote::commands
