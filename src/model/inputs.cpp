/*
 * Reads JSON values into the model's input records: notes, note and task queries, tasks and their
 * links, AI models, templates, the WebDAV settings, the sync manifest and the import mode. Most
 * readers default-construct a record and hand core::read_record a list of fields bound by
 * reference to its members. They return the filled record, or the error read_record reports. The
 * helpers in the anonymous namespace build hand-written fields where a plain field does not fit.
 * Nested parts compose: the manifest reads its scope and stats through their own readers, and a
 * new task reads its link list through the list reader.
 */
#include "model/inputs.hpp"

#include <fmt/format.h>

namespace cairnote::model {

using core::field;
using core::Json;
using core::Parsed;
using core::RecordField;

namespace {

// A page number or page size: null is not given, a negative number is out of range.
RecordField optional_size(std::string_view key, std::optional<std::uint64_t>& target) {
    // The lambda holds a reference to `target`, so the field may only be used while the record
    // that owns `target` is alive; every caller here uses it inside the same function.
    return RecordField{key, false, [&target](const Json& v) -> Parsed<void> {
                           if (v.is_null()) {
                               target.reset();
                               return {};
                           }
                           // Any error from read_size is passed on unchanged, and `target` keeps
                           // whatever it held before.
                           auto size = core::read_size(v);
                           if (!size) return std::unexpected(size.error());
                           target = *size;
                           return {};
                       }};
}

RecordField optional_links(std::string_view key, std::optional<std::vector<TaskLinkInput>>& target) {
    // The list reader gives an empty optional for null, so null leaves `links` empty, while an
    // array, even an empty one, sets it.
    return RecordField{key, false, [&target](const Json& v) -> Parsed<void> {
                           auto links = deserialize_task_link_inputs(v);
                           if (!links) return std::unexpected(links.error());
                           target = std::move(*links);
                           return {};
                       }};
}

// Both the string form and the object form of the mode report through this one message.
std::string unknown_import_mode(std::string_view text) {
    return fmt::format("unknown variant `{}`, expected `merge` or `overwrite`", text);
}

// Matching is exact and case-sensitive: "Merge" is rejected.
Parsed<ImportMode> import_mode_named(std::string_view text) {
    if (text == "merge") return ImportMode::Merge;
    if (text == "overwrite") return ImportMode::Overwrite;
    return std::unexpected(unknown_import_mode(text));
}

}  // namespace

Parsed<NoteInput> read_note_input(const Json& value) {
    NoteInput input;
    // The fields write straight into `input`; it is returned only if every field read succeeds.
    auto read = core::read_record(value, "NoteInput",
                                  {field("title", input.title), field("content", input.content),
                                   field("folder_id", input.folder_id)});
    if (!read) return std::unexpected(read.error());
    return input;
}

Parsed<NoteQuery> read_note_query(const Json& value) {
    NoteQuery query;
    // `page` and `page_size` use optional_size, so an explicit null leaves them unset rather than
    // failing as a size.
    auto read = core::read_record(value, "NoteQuery",
                                  {field("folder_id", query.folder_id), field("keyword", query.keyword),
                                   optional_size("page", query.page), optional_size("page_size", query.page_size)});
    if (!read) return std::unexpected(read.error());
    return query;
}

Parsed<TaskQuery> read_task_query(const Json& value) {
    TaskQuery query;
    auto read = core::read_record(value, "TaskQuery",
                                  {field("status", query.status), field("keyword", query.keyword),
                                   field("priority", query.priority)});
    if (!read) return std::unexpected(read.error());
    return query;
}

Parsed<CreateTaskInput> read_create_task_input(const Json& value) {
    CreateTaskInput input;
    auto read = core::read_record(
        value, "CreateTaskInput",
        {field("title", input.title), field("description", input.description), field("priority", input.priority),
         field("important", input.important), field("due_date", input.due_date),
         field("remind_before_minutes", input.remind_before_minutes), optional_links("links", input.links)});
    if (!read) return std::unexpected(read.error());
    return input;
}

Parsed<UpdateTaskInput> read_update_task_input(const Json& value) {
    UpdateTaskInput input;
    auto read = core::read_record(
        value, "UpdateTaskInput",
        {field("title", input.title), field("description", input.description), field("priority", input.priority),
         field("important", input.important), field("due_date", input.due_date),
         field("clear_due_date", input.clear_due_date), field("remind_before_minutes", input.remind_before_minutes),
         field("clear_remind_before_minutes", input.clear_remind_before_minutes)});
    if (!read) return std::unexpected(read.error());
    return input;
}

Parsed<TaskLinkInput> deserialize_task_link_input(const Json& value) {
    TaskLinkInput input;
    auto read = core::read_record(value, "TaskLinkInput",
                                  {field("kind", input.kind), field("target", input.target),
                                   field("label", input.label)});
    if (!read) return std::unexpected(read.error());
    return input;
}

// Null gives "no links" (nullopt), which differs from an empty array: an empty array gives an
// engaged, empty vector.
Parsed<std::optional<std::vector<TaskLinkInput>>> deserialize_task_link_inputs(const Json& value) {
    if (value.is_null()) return std::nullopt;
    if (!value.is_array()) return std::unexpected(core::invalid_type(value, "a sequence"));
    std::vector<TaskLinkInput> links;
    links.reserve(value.size());
    // The first element that fails stops the read, and its error is returned; earlier links are
    // dropped.
    for (const auto& element : value) {
        auto link = deserialize_task_link_input(element);
        if (!link) return std::unexpected(link.error());
        links.push_back(std::move(*link));
    }
    return links;
}

Parsed<AiModelInput> deserialize_ai_model_input(const Json& value) {
    AiModelInput input;
    auto read = core::read_record(value, "AiModelInput",
                                  {field("name", input.name), field("provider", input.provider),
                                   field("api_url", input.api_url), field("api_key", input.api_key),
                                   field("model_id", input.model_id)});
    if (!read) return std::unexpected(read.error());
    return input;
}

Parsed<NoteTemplateInput> read_note_template_input(const Json& value) {
    NoteTemplateInput input;
    auto read = core::read_record(value, "NoteTemplateInput",
                                  {field("name", input.name), field("description", input.description),
                                   field("content", input.content)});
    if (!read) return std::unexpected(read.error());
    return input;
}

Parsed<WebDavConfig> read_webdav_config(const Json& value) {
    // The array form may leave out its last element, the password.
    if (value.is_array() && value.size() == 2) {
        Json padded = value;
        padded.push_back(nullptr);
        return read_webdav_config(padded);
    }
    WebDavConfig config;
    auto read = core::read_record(value, "WebDavConfig",
                                  {field("url", config.url), field("username", config.username),
                                   field("password", config.password)});
    if (!read) return std::unexpected(read.error());
    return config;
}

Parsed<SyncScope> deserialize_sync_scope(const Json& value) {
    SyncScope scope;
    auto read = core::read_record(value, "SyncScope",
                                  {field("notes", scope.notes), field("images", scope.images), field("pdfs", scope.pdfs),
                                   field("sources", scope.sources), field("settings", scope.settings)});
    if (!read) return std::unexpected(read.error());
    return scope;
}

Parsed<SyncStats> read_sync_stats(const Json& value) {
    SyncStats stats;
    // The keys are camelCase and match the member names as written.
    auto read = core::read_record(
        value, "SyncStats",
        {field("notesCount", stats.notesCount), field("foldersCount", stats.foldersCount),
         field("tagsCount", stats.tagsCount), field("imagesCount", stats.imagesCount),
         field("pdfsCount", stats.pdfsCount), field("sourcesCount", stats.sourcesCount),
         field("assetsSize", stats.assetsSize)});
    if (!read) return std::unexpected(read.error());
    return stats;
}

Parsed<SyncManifest> read_sync_manifest(const Json& value) {
    SyncManifest manifest;
    auto read = core::read_record(
        value, "SyncManifest",
        {field("schemaVersion", manifest.schemaVersion), field("device", manifest.device),
         field("exportedAt", manifest.exportedAt), field("appVersion", manifest.appVersion),
         RecordField{"scope", true,
                     [&](const Json& v) -> Parsed<void> {
                         auto scope = deserialize_sync_scope(v);
                         if (!scope) return std::unexpected(scope.error());
                         manifest.scope = *scope;
                         return {};
                     }},
         RecordField{"stats", true, [&](const Json& v) -> Parsed<void> {
                         auto stats = read_sync_stats(v);
                         if (!stats) return std::unexpected(stats.error());
                         manifest.stats = *stats;
                         return {};
                     }}});
    if (!read) return std::unexpected(read.error());
    return manifest;
}

// Any mode other than Merge is written as "overwrite".
std::string_view import_mode_text(ImportMode mode) { return mode == ImportMode::Merge ? "merge" : "overwrite"; }

Parsed<ImportMode> read_import_mode(const Json& value) {
    // The string form: "merge" or "overwrite".
    if (value.is_string()) return import_mode_named(value.get_ref<const std::string&>());
    if (!value.is_object()) return std::unexpected(core::invalid_type(value, "string or map"));
    // The object form names the mode by its one key; the key count is checked before the name.
    if (value.size() != 1) return std::unexpected(core::invalid_value(value, "map with a single key"));
    // The object form is {"merge": null} or {"overwrite": null}. Because the key is checked before
    // the value, {"x": 1} reports an unknown variant rather than a wrong type.
    auto entry = value.items().begin();
    auto mode = import_mode_named(entry.key());
    // This returns the key's error unchanged.
    if (!mode) return mode;
    // The value must be null, which stands for a unit; any other value is rejected even when the
    // key names a valid mode.
    if (!entry.value().is_null()) return std::unexpected(core::invalid_type(entry.value(), "unit"));
    return mode;
}

}  // namespace cairnote::model
