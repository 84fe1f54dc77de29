#pragma once
// The records the backend hands to the interface, with their row readers and JSON writers.
//
// Row readers read by column position, so every query selects its columns in the order the
// reader expects; they use the strict column readers, so a row that does not fit (NULL where a
// value is due, another storage class, an int32 out of range, a negative count, broken UTF-8)
// fails as a Database error instead of being converted.
//
// JSON writers write straight to text (core::JsonWriter): the keys in field order, every key, an
// absent value as null and 0/1 flags as booleans. Member names are the JSON keys, camelCase records
// included. `to_json` gives the same form as a tree, for event payloads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_write.hpp"
#include "core/sqlite.hpp"
#include "model/app_config.hpp"

namespace cairnote::model {

// --- stored rows --------------------------------------------------------------------------------

struct Note {
    std::int64_t id = 0;
    std::string title;
    std::string content;
    std::optional<std::int64_t> folder_id;
    bool is_daily = false;
    std::optional<std::string> daily_date;
    bool is_pinned = false;
    std::int64_t word_count = 0;
    std::string created_at;
    std::string updated_at;
    std::optional<std::string> source_file_path;
    std::optional<std::string> source_file_type;
};

struct Folder {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::int64_t> parent_id;
    std::int32_t sort_order = 0;
    std::vector<Folder> children;
    std::uint64_t note_count = 0;
};

struct Tag {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> color;
    std::uint64_t note_count = 0;
};

struct TaskLink {
    std::int64_t id = 0;
    std::int64_t task_id = 0;
    std::string kind;  // "note", "path" or "url"
    std::string target;
    std::optional<std::string> label;
};

struct Task {
    std::int64_t id = 0;
    std::string title;
    std::optional<std::string> description;
    std::int32_t priority = 1;  // 0 urgent, 1 normal, 2 low
    bool important = false;
    std::int32_t status = 0;  // 0 open, 1 done
    std::optional<std::string> due_date;
    std::optional<std::string> completed_at;
    std::string created_at;
    std::string updated_at;
    std::optional<std::int32_t> remind_before_minutes;
    std::optional<std::string> reminded_at;
    std::vector<TaskLink> links;  // ordered by link id
};

struct NoteTemplate {
    std::int64_t id = 0;
    std::string name;
    std::string description;
    std::string content;
    std::string created_at;
};

struct AiModel {
    std::int64_t id = 0;
    std::string name;
    std::string provider;
    std::string api_url;
    std::optional<std::string> api_key;  // sent as stored
    std::string model_id;
    bool is_default = false;
    std::string created_at;
};

struct AiConversation {
    std::int64_t id = 0;
    std::string title;
    std::int64_t model_id = 0;
    std::string created_at;
    std::string updated_at;
};

struct AiMessage {
    std::int64_t id = 0;
    std::int64_t conversation_id = 0;
    std::string role;
    std::string content;
    std::optional<std::string> references;  // the stored JSON text of note ids, sent as a string
    std::string created_at;
};

struct SyncHistoryItem {
    std::int64_t id = 0;
    std::string direction;
    std::string startedAt;
    std::optional<std::string> finishedAt;
    bool success = false;
    std::optional<std::string> error;
    std::string statsJson;  // the stored JSON text of a SyncStats, sent as a string
};

// --- query and operation results ----------------------------------------------------------------

struct PageResult {
    std::vector<Note> items;
    std::uint64_t total = 0;
    std::uint64_t page = 0;
    std::uint64_t page_size = 0;
};

struct SearchResult {
    std::int64_t id = 0;
    std::string title;
    std::string snippet;
    std::string updated_at;
    std::optional<std::int64_t> folder_id;
};

// A backlink: the note that links here.
struct NoteLink {
    std::int64_t source_id = 0;
    std::string source_title;
    std::optional<std::string> context;
    std::string updated_at;
};

struct GraphNode {
    std::int64_t id = 0;
    std::string title;
    bool is_daily = false;
    bool is_pinned = false;
    std::uint64_t tag_count = 0;
    std::uint64_t link_count = 0;
};

struct GraphEdge {
    std::int64_t source = 0;
    std::int64_t target = 0;
};

struct GraphData {
    std::vector<GraphNode> nodes;
    std::vector<GraphEdge> edges;
};

struct DashboardStats {
    std::uint64_t total_notes = 0;
    std::uint64_t total_folders = 0;
    std::uint64_t total_tags = 0;
    std::uint64_t total_links = 0;
    std::uint64_t today_updated = 0;
    std::uint64_t total_words = 0;
};

struct DailyWritingStat {
    std::string date;
    std::uint64_t note_count = 0;
    std::uint64_t word_count = 0;
};

struct TaskStats {
    std::uint64_t totalTodo = 0;
    std::uint64_t totalDone = 0;
    std::uint64_t urgentTodo = 0;
    std::uint64_t overdue = 0;
    std::uint64_t dueToday = 0;
};

struct SystemInfo {
    std::string os;
    std::string arch;
    std::string appVersion;
    std::string dataDir;
    std::string imagesDir;
};

// A Markdown file found by a folder scan.
struct ScannedFile {
    std::string path;
    std::string name;
    std::uint64_t size = 0;  // bytes
};

struct ImportProgress {
    std::uint64_t current = 0;
    std::uint64_t total = 0;
    std::string file_name;
};

struct ExportProgress {
    std::uint64_t current = 0;
    std::uint64_t total = 0;
    std::string file_name;
};

struct ImportResult {
    std::uint64_t imported = 0;
    std::uint64_t skipped = 0;
    std::vector<std::string> errors;
};

struct ExportResult {
    std::uint64_t exported = 0;
    std::vector<std::string> errors;
    std::string output_dir;
};

struct OpenMarkdownResult {
    std::int64_t noteId = 0;
    bool wasSynced = false;
    // Nothing was changed: the note was edited in the program since it last took the file's
    // text, and the file changed too. The user chooses, and the file is opened again with it.
    bool conflict = false;
};

struct OrphanImageScan {
    std::uint64_t count = 0;
    std::uint64_t totalBytes = 0;
    std::vector<std::string> paths;
    bool truncated = false;
};

struct OrphanImageClean {
    std::uint64_t deleted = 0;
    std::uint64_t freedBytes = 0;
    std::vector<std::string> failed;
};

// One per imported PDF: a note, or the reason there is none.
struct PdfImportResult {
    std::string sourcePath;
    std::optional<std::int64_t> noteId;
    std::optional<std::string> title;
    std::optional<std::string> error;
};

// The document converter this machine offers; written as a bare JSON string.
enum class ConverterKind { LibreOffice, WindowsCom, None };

std::string_view converter_kind_text(ConverterKind kind);  // "libre-office", "windows-com", "none"

struct ComProgIdAttempt {
    std::string progid;
    bool ok = false;
    std::optional<std::string> error;
};

struct ConverterDiagnostic {
    std::optional<std::string> libreOfficePath;
    std::vector<ComProgIdAttempt> comAttempts;
    ConverterKind active = ConverterKind::None;
};

// What a sync package carries; also stored as compact JSON in sync_history.stats_json.
struct SyncStats {
    std::uint64_t notesCount = 0;
    std::uint64_t foldersCount = 0;
    std::uint64_t tagsCount = 0;
    std::uint64_t imagesCount = 0;
    std::uint64_t pdfsCount = 0;
    std::uint64_t sourcesCount = 0;
    std::uint64_t assetsSize = 0;
};

// What a sync package carries, chosen by the user; five flags in this order.
struct SyncScope {
    bool notes = false;
    bool images = false;
    bool pdfs = false;
    bool sources = false;
    bool settings = false;
};

// The description a sync package carries as "manifest.json".
struct SyncManifest {
    std::uint32_t schemaVersion = 0;
    std::string device;
    std::string exportedAt;
    std::string appVersion;
    SyncScope scope;
    SyncStats stats;
};

// The answer of a finished export or push.
struct SyncResult {
    SyncStats stats;
    std::string finishedAt;
};

// One sync package found in the WebDAV folder.
struct RemoteSnapshot {
    std::string filename;  // as listed, percent-decoded
    std::string device;    // the name without "qv-sync-" and ".zip"
};

// --- row shapes that are not sent as records ----------------------------------------------------

// A link target: sent as the two-element array [id, title].
struct NoteTitle {
    std::int64_t id = 0;
    std::string title;
};

// A hit of the LIKE fallback search; the caller cuts the snippet out of `content`.
struct LikeSearchHit {
    std::int64_t id = 0;
    std::string title;
    std::string content;
    std::string updated_at;
    std::optional<std::int64_t> folder_id;
};

// Where a note's file goes in an export; the body is read separately, one note at a time.
struct ExportNote {
    std::int64_t id = 0;
    std::string title;
    std::optional<std::int64_t> folder_id;
    bool is_daily = false;
    std::optional<std::string> daily_date;
};

struct TrashedNoteSource {
    std::int64_t id = 0;
    std::optional<std::string> source_file_path;
};

// A note handed to the AI assistant as context.
struct AiContextNote {
    std::int64_t id = 0;
    std::string title;
    std::string content;
};

// --- row readers (columns by position) ------------------------------------------------------------

// 0 id, 1 title, 2 content, 3 folder_id, 4 is_daily, 5 daily_date, 6 is_pinned, 7 word_count,
// 8 created_at, 9 updated_at, 10 source_file_path, 11 source_file_type
Result<Note> note_from_row(const core::Row& row);
// 0 id, 1 name, 2 parent_id, 3 sort_order, 4 note_count; children stay empty
Result<Folder> folder_from_row(const core::Row& row);
// 0 id, 1 name, 2 color, 3 note_count
Result<Tag> tag_from_row(const core::Row& row);
// 0 id, 1 title, 2 description, 3 priority, 4 important, 5 status, 6 due_date, 7 completed_at,
// 8 created_at, 9 updated_at, 10 remind_before_minutes, 11 reminded_at; links stay empty
Result<Task> task_from_row(const core::Row& row);
// 0 id, 1 task_id, 2 kind, 3 target, 4 label
Result<TaskLink> task_link_from_row(const core::Row& row);
// 0 id, 1 name, 2 description, 3 content, 4 created_at
Result<NoteTemplate> note_template_from_row(const core::Row& row);
// 0 id, 1 name, 2 provider, 3 api_url, 4 api_key, 5 model_id, 6 is_default, 7 created_at
Result<AiModel> ai_model_from_row(const core::Row& row);
// 0 id, 1 title, 2 model_id, 3 created_at, 4 updated_at
Result<AiConversation> ai_conversation_from_row(const core::Row& row);
// 0 id, 1 conversation_id, 2 role, 3 content, 4 references_json, 5 created_at
Result<AiMessage> ai_message_from_row(const core::Row& row);
// 0 id, 1 direction, 2 started_at, 3 finished_at, 4 success, 5 error, 6 stats_json
Result<SyncHistoryItem> sync_history_item_from_row(const core::Row& row);
// 0 id, 1 title, 2 snippet, 3 updated_at, 4 folder_id
Result<SearchResult> search_result_from_row(const core::Row& row);
// 0 id, 1 title, 2 content, 3 updated_at, 4 folder_id (the content is read first)
Result<LikeSearchHit> like_search_hit_from_row(const core::Row& row);
// 0 source_id, 1 source_title, 2 context, 3 updated_at
Result<NoteLink> note_link_from_row(const core::Row& row);
// 0 id, 1 title, 2 is_daily, 3 is_pinned, 4 tag_count, 5 link_count
Result<GraphNode> graph_node_from_row(const core::Row& row);
// 0 source, 1 target
Result<GraphEdge> graph_edge_from_row(const core::Row& row);
// 0 id, 1 title
Result<NoteTitle> note_title_from_row(const core::Row& row);
// 0 date, 1 note_count, 2 word_count
Result<DailyWritingStat> daily_writing_stat_from_row(const core::Row& row);
// 0 id, 1 title, 2 content, 3 folder_id, 4 is_daily, 5 daily_date
Result<ExportNote> export_note_from_row(const core::Row& row);
// 0 id, 1 source_file_path
Result<TrashedNoteSource> trashed_note_source_from_row(const core::Row& row);
// 0 text
Result<std::string> text_from_row(const core::Row& row);
// 0 id, 1 title, 2 content
Result<AiContextNote> ai_context_note_from_row(const core::Row& row);

// Runs a context query to the end. Unlike every other list, an unreadable row is left out and a
// failing step ends the list quietly: the assistant answers with whatever context it could get.
std::vector<AiContextNote> read_ai_context_notes(core::Statement& statement);

// --- JSON writers --------------------------------------------------------------------------------

void write_json(core::JsonWriter& out, const Note& note);
void write_json(core::JsonWriter& out, const Folder& folder);
void write_json(core::JsonWriter& out, const Tag& tag);
void write_json(core::JsonWriter& out, const TaskLink& link);
void write_json(core::JsonWriter& out, const Task& task);
void write_json(core::JsonWriter& out, const NoteTemplate& note_template);
void write_json(core::JsonWriter& out, const AiModel& model);
void write_json(core::JsonWriter& out, const AiConversation& conversation);
void write_json(core::JsonWriter& out, const AiMessage& message);
void write_json(core::JsonWriter& out, const SyncHistoryItem& item);
void write_json(core::JsonWriter& out, const RemoteSnapshot& snapshot);
void write_json(core::JsonWriter& out, const PageResult& page);
void write_json(core::JsonWriter& out, const SearchResult& result);
void write_json(core::JsonWriter& out, const NoteLink& link);
void write_json(core::JsonWriter& out, const GraphNode& node);
void write_json(core::JsonWriter& out, const GraphEdge& edge);
void write_json(core::JsonWriter& out, const GraphData& graph);
void write_json(core::JsonWriter& out, const DashboardStats& stats);
void write_json(core::JsonWriter& out, const DailyWritingStat& stat);
void write_json(core::JsonWriter& out, const TaskStats& stats);
void write_json(core::JsonWriter& out, const SystemInfo& info);
void write_json(core::JsonWriter& out, const ScannedFile& file);
void write_json(core::JsonWriter& out, const ImportProgress& progress);
void write_json(core::JsonWriter& out, const ExportProgress& progress);
void write_json(core::JsonWriter& out, const ImportResult& result);
void write_json(core::JsonWriter& out, const ExportResult& result);
void write_json(core::JsonWriter& out, const OpenMarkdownResult& result);
void write_json(core::JsonWriter& out, const OrphanImageScan& scan);
void write_json(core::JsonWriter& out, const OrphanImageClean& clean);
void write_json(core::JsonWriter& out, const PdfImportResult& result);
void write_json(core::JsonWriter& out, ConverterKind kind);
void write_json(core::JsonWriter& out, const ComProgIdAttempt& attempt);
void write_json(core::JsonWriter& out, const ConverterDiagnostic& diagnostic);
void write_json(core::JsonWriter& out, const SyncStats& stats);
void write_json(core::JsonWriter& out, const SyncScope& scope);
void write_json(core::JsonWriter& out, const SyncManifest& manifest);
void write_json(core::JsonWriter& out, const SyncResult& result);
void write_json(core::JsonWriter& out, const NoteTitle& note);  // [id, title]

}  // namespace cairnote::model
