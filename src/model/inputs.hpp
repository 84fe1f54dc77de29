#pragma once
// The structured command arguments (`input`, `query`, `config`, `mode`) and their readers.
//
// A record is read from a JSON object (unknown keys ignored, optional keys absent or null) or from
// an array holding exactly one value per field in field order. The readers only check shapes and
// types; defaults and value rules (non-blank titles, allowed link kinds) belong to the commands.
// Errors are the JSON reader's texts; the dispatcher frames them with the key and the command.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_read.hpp"
#include "model/records.hpp"

namespace cairnote::model {

struct NoteInput {
    std::string title;
    std::string content;
    std::optional<std::int64_t> folder_id;
};

struct NoteQuery {
    std::optional<std::int64_t> folder_id;
    std::optional<std::string> keyword;
    std::optional<std::uint64_t> page;
    std::optional<std::uint64_t> page_size;
};

struct TaskQuery {
    std::optional<std::int32_t> status;
    std::optional<std::string> keyword;
    std::optional<std::int32_t> priority;
};

struct TaskLinkInput {
    std::string kind;  // "note", "path" or "url", checked by the task commands
    std::string target;
    std::optional<std::string> label;
};

struct CreateTaskInput {
    std::string title;
    std::optional<std::string> description;
    std::optional<std::int32_t> priority;
    std::optional<bool> important;
    std::optional<std::string> due_date;
    std::optional<std::int32_t> remind_before_minutes;
    std::optional<std::vector<TaskLinkInput>> links;
};

struct UpdateTaskInput {
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::optional<std::int32_t> priority;
    std::optional<bool> important;
    std::optional<std::string> due_date;
    std::optional<bool> clear_due_date;
    std::optional<std::int32_t> remind_before_minutes;
    std::optional<bool> clear_remind_before_minutes;
};

struct AiModelInput {
    std::string name;
    std::string provider;
    std::string api_url;
    std::optional<std::string> api_key;
    std::string model_id;
};

struct NoteTemplateInput {
    std::string name;
    std::string description;
    std::string content;
};

struct WebDavConfig {
    std::string url;
    std::string username;
    std::optional<std::string> password;  // absent: the stored password is used
};

// How a sync package is applied.
enum class ImportMode { Merge, Overwrite };

std::string_view import_mode_text(ImportMode mode);  // "merge" or "overwrite"

core::Parsed<NoteInput> read_note_input(const core::Json& value);
core::Parsed<NoteQuery> read_note_query(const core::Json& value);
core::Parsed<TaskQuery> read_task_query(const core::Json& value);
core::Parsed<CreateTaskInput> read_create_task_input(const core::Json& value);
core::Parsed<UpdateTaskInput> read_update_task_input(const core::Json& value);
core::Parsed<TaskLinkInput> deserialize_task_link_input(const core::Json& value);
// The optional `links` list: null is no list, an array one link per element (the first bad
// element fails the list), anything else a type error.
core::Parsed<std::optional<std::vector<TaskLinkInput>>> deserialize_task_link_inputs(const core::Json& value);
core::Parsed<AiModelInput> deserialize_ai_model_input(const core::Json& value);
core::Parsed<NoteTemplateInput> read_note_template_input(const core::Json& value);
core::Parsed<WebDavConfig> read_webdav_config(const core::Json& value);
// A scope as an object of its five flags or an array of them in order.
core::Parsed<SyncScope> deserialize_sync_scope(const core::Json& value);
core::Parsed<SyncStats> read_sync_stats(const core::Json& value);
// The manifest of a sync package: all six fields, keys beyond them ignored.
core::Parsed<SyncManifest> read_sync_manifest(const core::Json& value);
// "merge" or "overwrite", or an object whose single key is one of them with the value null.
core::Parsed<ImportMode> read_import_mode(const core::Json& value);

}  // namespace cairnote::model
