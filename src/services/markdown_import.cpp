#include "services/markdown_import.hpp"

#include <algorithm>
#include <chrono>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/files.hpp"
#include "core/logging.hpp"
#include "core/unicode.hpp"
#include "services/crypto.hpp"
#include "services/notes.hpp"
#include "services/settings.hpp"

namespace cairnote::services {

namespace {

constexpr std::string_view kMarkdownType = "md";

std::string display_name(const std::filesystem::path& path) {
    return core::utf8_file_stem(path).value_or(std::string(core::kUntitledName));
}

bool is_markdown_name(std::string_view name) {
    auto extension = core::file_extension_bytes(std::filesystem::path(name));
    return extension && (*extension == "md" || *extension == "markdown");
}

std::string text_fingerprint(std::string_view text) { return core::base64_encode(sha256(text)); }

// The body a linked note had before the file replaced it: a note of its own in the trash, where
// the user finds what was thrown away and can restore it.
Unit keep_replaced_body_in_trash(core::Db& db, const model::Note& note) {
    TRY(db.execute("INSERT INTO notes (title, content, folder_id, is_deleted, deleted_at) "
                   "VALUES (?1, ?2, ?3, 1, datetime('now','localtime'))",
                   fmt::format("{}（替换前）", note.title), note.content, note.folder_id));
    core::logger(kImportLogTarget)
        .info("[open-md] 笔记 #{} 在程序中修改过的内容已放入回收站（笔记 #{}）", note.id, db.last_insert_rowid());
    return {};
}

struct LinkedNote {
    std::int64_t id = 0;
    std::string content;
};

// The live note linked to a file. Only a statement that cannot be prepared is an error; a lookup
// that fails after that reads as no linked note, and a new note is made.
Result<std::optional<LinkedNote>> find_linked_note(AppState& state, const std::string& key) {
    auto db = TRY(state.lock_db());
    auto statement =
        TRY(db->prepare("SELECT id, content FROM notes WHERE source_file_path = ?1 AND is_deleted = 0 LIMIT 1"));
    if (!statement.bind_all(key)) return std::nullopt;
    auto has_row = statement.step();
    if (!has_row || !*has_row) return std::nullopt;
    auto row = statement.row();
    auto id = row.i64(0);
    auto content = row.text(1);
    if (!id || !content) return std::nullopt;
    return LinkedNote{*id, std::move(*content)};
}

// While an import batch writes, the full-text index cuts what it writes into leaves of 32,000
// bytes instead of its usual 4,050. Every write of the index merges some of its segments, and once
// the index is larger than the page cache each merged leaf is read back from the file one page at
// a time: with the usual leaves 100,000 files took 52 times as long to import as 10,000, with the
// large ones about 10 times. The setting is a row of the index's own table; it is put back inside
// the same transaction (the index writes out what it holds at the start of that statement, still
// with the large leaves), so no batch, committed or rolled back, leaves it changed.
class WideIndexLeaves {
public:
    // Nothing is switched when the setting cannot be read or written; the import goes on as usual.
    static std::optional<WideIndexLeaves> begin(core::Db& db) {
        auto stored = db.query_optional("SELECT v FROM notes_fts_config WHERE k = 'pgsz'", core::read_i64);
        if (!stored || !set_leaf_bytes(db, kImportLeafBytes)) return std::nullopt;
        return WideIndexLeaves(*stored);
    }

    Unit end(core::Db& db) {
        TRY(set_leaf_bytes(db, stored_.value_or(kUsualLeafBytes)));
        if (!stored_) TRY(db.execute("DELETE FROM notes_fts_config WHERE k = 'pgsz'"));
        return {};
    }

private:
    static constexpr std::int64_t kImportLeafBytes = 32000;
    static constexpr std::int64_t kUsualLeafBytes = 4050;  // the index's own default

    explicit WideIndexLeaves(std::optional<std::int64_t> stored) : stored_(stored) {}

    static Unit set_leaf_bytes(core::Db& db, std::int64_t bytes) {
        TRY(db.execute("INSERT INTO notes_fts(notes_fts, rank) VALUES('pgsz', ?1)", bytes));
        return {};
    }

    std::optional<std::int64_t> stored_;  // the row as it was; none when the index used its default
};

// Imported notes are written in batches: one hold of the database lock and one transaction per
// batch instead of per file, which is what makes a large import fast (a commit waits for the disk).
// The lock is released between batches, so other commands still get in during a long import.
// Outcomes are kept in file order and only counted once their batch is committed.
class ImportBatch {
public:
    ImportBatch(AppState& state, std::optional<std::int64_t> folder_id, model::ImportResult& result)
        : state_(state), folder_id_(folder_id), result_(result), started_(Clock::now()) {}

