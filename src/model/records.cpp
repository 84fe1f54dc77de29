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

Result<Note> note_from_row(const core::Row& row) {
    return Note{
        .id = TRY(row.i64(0)),
        .title = TRY(row.text(1)),
        .content = TRY(row.text(2)),
        .folder_id = TRY(row.opt_i64(3)),
        .is_daily = TRY(int32_flag(row, 4)),
        .daily_date = TRY(row.opt_text(5)),
        .is_pinned = TRY(int32_flag(row, 6)),
        .word_count = TRY(row.i64(7)),
        .created_at = TRY(row.text(8)),
        .updated_at = TRY(row.text(9)),
        .source_file_path = TRY(row.opt_text(10)),
        .source_file_type = TRY(row.opt_text(11)),
    };
}

Result<Folder> folder_from_row(const core::Row& row) {
    return Folder{
        .id = TRY(row.i64(0)),
        .name = TRY(row.text(1)),
        .parent_id = TRY(row.opt_i64(2)),
        .sort_order = TRY(row.i32(3)),
        .children = {},
        .note_count = TRY(row.u64(4)),
    };
}

Result<Tag> tag_from_row(const core::Row& row) {
    return Tag{
        .id = TRY(row.i64(0)),
        .name = TRY(row.text(1)),
        .color = TRY(row.opt_text(2)),
        .note_count = TRY(row.u64(3)),
    };
}

Result<Task> task_from_row(const core::Row& row) {
    return Task{
        .id = TRY(row.i64(0)),
        .title = TRY(row.text(1)),
        .description = TRY(row.opt_text(2)),
        .priority = TRY(row.i32(3)),
        .important = TRY(int32_flag(row, 4)),
        .status = TRY(row.i32(5)),
        .due_date = TRY(row.opt_text(6)),
        .completed_at = TRY(row.opt_text(7)),
        .created_at = TRY(row.text(8)),
        .updated_at = TRY(row.text(9)),
        .remind_before_minutes = TRY(row.opt_i32(10)),
        .reminded_at = TRY(row.opt_text(11)),
        .links = {},
    };
}

Result<TaskLink> task_link_from_row(const core::Row& row) {
    return TaskLink{
        .id = TRY(row.i64(0)),
        .task_id = TRY(row.i64(1)),
        .kind = TRY(row.text(2)),
        .target = TRY(row.text(3)),
        .label = TRY(row.opt_text(4)),
    };
}

Result<NoteTemplate> note_template_from_row(const core::Row& row) {
    return NoteTemplate{
        .id = TRY(row.i64(0)),
        .name = TRY(row.text(1)),
        .description = TRY(row.text(2)),
        .content = TRY(row.text(3)),
        .created_at = TRY(row.text(4)),
    };
}

Result<AiModel> ai_model_from_row(const core::Row& row) {
    return AiModel{
        .id = TRY(row.i64(0)),
        .name = TRY(row.text(1)),
        .provider = TRY(row.text(2)),
        .api_url = TRY(row.text(3)),
        .api_key = TRY(row.opt_text(4)),
        .model_id = TRY(row.text(5)),
        .is_default = TRY(int32_flag(row, 6)),
        .created_at = TRY(row.text(7)),
    };
}

Result<AiConversation> ai_conversation_from_row(const core::Row& row) {
    return AiConversation{
        .id = TRY(row.i64(0)),
        .title = TRY(row.text(1)),
        .model_id = TRY(row.i64(2)),
        .created_at = TRY(row.text(3)),
        .updated_at = TRY(row.text(4)),
    };
}

Result<AiMessage> ai_message_from_row(const core::Row& row) {
    return AiMessage{
        .id = TRY(row.i64(0)),
        .conversation_id = TRY(row.i64(1)),
        .role = TRY(row.text(2)),
        .content = TRY(row.text(3)),
        .references = TRY(row.opt_text(4)),
        .created_at = TRY(row.text(5)),
    };
}

Result<SyncHistoryItem> sync_history_item_from_row(const core::Row& row) {
    return SyncHistoryItem{
        .id = TRY(row.i64(0)),
        .direction = TRY(row.text(1)),
        .startedAt = TRY(row.text(2)),
        .finishedAt = TRY(row.opt_text(3)),
        .success = TRY(int32_flag(row, 4)),
        .error = TRY(row.opt_text(5)),
        .statsJson = TRY(row.text(6)),
    };
}

Result<SearchResult> search_result_from_row(const core::Row& row) {
    return SearchResult{
        .id = TRY(row.i64(0)),
        .title = TRY(row.text(1)),
        .snippet = TRY(row.text(2)),
        .updated_at = TRY(row.text(3)),
        .folder_id = TRY(row.opt_i64(4)),
    };
}

Result<LikeSearchHit> like_search_hit_from_row(const core::Row& row) {
    // The content is taken first, so a broken body is the error reported for the row.
    auto content = TRY(row.text(2));
    return LikeSearchHit{
        .id = TRY(row.i64(0)),
        .title = TRY(row.text(1)),
        .content = std::move(content),
        .updated_at = TRY(row.text(3)),
        .folder_id = TRY(row.opt_i64(4)),
    };
}

Result<NoteLink> note_link_from_row(const core::Row& row) {
    return NoteLink{
        .source_id = TRY(row.i64(0)),
        .source_title = TRY(row.text(1)),
        .context = TRY(row.opt_text(2)),
        .updated_at = TRY(row.text(3)),
    };
}

Result<GraphNode> graph_node_from_row(const core::Row& row) {
    return GraphNode{
        .id = TRY(row.i64(0)),
        .title = TRY(row.text(1)),
        .is_daily = TRY(row.flag(2)),
        .is_pinned = TRY(row.flag(3)),
        .tag_count = TRY(row.u64(4)),
        .link_count = TRY(row.u64(5)),
    };
}

Result<GraphEdge> graph_edge_from_row(const core::Row& row) {
    return GraphEdge{.source = TRY(row.i64(0)), .target = TRY(row.i64(1))};
}

Result<NoteTitle> note_title_from_row(const core::Row& row) {
    return NoteTitle{.id = TRY(row.i64(0)), .title = TRY(row.text(1))};
}

Result<DailyWritingStat> daily_writing_stat_from_row(const core::Row& row) {
    return DailyWritingStat{
        .date = TRY(row.text(0)),
        .note_count = TRY(row.u64(1)),
        .word_count = TRY(row.u64(2)),
    };
}

Result<ExportNote> export_note_from_row(const core::Row& row) {
    return ExportNote{
        .id = TRY(row.i64(0)),
        .title = TRY(row.text(1)),
        .content = TRY(row.text(2)),
        .folder_id = TRY(row.opt_i64(3)),
        .is_daily = TRY(row.flag(4)),
        .daily_date = TRY(row.opt_text(5)),
    };
}

Result<TrashedNoteSource> trashed_note_source_from_row(const core::Row& row) {
    return TrashedNoteSource{.id = TRY(row.i64(0)), .source_file_path = TRY(row.opt_text(1))};
}

Result<std::string> text_from_row(const core::Row& row) { return row.text(0); }

Result<AiContextNote> ai_context_note_from_row(const core::Row& row) {
    return AiContextNote{
        .id = TRY(row.i64(0)),
        .title = TRY(row.text(1)),
        .content = TRY(row.text(2)),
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

Out to_json(const NoteTitle& note) { return Out::array({note.id, note.title}); }

}  // namespace cairnote::model
