#include "model/records.hpp"

namespace cairnote::model {

using Out = nlohmann::ordered_json;

namespace {

// Flag columns the schema declares as INTEGER but that were always read as 32-bit values: a value
// beyond 32 bits is a broken row, not "true".
Result<bool> int32_flag(const core::Row& row, int index) { return TRY(row.i32(index)) != 0; }

template <typename T>
Out or_null(const std::optional<T>& value) {
    return value ? Out(*value) : Out(nullptr);
}

template <typename T>
Out list(const std::vector<T>& values) {
    Out array = Out::array();
    for (const auto& value : values) array.push_back(to_json(value));
    return array;
}

Out text_list(const std::vector<std::string>& values) {
    Out array = Out::array();
    for (const auto& value : values) array.push_back(value);
    return array;
}

}  // namespace

// --- row readers ----------------------------------------------------------------------------------

// Every column is read into a local before the record is built: with GCC, a TRY that returns from
// inside a braced initialiser leaves the members built before it undestroyed, leaking their text
// whenever a later column does not fit.
Result<Note> note_from_row(const core::Row& row) {
    auto id = TRY(row.i64(0));
    auto title = TRY(row.text(1));
    auto content = TRY(row.text(2));
    auto folder_id = TRY(row.opt_i64(3));
    auto is_daily = TRY(int32_flag(row, 4));
    auto daily_date = TRY(row.opt_text(5));
    auto is_pinned = TRY(int32_flag(row, 6));
    auto word_count = TRY(row.i64(7));
    auto created_at = TRY(row.text(8));
    auto updated_at = TRY(row.text(9));
    auto source_file_path = TRY(row.opt_text(10));
    auto source_file_type = TRY(row.opt_text(11));
    return Note{
        .id = std::move(id),
        .title = std::move(title),
        .content = std::move(content),
        .folder_id = std::move(folder_id),
        .is_daily = std::move(is_daily),
        .daily_date = std::move(daily_date),
        .is_pinned = std::move(is_pinned),
        .word_count = std::move(word_count),
        .created_at = std::move(created_at),
        .updated_at = std::move(updated_at),
        .source_file_path = std::move(source_file_path),
        .source_file_type = std::move(source_file_type),
    };
}

Result<Folder> folder_from_row(const core::Row& row) {
    auto id = TRY(row.i64(0));
    auto name = TRY(row.text(1));
    auto parent_id = TRY(row.opt_i64(2));
    auto sort_order = TRY(row.i32(3));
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

Result<Tag> tag_from_row(const core::Row& row) {
    auto id = TRY(row.i64(0));
    auto name = TRY(row.text(1));
    auto color = TRY(row.opt_text(2));
    auto note_count = TRY(row.u64(3));
    return Tag{
        .id = std::move(id),
        .name = std::move(name),
        .color = std::move(color),
        .note_count = std::move(note_count),
    };
}

Result<Task> task_from_row(const core::Row& row) {
    auto id = TRY(row.i64(0));
    auto title = TRY(row.text(1));
    auto description = TRY(row.opt_text(2));
    auto priority = TRY(row.i32(3));
    auto important = TRY(int32_flag(row, 4));
    auto status = TRY(row.i32(5));
    auto due_date = TRY(row.opt_text(6));
    auto completed_at = TRY(row.opt_text(7));
    auto created_at = TRY(row.text(8));
    auto updated_at = TRY(row.text(9));
    auto remind_before_minutes = TRY(row.opt_i32(10));
    auto reminded_at = TRY(row.opt_text(11));
    return Task{
        .id = std::move(id),
        .title = std::move(title),
        .description = std::move(description),
        .priority = std::move(priority),
        .important = std::move(important),
        .status = std::move(status),
        .due_date = std::move(due_date),
        .completed_at = std::move(completed_at),
        .created_at = std::move(created_at),
        .updated_at = std::move(updated_at),
        .remind_before_minutes = std::move(remind_before_minutes),
        .reminded_at = std::move(reminded_at),
        .links = {},
    };
}

Result<TaskLink> task_link_from_row(const core::Row& row) {
    auto id = TRY(row.i64(0));
    auto task_id = TRY(row.i64(1));
    auto kind = TRY(row.text(2));
    auto target = TRY(row.text(3));
    auto label = TRY(row.opt_text(4));
    return TaskLink{
        .id = std::move(id),
        .task_id = std::move(task_id),
        .kind = std::move(kind),
        .target = std::move(target),
        .label = std::move(label),
    };
}

Result<NoteTemplate> note_template_from_row(const core::Row& row) {
    auto id = TRY(row.i64(0));
    auto name = TRY(row.text(1));
    auto description = TRY(row.text(2));
    auto content = TRY(row.text(3));
    auto created_at = TRY(row.text(4));
    return NoteTemplate{
        .id = std::move(id),
        .name = std::move(name),
        .description = std::move(description),
        .content = std::move(content),
        .created_at = std::move(created_at),
    };
}

Result<AiModel> ai_model_from_row(const core::Row& row) {
    auto id = TRY(row.i64(0));
    auto name = TRY(row.text(1));
    auto provider = TRY(row.text(2));
    auto api_url = TRY(row.text(3));
    auto api_key = TRY(row.opt_text(4));
    auto model_id = TRY(row.text(5));
    auto is_default = TRY(int32_flag(row, 6));
    auto created_at = TRY(row.text(7));
    return AiModel{
        .id = std::move(id),
        .name = std::move(name),
        .provider = std::move(provider),
        .api_url = std::move(api_url),
        .api_key = std::move(api_key),
        .model_id = std::move(model_id),
        .is_default = std::move(is_default),
        .created_at = std::move(created_at),
    };
}

Result<AiConversation> ai_conversation_from_row(const core::Row& row) {
    auto id = TRY(row.i64(0));
    auto title = TRY(row.text(1));
    auto model_id = TRY(row.i64(2));
    auto created_at = TRY(row.text(3));
    auto updated_at = TRY(row.text(4));
    return AiConversation{
        .id = std::move(id),
        .title = std::move(title),
        .model_id = std::move(model_id),
        .created_at = std::move(created_at),
        .updated_at = std::move(updated_at),
    };
}

Result<AiMessage> ai_message_from_row(const core::Row& row) {
    auto id = TRY(row.i64(0));
    auto conversation_id = TRY(row.i64(1));
    auto role = TRY(row.text(2));
    auto content = TRY(row.text(3));
    auto references = TRY(row.opt_text(4));
    auto created_at = TRY(row.text(5));
    return AiMessage{
        .id = std::move(id),
        .conversation_id = std::move(conversation_id),
        .role = std::move(role),
        .content = std::move(content),
        .references = std::move(references),
        .created_at = std::move(created_at),
    };
}

Result<SyncHistoryItem> sync_history_item_from_row(const core::Row& row) {
    auto id = TRY(row.i64(0));
    auto direction = TRY(row.text(1));
    auto startedAt = TRY(row.text(2));
    auto finishedAt = TRY(row.opt_text(3));
    auto success = TRY(int32_flag(row, 4));
    auto error = TRY(row.opt_text(5));
    auto statsJson = TRY(row.text(6));
    return SyncHistoryItem{
        .id = std::move(id),
        .direction = std::move(direction),
        .startedAt = std::move(startedAt),
        .finishedAt = std::move(finishedAt),
        .success = std::move(success),
        .error = std::move(error),
        .statsJson = std::move(statsJson),
    };
}

Result<SearchResult> search_result_from_row(const core::Row& row) {
    auto id = TRY(row.i64(0));
    auto title = TRY(row.text(1));
    auto snippet = TRY(row.text(2));
    auto updated_at = TRY(row.text(3));
    auto folder_id = TRY(row.opt_i64(4));
    return SearchResult{
        .id = std::move(id),
        .title = std::move(title),
        .snippet = std::move(snippet),
        .updated_at = std::move(updated_at),
        .folder_id = std::move(folder_id),
    };
}

Result<LikeSearchHit> like_search_hit_from_row(const core::Row& row) {
    // The content is taken first, so a broken body is the error reported for the row.
    auto content = TRY(row.text(2));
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
    auto source_id = TRY(row.i64(0));
    auto source_title = TRY(row.text(1));
    auto context = TRY(row.opt_text(2));
    auto updated_at = TRY(row.text(3));
    return NoteLink{
        .source_id = std::move(source_id),
        .source_title = std::move(source_title),
        .context = std::move(context),
        .updated_at = std::move(updated_at),
    };
}

Result<GraphNode> graph_node_from_row(const core::Row& row) {
    auto id = TRY(row.i64(0));
    auto title = TRY(row.text(1));
    auto is_daily = TRY(row.flag(2));
    auto is_pinned = TRY(row.flag(3));
    auto tag_count = TRY(row.u64(4));
    auto link_count = TRY(row.u64(5));
    return GraphNode{
        .id = std::move(id),
        .title = std::move(title),
        .is_daily = std::move(is_daily),
        .is_pinned = std::move(is_pinned),
        .tag_count = std::move(tag_count),
        .link_count = std::move(link_count),
    };
}

Result<GraphEdge> graph_edge_from_row(const core::Row& row) {
    return GraphEdge{.source = TRY(row.i64(0)), .target = TRY(row.i64(1))};
}

Result<NoteTitle> note_title_from_row(const core::Row& row) {
    return NoteTitle{.id = TRY(row.i64(0)), .title = TRY(row.text(1))};
}

Result<DailyWritingStat> daily_writing_stat_from_row(const core::Row& row) {
    auto date = TRY(row.text(0));
    auto note_count = TRY(row.u64(1));
    auto word_count = TRY(row.u64(2));
    return DailyWritingStat{
        .date = std::move(date),
        .note_count = std::move(note_count),
        .word_count = std::move(word_count),
    };
}

Result<ExportNote> export_note_from_row(const core::Row& row) {
    auto id = TRY(row.i64(0));
    auto title = TRY(row.text(1));
    auto content = TRY(row.text(2));
    auto folder_id = TRY(row.opt_i64(3));
    auto is_daily = TRY(row.flag(4));
    auto daily_date = TRY(row.opt_text(5));
    return ExportNote{
        .id = std::move(id),
        .title = std::move(title),
        .content = std::move(content),
        .folder_id = std::move(folder_id),
        .is_daily = std::move(is_daily),
        .daily_date = std::move(daily_date),
    };
}

Result<TrashedNoteSource> trashed_note_source_from_row(const core::Row& row) {
    return TrashedNoteSource{.id = TRY(row.i64(0)), .source_file_path = TRY(row.opt_text(1))};
}

Result<std::string> text_from_row(const core::Row& row) { return row.text(0); }

Result<AiContextNote> ai_context_note_from_row(const core::Row& row) {
    auto id = TRY(row.i64(0));
    auto title = TRY(row.text(1));
    auto content = TRY(row.text(2));
    return AiContextNote{
        .id = std::move(id),
        .title = std::move(title),
        .content = std::move(content),
    };
}

std::vector<AiContextNote> read_ai_context_notes(core::Statement& statement) {
    std::vector<AiContextNote> notes;
    for (;;) {
        auto more = statement.step();
        if (!more || !*more) break;
        if (auto note = ai_context_note_from_row(statement.row())) notes.push_back(std::move(*note));
    }
    return notes;
}

// --- JSON writers -------------------------------------------------------------------------------

Out to_json(const Note& note) {
    return {
        {"id", note.id},
        {"title", note.title},
        {"content", note.content},
        {"folder_id", or_null(note.folder_id)},
        {"is_daily", note.is_daily},
        {"daily_date", or_null(note.daily_date)},
        {"is_pinned", note.is_pinned},
        {"word_count", note.word_count},
        {"created_at", note.created_at},
        {"updated_at", note.updated_at},
        {"source_file_path", or_null(note.source_file_path)},
        {"source_file_type", or_null(note.source_file_type)},
    };
}

Out to_json(const Folder& folder) {
    return {
        {"id", folder.id},
        {"name", folder.name},
        {"parent_id", or_null(folder.parent_id)},
        {"sort_order", folder.sort_order},
        {"children", list(folder.children)},
        {"note_count", folder.note_count},
    };
}

Out to_json(const Tag& tag) {
    return {
        {"id", tag.id},
        {"name", tag.name},
        {"color", or_null(tag.color)},
        {"note_count", tag.note_count},
    };
}

Out to_json(const TaskLink& link) {
    return {
        {"id", link.id},
        {"task_id", link.task_id},
        {"kind", link.kind},
        {"target", link.target},
        {"label", or_null(link.label)},
    };
}

Out to_json(const Task& task) {
    return {
        {"id", task.id},
        {"title", task.title},
        {"description", or_null(task.description)},
        {"priority", task.priority},
        {"important", task.important},
        {"status", task.status},
        {"due_date", or_null(task.due_date)},
        {"completed_at", or_null(task.completed_at)},
        {"created_at", task.created_at},
        {"updated_at", task.updated_at},
        {"remind_before_minutes", or_null(task.remind_before_minutes)},
        {"reminded_at", or_null(task.reminded_at)},
        {"links", list(task.links)},
    };
}

Out to_json(const NoteTemplate& note_template) {
    return {
        {"id", note_template.id},
        {"name", note_template.name},
        {"description", note_template.description},
        {"content", note_template.content},
        {"created_at", note_template.created_at},
    };
}

Out to_json(const AiModel& model) {
    return {
        {"id", model.id},
        {"name", model.name},
        {"provider", model.provider},
        {"api_url", model.api_url},
        {"api_key", or_null(model.api_key)},
        {"model_id", model.model_id},
        {"is_default", model.is_default},
        {"created_at", model.created_at},
    };
}

Out to_json(const AiConversation& conversation) {
    return {
        {"id", conversation.id},
        {"title", conversation.title},
        {"model_id", conversation.model_id},
        {"created_at", conversation.created_at},
        {"updated_at", conversation.updated_at},
    };
}

Out to_json(const AiMessage& message) {
    return {
        {"id", message.id},
        {"conversation_id", message.conversation_id},
        {"role", message.role},
        {"content", message.content},
        {"references", or_null(message.references)},
        {"created_at", message.created_at},
    };
}

Out to_json(const SyncHistoryItem& item) {
    return {
        {"id", item.id},
        {"direction", item.direction},
        {"startedAt", item.startedAt},
        {"finishedAt", or_null(item.finishedAt)},
        {"success", item.success},
        {"error", or_null(item.error)},
        {"statsJson", item.statsJson},
    };
}

Out to_json(const PageResult& page) {
    return {
        {"items", list(page.items)},
        {"total", page.total},
        {"page", page.page},
        {"page_size", page.page_size},
    };
}

Out to_json(const SearchResult& result) {
    return {
        {"id", result.id},
        {"title", result.title},
        {"snippet", result.snippet},
        {"updated_at", result.updated_at},
        {"folder_id", or_null(result.folder_id)},
    };
}

Out to_json(const NoteLink& link) {
    return {
        {"source_id", link.source_id},
        {"source_title", link.source_title},
        {"context", or_null(link.context)},
        {"updated_at", link.updated_at},
    };
}

Out to_json(const GraphNode& node) {
    return {
        {"id", node.id},
        {"title", node.title},
        {"is_daily", node.is_daily},
        {"is_pinned", node.is_pinned},
        {"tag_count", node.tag_count},
        {"link_count", node.link_count},
    };
}

Out to_json(const GraphEdge& edge) { return {{"source", edge.source}, {"target", edge.target}}; }

Out to_json(const GraphData& graph) { return {{"nodes", list(graph.nodes)}, {"edges", list(graph.edges)}}; }

Out to_json(const DashboardStats& stats) {
    return {
        {"total_notes", stats.total_notes},
        {"total_folders", stats.total_folders},
        {"total_tags", stats.total_tags},
        {"total_links", stats.total_links},
        {"today_updated", stats.today_updated},
        {"total_words", stats.total_words},
    };
}

Out to_json(const DailyWritingStat& stat) {
    return {{"date", stat.date}, {"note_count", stat.note_count}, {"word_count", stat.word_count}};
}

Out to_json(const TaskStats& stats) {
    return {
        {"totalTodo", stats.totalTodo},
        {"totalDone", stats.totalDone},
        {"urgentTodo", stats.urgentTodo},
        {"overdue", stats.overdue},
        {"dueToday", stats.dueToday},
    };
}

Out to_json(const SystemInfo& info) {
    return {
        {"os", info.os},
        {"arch", info.arch},
        {"appVersion", info.appVersion},
        {"dataDir", info.dataDir},
        {"imagesDir", info.imagesDir},
    };
}

Out to_json(const ScannedFile& file) { return {{"path", file.path}, {"name", file.name}, {"size", file.size}}; }

Out to_json(const ImportProgress& progress) {
    return {{"current", progress.current}, {"total", progress.total}, {"file_name", progress.file_name}};
}

Out to_json(const ExportProgress& progress) {
    return {{"current", progress.current}, {"total", progress.total}, {"file_name", progress.file_name}};
}

Out to_json(const ImportResult& result) {
    return {{"imported", result.imported}, {"skipped", result.skipped}, {"errors", text_list(result.errors)}};
}

Out to_json(const ExportResult& result) {
    return {{"exported", result.exported}, {"errors", text_list(result.errors)}, {"output_dir", result.output_dir}};
}

Out to_json(const OpenMarkdownResult& result) { return {{"noteId", result.noteId}, {"wasSynced", result.wasSynced}}; }

Out to_json(const OrphanImageScan& scan) {
    return {
        {"count", scan.count},
        {"totalBytes", scan.totalBytes},
        {"paths", text_list(scan.paths)},
        {"truncated", scan.truncated},
    };
}

Out to_json(const OrphanImageClean& clean) {
    return {{"deleted", clean.deleted}, {"freedBytes", clean.freedBytes}, {"failed", text_list(clean.failed)}};
}

Out to_json(const PdfImportResult& result) {
    return {
        {"sourcePath", result.sourcePath},
        {"noteId", or_null(result.noteId)},
        {"title", or_null(result.title)},
        {"error", or_null(result.error)},
    };
}

std::string_view converter_kind_text(ConverterKind kind) {
    switch (kind) {
    case ConverterKind::LibreOffice: return "libre-office";
    case ConverterKind::WindowsCom: return "windows-com";
    case ConverterKind::None: return "none";
    }
    return "none";
}

Out to_json(ConverterKind kind) { return Out(std::string(converter_kind_text(kind))); }

Out to_json(const ComProgIdAttempt& attempt) {
    return {{"progid", attempt.progid}, {"ok", attempt.ok}, {"error", or_null(attempt.error)}};
}

Out to_json(const ConverterDiagnostic& diagnostic) {
    return {
        {"libreOfficePath", or_null(diagnostic.libreOfficePath)},
        {"comAttempts", list(diagnostic.comAttempts)},
        {"active", to_json(diagnostic.active)},
    };
}

Out to_json(const SyncStats& stats) {
    return {
        {"notesCount", stats.notesCount},
        {"foldersCount", stats.foldersCount},
        {"tagsCount", stats.tagsCount},
        {"imagesCount", stats.imagesCount},
        {"pdfsCount", stats.pdfsCount},
        {"sourcesCount", stats.sourcesCount},
        {"assetsSize", stats.assetsSize},
    };
}

Out to_json(const SyncScope& scope) {
    return {
        {"notes", scope.notes},
        {"images", scope.images},
        {"pdfs", scope.pdfs},
        {"sources", scope.sources},
        {"settings", scope.settings},
    };
}

Out to_json(const SyncManifest& manifest) {
    return {
        {"schemaVersion", manifest.schemaVersion},
        {"device", manifest.device},
        {"exportedAt", manifest.exportedAt},
        {"appVersion", manifest.appVersion},
        {"scope", to_json(manifest.scope)},
        {"stats", to_json(manifest.stats)},
    };
}

Out to_json(const SyncResult& result) { return {{"stats", to_json(result.stats)}, {"finishedAt", result.finishedAt}}; }

Out to_json(const RemoteSnapshot& snapshot) {
    return {{"filename", snapshot.filename}, {"device", snapshot.device}};
}

Out to_json(const NoteTitle& note) { return Out::array({note.id, note.title}); }

}  // namespace cairnote::model