    void add_error(std::string text) { entries_.push_back({Entry::Kind::Error, {}, std::move(text)}); }
    void add_skipped() { entries_.push_back({Entry::Kind::Skipped, {}, {}}); }
    void add_note(std::string title, std::string content) {
        content_bytes_ += content.size();
        ++notes_;
        entries_.push_back({Entry::Kind::Note, std::move(title), std::move(content)});
    }

    bool full() const {
        return notes_ >= kMaxNotes || content_bytes_ >= kMaxContentBytes || Clock::now() - started_ >= kMaxHold;
    }

    void flush() {
        if (notes_ > 0 && !insert_in_one_transaction()) insert_one_by_one();
        for (auto& entry : entries_) {
            switch (entry.kind) {
            case Entry::Kind::Error: result_.errors.push_back(std::move(entry.text)); break;
            case Entry::Kind::Skipped: ++result_.skipped; break;
            case Entry::Kind::Note: ++result_.imported; break;
            }
        }
        entries_.clear();
        notes_ = 0;
        content_bytes_ = 0;
        started_ = Clock::now();
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kMaxNotes = 1000;
    static constexpr std::size_t kMaxContentBytes = 4 * 1024 * 1024;
    static constexpr auto kMaxHold = std::chrono::milliseconds(1000);

    struct Entry {
        enum class Kind { Error, Skipped, Note } kind;
        std::string title;
        std::string text;  // the error text, or the note's content
    };

    // The note keeps no link to its file, only the type.
    static constexpr std::string_view kInsertSql =
        "INSERT INTO notes (title, content, folder_id, source_file_type) VALUES (?1, ?2, ?3, ?4)";
    // Notes written by one statement. The full-text index writes out what it holds at the end of
    // each statement that changes it; in a large library each such write made the index merge
    // its segments, about 50 ms a note when every note had a statement of its own.
    static constexpr std::size_t kRowsPerStatement = 100;

    static Unit insert(core::Statement& statement, const Entry& entry, std::optional<std::int64_t> folder_id) {
        TRY(statement.reset());
        TRY(statement.bind_all(entry.title, entry.text, folder_id, kMarkdownType));
        TRY(statement.step());
        return {};
    }

    static std::string insert_rows_sql(std::size_t rows) {
        std::string sql = "INSERT INTO notes (title, content, folder_id, source_file_type) VALUES ";
        for (std::size_t row = 0; row < rows; ++row) {
            if (row > 0) sql += ", ";
            sql += fmt::format("(?{}, ?{}, ?{}, ?{})", 4 * row + 1, 4 * row + 2, 4 * row + 3, 4 * row + 4);
        }
        return sql;
    }

    // The notes of `rows` (indexes into entries_) in one statement.
    Unit insert_rows(core::Db& db, std::span<const std::size_t> rows) {
        auto statement = TRY(db.prepare(insert_rows_sql(rows.size())));
        int position = 0;
        for (std::size_t index : rows) {
            const auto& entry = entries_[index];
            TRY(statement.bind(++position, entry.title));
            TRY(statement.bind(++position, entry.text));
            TRY(statement.bind(++position, folder_id_));
            TRY(statement.bind(++position, kMarkdownType));
        }
        TRY(statement.step());
        return {};
    }

    void fail_note(Entry& entry, const AppError& error) {
        entry.text = fmt::format("{}: 导入失败 - {}", entry.title, error.display());
        entry.kind = Entry::Kind::Error;
    }

    // False when the batch must be redone note by note: the lock or the transaction could not be
    // had, or a failure ended the whole transaction (a full disk rolls everything back).
    bool insert_in_one_transaction() {
        auto db = state_.lock_db();
        if (!db) return false;
        auto transaction = core::Transaction::begin(**db);
        if (!transaction) return false;
        auto leaves = WideIndexLeaves::begin(**db);
        std::vector<std::size_t> notes;
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (entries_[i].kind == Entry::Kind::Note) notes.push_back(i);
        std::vector<std::pair<std::size_t, AppError>> failures;
        for (std::size_t from = 0; from < notes.size(); from += kRowsPerStatement) {
            auto rows = std::span<const std::size_t>(notes).subspan(from, std::min(kRowsPerStatement, notes.size() - from));
            if (insert_rows(**db, rows)) continue;
            if (!(*db)->in_transaction()) return false;
            // A refused row (a folder that does not exist) fails only its own note: the rows of the
            // refused statement are written one by one to find out which.
            auto statement = (*db)->prepare(kInsertSql);
            if (!statement) return false;
            for (std::size_t index : rows) {
                if (auto inserted = insert(*statement, entries_[index], folder_id_); !inserted) {
                    if (!(*db)->in_transaction()) return false;
                    failures.emplace_back(index, inserted.error());
                }
            }
        }
        if (leaves && !leaves->end(**db)) return false;
        if (!transaction->commit()) return false;
        for (auto& [index, error] : failures) fail_note(entries_[index], error);
        return true;
    }

    void insert_one_by_one() {
        for (auto& entry : entries_) {
            if (entry.kind != Entry::Kind::Note) continue;
            Unit inserted = [&]() -> Unit {
                auto db = TRY(state_.lock_db());
                auto statement = TRY(db->prepare(kInsertSql));
                return insert(statement, entry, folder_id_);
            }();
            if (!inserted) fail_note(entry, inserted.error());
        }
    }

    AppState& state_;
    std::optional<std::int64_t> folder_id_;
    model::ImportResult& result_;
    std::vector<Entry> entries_;
    std::size_t notes_ = 0;
    std::size_t content_bytes_ = 0;
    Clock::time_point started_;
};

// While a Markdown import runs, the database's write-ahead log is not copied back into the
// database after each batch but once at the end: in a large library each of those copies took
// longer than writing the batch. Other commands' writes between batches wait with it; nothing is
// less durable, the log is on disk either way.
class CheckpointsDeferred {
public:
    explicit CheckpointsDeferred(AppState& state) : state_(state) {
        auto db = state_.lock_db();
        if (!db) return;
        auto pages = (*db)->query_row("PRAGMA wal_autocheckpoint", core::read_i64);
        if (pages && (*db)->execute_batch("PRAGMA wal_autocheckpoint = 0")) pages_ = *pages;
    }
    CheckpointsDeferred(const CheckpointsDeferred&) = delete;
    CheckpointsDeferred& operator=(const CheckpointsDeferred&) = delete;
    ~CheckpointsDeferred() {
        if (!pages_) return;
        auto db = state_.lock_db();
        if (!db) return;
        if (!(*db)->execute_batch(fmt::format("PRAGMA wal_autocheckpoint = {}", *pages_)))
            core::logger(kImportLogTarget).warn("导入后无法恢复 WAL 自动检查点");
        (void)(*db)->query_row("PRAGMA wal_checkpoint(PASSIVE)", core::read_i64);
    }

private:
    AppState& state_;
    std::optional<std::int64_t> pages_;
};

}  // namespace

std::vector<model::ScannedFile> scan_markdown_files(const std::filesystem::path& root) {
    std::vector<model::ScannedFile> files;
    core::walk_regular_files(root, [&](const core::WalkedFile& file) {
        if (!is_markdown_name(file.name)) return;
        files.push_back(model::ScannedFile{
            .path = core::path_text(file.path),
            .name = display_name(file.path),
            .size = core::file_size_of(file.path).value_or(0),
        });
    });
    return files;
}

std::optional<std::string> markdown_title(std::string_view text) {
    for (;;) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = core::trim(line);

        if (line.starts_with("# ")) {
            auto heading = core::trim(line.substr(line.find_first_not_of('#')));
            if (!heading.empty()) return std::string(heading);
        }
        if (!line.empty() && !line.starts_with('#') && !line.starts_with("---")) return std::nullopt;

        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return std::nullopt;
}

Result<std::vector<model::ScannedFile>> scan_markdown_folder(std::string_view path) {
    std::filesystem::path root(path);
    std::error_code error;
    if (!std::filesystem::is_directory(root, error))
        return fail(AppError::invalid_input(fmt::format("路径不是文件夹: {}", path)));
    return scan_markdown_files(root);
}

model::ImportResult import_selected_files(AppState& state, std::span<const std::string> file_paths,
                                          std::optional<std::int64_t> folder_id, const ImportEvents& events) {
    model::ImportResult result;
    CheckpointsDeferred deferred(state);
    ImportBatch batch(state, folder_id, result);
    const std::uint64_t total = file_paths.size();
    std::uint64_t current = 0;
    for (const auto& file_path : file_paths) {
        ++current;
        const std::filesystem::path path(file_path);
        std::string name = display_name(path);
        if (events.progress) events.progress(model::ImportProgress{current, total, name});

        auto text = core::read_utf8_file(path);
        if (!text) {
            batch.add_error(fmt::format("{}: 读取失败 - {}", name, text.error().message()));
        } else if (core::is_blank(*text)) {
            batch.add_skipped();
        } else {
            auto title = markdown_title(*text).value_or(std::move(name));
            batch.add_note(std::move(title), std::move(*text));
        }
        if (batch.full()) batch.flush();
    }
    batch.flush();
    if (events.done) events.done(result);
    return result;
}

Result<OpenChoice> read_open_choice(const std::optional<std::string>& choice) {
    if (!choice) return OpenChoice::Ask;
    if (*choice == "replace") return OpenChoice::Replace;
    if (*choice == "keep") return OpenChoice::Keep;
    return fail(AppError::invalid_input(fmt::format("未知的选择: {}", *choice)));
}

std::string synced_text_setting(std::int64_t note_id) { return fmt::format("open_md.synced_text.{}", note_id); }

Result<model::OpenMarkdownResult> open_markdown_file(AppState& state, std::string_view file_path, OpenChoice choice) {
    const std::filesystem::path path(file_path);
    // The canonical path is the note's only link to the file, so every way of naming the same
    // file finds the same note.
    std::error_code error;
    auto canonical = std::filesystem::canonical(path, error);
    const std::string key = error ? std::string(file_path) : core::path_text(canonical);
    const std::string name = display_name(path);

    auto text = core::read_utf8_file(path);
    if (!text) return fail(AppError::custom(fmt::format("读取文件失败: {} ({})", file_path, text.error().message())));
    if (core::is_blank(*text)) return fail(AppError::invalid_input(fmt::format("文件内容为空: {}", file_path)));
    const std::string file_print = text_fingerprint(*text);

    auto linked = TRY(find_linked_note(state, key));
    auto db = TRY(state.lock_db());
    auto transaction = TRY(core::Transaction::begin(*db));
    if (!linked) {
        // The note and its link to the file are one change: a note without the link would make
        // every later open of the file create another copy.
        TRY(db->execute("INSERT INTO notes (title, content, folder_id) VALUES (?1, ?2, ?3)",
                        markdown_title(*text).value_or(name), *text, std::optional<std::int64_t>{}));
        const std::int64_t id = db->last_insert_rowid();
        TRY(db->execute("UPDATE notes SET source_file_path = ?1, source_file_type = ?2 WHERE id = ?3", key,
                        kMarkdownType, id));
        TRY(set_config_value(*db, synced_text_setting(id), file_print));
        TRY(transaction.commit());
        return model::OpenMarkdownResult{.noteId = id};
    }

    const std::int64_t id = linked->id;
    auto note = TRY(
        db->query_optional(fmt::format("SELECT {} FROM notes WHERE id = ?1", kNoteColumns), model::note_from_row, id));
    if (!note) return fail(AppError::not_found(fmt::format("笔记 {} 不存在", id)));
    const auto synced = TRY(get_config_value(*db, synced_text_setting(id)));
    if (note->content == *text) {
        // The body is the file's text: whatever the file becomes next may replace it.
        if (synced != file_print) {
            TRY(set_config_value(*db, synced_text_setting(id), file_print));
            TRY(transaction.commit());
        }
        return model::OpenMarkdownResult{.noteId = id};
    }

    // A link made before fingerprints were kept tells nothing of where the body came from: it is
    // taken as changed in the program, so the user is asked rather than the body lost.
    const bool edited_in_program = !synced || text_fingerprint(note->content) != *synced;
    const bool file_changed = !synced || file_print != *synced;
    if (edited_in_program) {
        // The file holds nothing the note has not seen: the edits made since stay.
        if (!file_changed) return model::OpenMarkdownResult{.noteId = id};
        if (choice == OpenChoice::Ask) {
            core::logger(kImportLogTarget).info("[open-md] 笔记 #{} 在程序中修改过，{} 也有变化，等待用户选择", id, key);
            return model::OpenMarkdownResult{.noteId = id, .conflict = true};
        }
        if (choice == OpenChoice::Keep) {
            TRY(set_config_value(*db, synced_text_setting(id), file_print));
            TRY(transaction.commit());
            return model::OpenMarkdownResult{.noteId = id};
        }
        TRY(keep_replaced_body_in_trash(*db, *note));
    }
    auto changed = TRY(db->execute(
        "UPDATE notes SET content = ?1, updated_at = datetime('now','localtime') WHERE id = ?2", *text, id));
    if (changed == 0) return fail(AppError::not_found(fmt::format("笔记 {} 不存在", id)));
    TRY(set_config_value(*db, synced_text_setting(id), file_print));
    TRY(transaction.commit());
    core::logger(kImportLogTarget).info("[open-md] 检测到 {} 内容变化，已同步到笔记 #{}", key, id);
    return model::OpenMarkdownResult{.noteId = id, .wasSynced = true};
}

Result<std::optional<std::string>> take_pending_open_md_path(AppState& state) {
    auto slot = TRY(state.pending_open_md.lock());
    return std::exchange(*slot, std::nullopt);
}

}  // namespace cairnote::services
