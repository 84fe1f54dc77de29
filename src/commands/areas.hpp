/*
 * Declares one registration function per command area. Each attaches its commands' bodies to the
 * Registry passed in, and default_registry calls every one of them on the same Registry.
 */
#pragma once
// Each area of commands registers its bodies from its own file.

#include "commands/dispatcher.hpp"

namespace cairnote::commands {

// Every name an area adds must already be in command_table, because Registry::add throws for any
// other. A name added twice keeps the later body.
void register_settings_commands(Registry& registry);
void register_template_commands(Registry& registry);
void register_task_commands(Registry& registry);
void register_notes_commands(Registry& registry);
void register_dashboard_commands(Registry& registry);
void register_folders_commands(Registry& registry);
void register_search_commands(Registry& registry);
void register_links_commands(Registry& registry);
void register_daily_commands(Registry& registry);
void register_tags_commands(Registry& registry);
void register_trash_commands(Registry& registry);
void register_markdown_commands(Registry& registry);
void register_image_commands(Registry& registry);
void register_pdf_commands(Registry& registry);
void register_converter_commands(Registry& registry);
void register_sync_commands(Registry& registry);
void register_ai_commands(Registry& registry);

}  // namespace cairnote::commands
