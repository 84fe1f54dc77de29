/*
 * Turns query rows into the model records and writes those records as JSON. Most row readers pass
 * a list of column readers to read_columns. It reads column 0, 1, 2, … in that order, keeps each
 * value in a local slot, and builds the record only after every read has succeeded. So each reader
 * list must match both the query's column order and the record's member order. folder_from_row and
 * like_search_hit_from_row do the same by hand with TRY and locals. Most write_json overloads emit
 * one object with its keys in member order; NoteTitle is written as an array and ConverterKind as
 * a bare string.
 */
#include "model/records.hpp"

#include <tuple>

namespace cairnote::model {

namespace {

// Column readers, in the shape `read_columns` takes.
Result<std::int64_t> i64(const core::Row& row, int index) { return row.i64(index); }
// Each wrapper only forwards to the strict Row reader of the same name, so these can be passed as
// values where a member function could not.
Result<std::int32_t> i32(const core::Row& row, int index) { return row.i32(index); }
Result<std::uint64_t> u64(const core::Row& row, int index) { return row.u64(index); }
Result<bool> flag(const core::Row& row, int index) { return row.flag(index); }
Result<std::string> text(const core::Row& row, int index) { return row.text(index); }
Result<std::optional<std::int64_t>> opt_i64(const core::Row& row, int index) { return row.opt_i64(index); }
Result<std::optional<std::int32_t>> opt_i32(const core::Row& row, int index) { return row.opt_i32(index); }
Result<std::optional<std::string>> opt_text(const core::Row& row, int index) { return row.opt_text(index); }

// Flag columns the schema declares as INTEGER but that were always read as 32-bit values: a value
// beyond 32 bits is a broken row, not "true".
Result<bool> int32_flag(const core::Row& row, int index) { return TRY(row.i32(index)) != 0; }

// A task's links come from their own query; this stands in for them after the last column.
Result<std::vector<TaskLink>> no_links(const core::Row&, int) { return std::vector<TaskLink>{}; }

// Reads columns 0, 1, 2, ... with one reader each, then builds the record from them member by member.
// Every column is read into a local before the record is built: with GCC, a TRY that returns from
// inside a braced initialiser leaves the members built before it undestroyed, leaking their text
// whenever a later column does not fit.
template <typename Record, typename... Readers>
Result<Record> read_columns(const core::Row& row, Readers... readers) {
    // One optional slot per reader, each holding that reader's value_type and empty until its read
    // succeeds. For Tag the slots are int64, string, optional<string> and uint64.
    std::tuple<std::optional<typename std::invoke_result_t<Readers, const core::Row&, int>::value_type>...> columns;
    std::optional<AppError> error;
    int index = 0;
    // Once an error is recorded, every later reader is skipped. index advances only when a reader
    // runs, so the k-th reader always receives column k.
    auto read = [&](auto& column, auto reader) {
        if (error) return;
        auto value = reader(row, index++);
        if (value) column = std::move(*value);
        else error = std::move(value.error());
    };
    // The comma fold runs its operands left to right, so the columns are read strictly in order 0,
    // 1, 2, … and the first failing column is the one reported.
    std::apply([&](auto&... column) { (read(column, readers), ...); }, columns);
    // Example: a Tag row with a negative note_count fails at column 3 after columns 0–2 were read;
    // the strings already read are released with the tuple.
    if (error) return fail(std::move(*error));
    // Every slot is filled here. The record is built from the values in reader order, so adding or
    // reordering a member needs the same change in the reader list.
    return std::apply([](auto&... column) { return Record(std::move(*column)...); }, columns);
}

}  // namespace

// --- row readers ----------------------------------------------------------------------------------

Result<Note> note_from_row(const core::Row& row) {
    // Twelve readers for the twelve Note members. is_daily and is_pinned go through int32_flag,
    // and word_count is read as a signed i64.
    return read_columns<Note>(row, i64, text, text, opt_i64, int32_flag, opt_text, int32_flag, i64, text, text,
                              opt_text, opt_text);
}

// Folder is built from locals as well, one TRY per column, so a later failure never leaves a
// half-built record.
Result<Folder> folder_from_row(const core::Row& row) {
    auto id = TRY(row.i64(0));
    auto name = TRY(row.text(1));
    auto parent_id = TRY(row.opt_i64(2));
    auto sort_order = TRY(row.i32(3));
    // note_count uses the unsigned reader, so a negative count fails the row instead of wrapping.
    auto note_count = TRY(row.u64(4));
    return Folder{
        .id = std::move(id),
        .name = std::move(name),
        .parent_id = std::move(parent_id),
        .sort_order = std::move(sort_order),
        .children = {},
        .note_count = std::move(note_count),
    };
}

// note_count is unsigned here too, so a negative value fails the row.
Result<Tag> tag_from_row(const core::Row& row) { return read_columns<Tag>(row, i64, text, opt_text, u64); }

Result<Task> task_from_row(const core::Row& row) {
    // Twelve column readers plus no_links. no_links supplies the thirteenth member, links, without
    // touching the row, even though it is handed index 12.
    return read_columns<Task>(row, i64, text, opt_text, i32, int32_flag, i32, opt_text, opt_text, text, text,
                              opt_i32, opt_text, no_links);
}

Result<TaskLink> task_link_from_row(const core::Row& row) {
    // Both ids are read as i64. label may be NULL, but kind and target may not.
    return read_columns<TaskLink>(row, i64, i64, text, text, opt_text);
}

Result<NoteTemplate> note_template_from_row(const core::Row& row) {
    // description is read with the non-null text reader, so a NULL description fails the row.
    return read_columns<NoteTemplate>(row, i64, text, text, text, text);
}

Result<AiModel> ai_model_from_row(const core::Row& row) {
    // is_default is read as a 32-bit flag. api_key is optional, so a NULL key gives an empty
    // optional instead of an error.
    return read_columns<AiModel>(row, i64, text, text, text, opt_text, text, int32_flag, text);
}

Result<AiConversation> ai_conversation_from_row(const core::Row& row) {
    // model_id is a plain i64 here, so a conversation row with a NULL model fails.
    return read_columns<AiConversation>(row, i64, text, i64, text, text);
}

Result<AiMessage> ai_message_from_row(const core::Row& row) {
    // Column 4 fills `references`, so the query may name that column anything as long as it sits
    // fifth.
    return read_columns<AiMessage>(row, i64, i64, text, text, opt_text, text);
}

Result<SyncHistoryItem> sync_history_item_from_row(const core::Row& row) {
    // success goes through int32_flag. finished_at and error may be NULL for a run that has not
    // finished or did not fail.
    return read_columns<SyncHistoryItem>(row, i64, text, text, opt_text, int32_flag, opt_text, text);
}

Result<SearchResult> search_result_from_row(const core::Row& row) {
    // The snippet is whatever column 2 holds; this reader does not shorten it.
    return read_columns<SearchResult>(row, i64, text, text, text, opt_i64);
}

// Locals, not read_columns, because the read order here differs from the member order.
Result<LikeSearchHit> like_search_hit_from_row(const core::Row& row) {
    // The content is taken first, so a broken body is the error reported for the row.
    auto content = TRY(row.text(2));
    // After the content succeeds, a bad id, title, date or folder is reported in column order 0,
    // 1, 3, 4.
    auto id = TRY(row.i64(0));
    auto title = TRY(row.text(1));
    auto updated_at = TRY(row.text(3));
    auto folder_id = TRY(row.opt_i64(4));
    return LikeSearchHit{
        .id = std::move(id),
        .title = std::move(title),
        .content = std::move(content),
        .updated_at = std::move(updated_at),
        .folder_id = std::move(folder_id),
    };
}

Result<NoteLink> note_link_from_row(const core::Row& row) {
    // context may be NULL, for a backlink without surrounding text.
    return read_columns<NoteLink>(row, i64, text, opt_text, text);
}

Result<GraphNode> graph_node_from_row(const core::Row& row) {
    // The two booleans use Row::flag instead of the 32-bit check, and both counts use the unsigned
    // reader.
    return read_columns<GraphNode>(row, i64, text, flag, flag, u64, u64);
}

// Two i64 columns, source then target, in the order the edge members are declared.
Result<GraphEdge> graph_edge_from_row(const core::Row& row) { return read_columns<GraphEdge>(row, i64, i64); }

// Column 0 must be a non-null integer and column 1 non-null text.
Result<NoteTitle> note_title_from_row(const core::Row& row) { return read_columns<NoteTitle>(row, i64, text); }

Result<DailyWritingStat> daily_writing_stat_from_row(const core::Row& row) {
    // The date is kept as text, and both counts must be non-negative.
    return read_columns<DailyWritingStat>(row, text, u64, u64);
}

Result<ExportNote> export_note_from_row(const core::Row& row) {
    return read_columns<ExportNote>(row, i64, text, opt_i64, flag, opt_text);
}

// source_file_path may be NULL for a trashed note without a source file.
Result<TrashedNoteSource> trashed_note_source_from_row(const core::Row& row) {
    return read_columns<TrashedNoteSource>(row, i64, opt_text);
}

// Reads only column 0; any further columns in the row are ignored.
Result<std::string> text_from_row(const core::Row& row) { return row.text(0); }

Result<AiContextNote> ai_context_note_from_row(const core::Row& row) {
    // Three columns in member order, none of them nullable.
    return read_columns<AiContextNote>(row, i64, text, text);
}

// Reads rows until step reports no more rows or fails, and stops there either way.
std::vector<AiContextNote> read_ai_context_notes(core::Statement& statement) {
    std::vector<AiContextNote> notes;
    for (;;) {
        auto more = statement.step();
        // !more is a failed step and !*more is the end of the rows. Both end the loop, and the
        // notes gathered so far are returned.
        if (!more || !*more) break;
        // A row that ai_context_note_from_row rejects is dropped silently, and the loop moves on
        // to the next row.
        if (auto note = ai_context_note_from_row(statement.row())) notes.push_back(std::move(*note));
    }
    return notes;
}

// --- JSON writers -------------------------------------------------------------------------------

void write_json(core::JsonWriter& out, const Note& note) {
    // The keys are the member names. Renaming a key here changes what the interface receives, even
    // though the C++ member keeps its name.
    out.begin_object()
        .field("id", note.id)
        .field("title", note.title)
        .field("content", note.content)
        .field("folder_id", note.folder_id)
        .field("is_daily", note.is_daily)
        .field("daily_date", note.daily_date)
        .field("is_pinned", note.is_pinned)
        .field("word_count", note.word_count)
        .field("created_at", note.created_at)
        .field("updated_at", note.updated_at)
        .field("source_file_path", note.source_file_path)
        .field("source_file_type", note.source_file_type)
        .end_object();
}

void write_json(core::JsonWriter& out, const Folder& folder) {
    // children holds whatever the caller attached; folder_from_row leaves it empty.
    out.begin_object()
        .field("id", folder.id)
        .field("name", folder.name)
        .field("parent_id", folder.parent_id)
        .field("sort_order", folder.sort_order)
        .field("children", folder.children)
        .field("note_count", folder.note_count)
        .end_object();
}

void write_json(core::JsonWriter& out, const Tag& tag) {
    out.begin_object()
        .field("id", tag.id)
        .field("name", tag.name)
        .field("color", tag.color)
        .field("note_count", tag.note_count)
        .end_object();
}

void write_json(core::JsonWriter& out, const TaskLink& link) {
    out.begin_object()
        .field("id", link.id)
        .field("task_id", link.task_id)
        .field("kind", link.kind)
        .field("target", link.target)
        .field("label", link.label)
        .end_object();
}

void write_json(core::JsonWriter& out, const Task& task) {
    // links is written as its own list after the scalar fields, in the order the vector holds.
    out.begin_object()
        .field("id", task.id)
        .field("title", task.title)
        .field("description", task.description)
        .field("priority", task.priority)
        .field("important", task.important)
        .field("status", task.status)
        .field("due_date", task.due_date)
        .field("completed_at", task.completed_at)
        .field("created_at", task.created_at)
        .field("updated_at", task.updated_at)
        .field("remind_before_minutes", task.remind_before_minutes)
        .field("reminded_at", task.reminded_at)
        .field("links", task.links)
        .end_object();
}

void write_json(core::JsonWriter& out, const NoteTemplate& note_template) {
    out.begin_object()
        .field("id", note_template.id)
        .field("name", note_template.name)
        .field("description", note_template.description)
        .field("content", note_template.content)
        .field("created_at", note_template.created_at)
        .end_object();
}

void write_json(core::JsonWriter& out, const AiModel& model) {
    // api_key is written as the stored value or null.
    out.begin_object()
        .field("id", model.id)
        .field("name", model.name)
        .field("provider", model.provider)
        .field("api_url", model.api_url)
        .field("api_key", model.api_key)
        .field("model_id", model.model_id)
        .field("is_default", model.is_default)
        .field("created_at", model.created_at)
        .end_object();
}

void write_json(core::JsonWriter& out, const AiConversation& conversation) {
    out.begin_object()
        .field("id", conversation.id)
        .field("title", conversation.title)
        .field("model_id", conversation.model_id)
        .field("created_at", conversation.created_at)
        .field("updated_at", conversation.updated_at)
        .end_object();
}

void write_json(core::JsonWriter& out, const AiMessage& message) {
    // references is the stored JSON text, passed on as one string and not parsed here.
    out.begin_object()
        .field("id", message.id)
        .field("conversation_id", message.conversation_id)
        .field("role", message.role)
        .field("content", message.content)
        .field("references", message.references)
        .field("created_at", message.created_at)
        .end_object();
}

void write_json(core::JsonWriter& out, const SyncHistoryItem& item) {
    // These keys are camelCase because the members are; statsJson stays a string inside the
    // object.
    out.begin_object()
        .field("id", item.id)
        .field("direction", item.direction)
        .field("startedAt", item.startedAt)
        .field("finishedAt", item.finishedAt)
        .field("success", item.success)
        .field("error", item.error)
        .field("statsJson", item.statsJson)
        .end_object();
}

void write_json(core::JsonWriter& out, const RemoteSnapshot& snapshot) {
    out.begin_object().field("filename", snapshot.filename).field("device", snapshot.device).end_object();
}

void write_json(core::JsonWriter& out, const PageResult& page) {
    // page and page_size echo the request's paging, while total counts every match, not just the
    // items on this page.
    out.begin_object()
        .field("items", page.items)
        .field("total", page.total)
        .field("page", page.page)
        .field("page_size", page.page_size)
        .end_object();
}

void write_json(core::JsonWriter& out, const SearchResult& result) {
    out.begin_object()
        .field("id", result.id)
        .field("title", result.title)
        .field("snippet", result.snippet)
        .field("updated_at", result.updated_at)
        .field("folder_id", result.folder_id)
        .end_object();
}

void write_json(core::JsonWriter& out, const NoteLink& link) {
    out.begin_object()
        .field("source_id", link.source_id)
        .field("source_title", link.source_title)
        .field("context", link.context)
        .field("updated_at", link.updated_at)
        .end_object();
}

void write_json(core::JsonWriter& out, const GraphNode& node) {
    out.begin_object()
        .field("id", node.id)
        .field("title", node.title)
        .field("is_daily", node.is_daily)
        .field("is_pinned", node.is_pinned)
        .field("tag_count", node.tag_count)
        .field("link_count", node.link_count)
        .end_object();
}

void write_json(core::JsonWriter& out, const GraphEdge& edge) {
    out.begin_object()
        .field("source", edge.source)
        .field("target", edge.target)
        .end_object();
}

void write_json(core::JsonWriter& out, const GraphData& graph) {
    out.begin_object()
        .field("nodes", graph.nodes)
        .field("edges", graph.edges)
        .end_object();
}

void write_json(core::JsonWriter& out, const DashboardStats& stats) {
    out.begin_object()
        .field("total_notes", stats.total_notes)
        .field("total_folders", stats.total_folders)
        .field("total_tags", stats.total_tags)
        .field("total_links", stats.total_links)
        .field("today_updated", stats.today_updated)
        .field("total_words", stats.total_words)
        .end_object();
}

void write_json(core::JsonWriter& out, const DailyWritingStat& stat) {
    out.begin_object()
        .field("date", stat.date)
        .field("note_count", stat.note_count)
        .field("word_count", stat.word_count)
        .end_object();
}

// The keys are camelCase, copied from the member names like the other camelCase records.
void write_json(core::JsonWriter& out, const TaskStats& stats) {
    out.begin_object()
        .field("totalTodo", stats.totalTodo)
        .field("totalDone", stats.totalDone)
        .field("urgentTodo", stats.urgentTodo)
        .field("overdue", stats.overdue)
        .field("dueToday", stats.dueToday)
        .end_object();
}

void write_json(core::JsonWriter& out, const SystemInfo& info) {
    out.begin_object()
        .field("os", info.os)
        .field("arch", info.arch)
        .field("appVersion", info.appVersion)
        .field("dataDir", info.dataDir)
        .field("imagesDir", info.imagesDir)
        .end_object();
}

void write_json(core::JsonWriter& out, const ScannedFile& file) {
    out.begin_object()
        .field("path", file.path)
        .field("name", file.name)
        .field("size", file.size)
        .end_object();
}

void write_json(core::JsonWriter& out, const ImportProgress& progress) {
    out.begin_object()
        .field("current", progress.current)
        .field("total", progress.total)
        .field("file_name", progress.file_name)
        .end_object();
}

void write_json(core::JsonWriter& out, const ExportProgress& progress) {
    out.begin_object()
        .field("current", progress.current)
        .field("total", progress.total)
        .field("file_name", progress.file_name)
        .end_object();
}

void write_json(core::JsonWriter& out, const ImportResult& result) {
    out.begin_object()
        .field("imported", result.imported)
        .field("skipped", result.skipped)
        .field("errors", result.errors)
        .end_object();
}

void write_json(core::JsonWriter& out, const ExportResult& result) {
    out.begin_object()
        .field("exported", result.exported)
        .field("errors", result.errors)
        .field("output_dir", result.output_dir)
        .end_object();
}

void write_json(core::JsonWriter& out, const OpenMarkdownResult& result) {
    out.begin_object()
        .field("noteId", result.noteId)
        .field("wasSynced", result.wasSynced)
        .field("conflict", result.conflict)
        .end_object();
}

void write_json(core::JsonWriter& out, const OrphanImageScan& scan) {
    // paths can be shorter than count; truncated is the flag that tells the interface so.
    out.begin_object()
        .field("count", scan.count)
        .field("totalBytes", scan.totalBytes)
        .field("paths", scan.paths)
        .field("truncated", scan.truncated)
        .end_object();
}

void write_json(core::JsonWriter& out, const OrphanImageClean& clean) {
    out.begin_object()
        .field("deleted", clean.deleted)
        .field("freedBytes", clean.freedBytes)
        .field("failed", clean.failed)
        .end_object();
}

void write_json(core::JsonWriter& out, const PdfImportResult& result) {
    // A success fills noteId and title, and a failure fills error; the others are written as null.
    out.begin_object()
        .field("sourcePath", result.sourcePath)
        .field("noteId", result.noteId)
        .field("title", result.title)
        .field("error", result.error)
        .end_object();
}

void write_json(core::JsonWriter& out, const ComProgIdAttempt& attempt) {
    out.begin_object()
        .field("progid", attempt.progid)
        .field("ok", attempt.ok)
        .field("error", attempt.error)
        .end_object();
}

void write_json(core::JsonWriter& out, const ConverterDiagnostic& diagnostic) {
    // active is written through the ConverterKind overload, so it appears as a bare string such as
    // "libre-office".
    out.begin_object()
        .field("libreOfficePath", diagnostic.libreOfficePath)
        .field("comAttempts", diagnostic.comAttempts)
        .field("active", diagnostic.active)
        .end_object();
}

void write_json(core::JsonWriter& out, const SyncStats& stats) {
    out.begin_object()
        .field("notesCount", stats.notesCount)
        .field("foldersCount", stats.foldersCount)
        .field("tagsCount", stats.tagsCount)
        .field("imagesCount", stats.imagesCount)
        .field("pdfsCount", stats.pdfsCount)
        .field("sourcesCount", stats.sourcesCount)
        .field("assetsSize", stats.assetsSize)
        .end_object();
}

void write_json(core::JsonWriter& out, const SyncScope& scope) {
    out.begin_object()
        .field("notes", scope.notes)
        .field("images", scope.images)
        .field("pdfs", scope.pdfs)
        .field("sources", scope.sources)
        .field("settings", scope.settings)
        .end_object();
}

void write_json(core::JsonWriter& out, const SyncManifest& manifest) {
    // scope and stats nest as objects through their own overloads, in the same key order the
    // package manifest uses.
    out.begin_object()
        .field("schemaVersion", manifest.schemaVersion)
        .field("device", manifest.device)
        .field("exportedAt", manifest.exportedAt)
        .field("appVersion", manifest.appVersion)
        .field("scope", manifest.scope)
        .field("stats", manifest.stats)
        .end_object();
}

void write_json(core::JsonWriter& out, const SyncResult& result) {
    out.begin_object()
        .field("stats", result.stats)
        .field("finishedAt", result.finishedAt)
        .end_object();
}

void write_json(core::JsonWriter& out, const NoteTitle& note) {
    // Example: id 3 titled "Inbox" is written as [3,"Inbox"], with no keys.
    out.begin_array().value(note.id).value(note.title).end_array();
}

// Maps each kind to the text the interface compares against.
std::string_view converter_kind_text(ConverterKind kind) {
    switch (kind) {
    case ConverterKind::LibreOffice: return "libre-office";
    case ConverterKind::WindowsCom: return "windows-com";
    case ConverterKind::None: return "none";
    }
    // Reached only by a value outside the three enumerators, for example
    // static_cast<ConverterKind>(7), which is reported as "none".
    return "none";
}

// A bare JSON string, not an object, so the kind can stand alone or as the value of the "active"
// key.
void write_json(core::JsonWriter& out, ConverterKind kind) { out.string(converter_kind_text(kind)); }

}  // namespace cairnote::model
