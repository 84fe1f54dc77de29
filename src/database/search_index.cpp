// Keeping the substring index in step with the notes: the triggers' record of changed notes, the
// background thread that verifies and catches up block by block, and the answer to a search from
// the file and from what is held in memory.

#include "database/search_index.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <tuple>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "core/paths.hpp"
#include "core/unicode.hpp"

namespace cairnote::database {

namespace {

using Clock = std::chrono::steady_clock;

// Recorded notes of one block from which the background thread indexes the whole block again
// instead of keeping them in memory, and the most notes it keeps in memory at all.
constexpr std::size_t kRefreshWholeBlockFrom = 64;
constexpr std::size_t kMostPending = 512;
constexpr int kFormat = 1;
constexpr auto kIdleWait = std::chrono::milliseconds(100);
constexpr auto kRetryWait = std::chrono::seconds(1);

spdlog::logger& log() { return core::logger(kSearchIndexLogTarget); }

constexpr std::string_view kSchema = R"(
CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS notes (id INTEGER PRIMARY KEY, digest INTEGER NOT NULL, opaque INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS grams (block INTEGER NOT NULL, gram INTEGER NOT NULL, notes BLOB NOT NULL,
                                  PRIMARY KEY (block, gram)) WITHOUT ROWID;
)";

// The index file, made private before SQLite first opens it (its journal files take its mode),
// in the current format; a file of another format or one that cannot be read is started afresh.
Result<core::Db> open_index_file(const std::filesystem::path& path) {
    TRY(core::make_file_private(path, true));
    auto db = TRY(core::Db::open(path));
    TRY(db.query_row("PRAGMA journal_mode = WAL", [](const core::Row& row) { return row.text(0); }));
    // A lost last commit only means that the next start verifies those blocks again.
    TRY(db.execute_batch("PRAGMA synchronous = NORMAL"));
    TRY(db.execute_batch(kSchema));
    auto format = TRY(db.query_optional("SELECT value FROM settings WHERE key = 'format'", core::read_i64));
    if (format != kFormat) {
        TRY(db.execute_batch("DELETE FROM grams; DELETE FROM notes; DELETE FROM settings;"));
        TRY(db.execute("INSERT INTO settings (key, value) VALUES ('format', ?1)", kFormat));
    }
    return db;
}

void note_changed(sqlite3_context* context, int, sqlite3_value** argv);
void candidate_test(sqlite3_context* context, int, sqlite3_value** argv);

}  // namespace

// --- the record of changed notes --------------------------------------------------------------------

// Filled by the triggers' function on whichever thread writes the notes, always under the
// database lock; lives as long as the function stays registered on the connection.
struct NoteSearchIndex::ChangeLog {
    std::mutex mutex;  // taken last, after every other lock
    bool recording = true;
    std::uint64_t marks = 0;
    std::unordered_map<std::int64_t, std::uint64_t> recorded;  // note id -> the mark that last recorded it
    Clock::time_point last_mark{};

    void record(std::int64_t id) {
        std::lock_guard lock(mutex);
        if (!recording) return;
        recorded[id] = ++marks;
        last_mark = Clock::now();
    }

    // Forgets the notes of `block` recorded at `mark` or before.
    void forget(std::int64_t block, std::uint64_t mark) {
        std::lock_guard lock(mutex);
        std::erase_if(recorded, [&](const auto& entry) { return block_of(entry.first) == block && entry.second <= mark; });
    }
};

namespace {

void note_changed(sqlite3_context* context, int, sqlite3_value** argv) {
    auto* changes = static_cast<std::shared_ptr<NoteSearchIndex::ChangeLog>*>(sqlite3_user_data(context));
    try {
        if (sqlite3_value_type(argv[0]) == SQLITE_INTEGER) (*changes)->record(sqlite3_value_int64(argv[0]));
        sqlite3_result_null(context);
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(context);
    }
}

void candidate_test(sqlite3_context* context, int, sqlite3_value** argv) {
    const auto* candidates = static_cast<const CandidateNotes*>(
        sqlite3_value_pointer(argv[0], kCandidatePointerType));
    const bool hit = candidates && sqlite3_value_type(argv[1]) == SQLITE_INTEGER &&
                     candidates->contains(sqlite3_value_int64(argv[1]));
    sqlite3_result_int(context, hit ? 1 : 0);
}

}  // namespace

// --- the index --------------------------------------------------------------------------------------

struct NoteSearchIndex::BlockNotes {
    std::map<std::int64_t, std::int64_t> digests;  // note id -> digest
    std::set<std::int64_t> opaque;
    std::vector<std::pair<Gram, std::vector<std::uint16_t>>> grams;  // when asked for
};

Result<std::shared_ptr<NoteSearchIndex>> NoteSearchIndex::open(const std::filesystem::path& index_path,
                                                               const std::filesystem::path& library_path,
                                                               core::Guarded<core::Db>& library, Options options) {
    auto writer = open_index_file(index_path);
    if (!writer) {
        // A damaged file is only a cache of the notes: it is made again from them.
        log().warn("搜索索引文件无法打开，重新建立: {}", writer.error().display());
        for (const char* suffix : {"", "-wal", "-shm"}) {
            std::error_code ignored;
            std::filesystem::remove(std::filesystem::path(index_path.native() + suffix), ignored);
        }
        writer = open_index_file(index_path);
    }
    auto reader = TRY(core::Db::open(index_path, {.create = false}));
    TRY(reader.execute_batch("PRAGMA query_only = 1"));
    std::shared_ptr<NoteSearchIndex> index(
        new NoteSearchIndex(TRY(std::move(writer)), std::move(reader), library_path, library, options));
    {
        auto db = TRY(library.lock());
        TRY(index->install_triggers(*db));
    }
    index->worker_ = std::thread([raw = index.get()] { raw->run(); });
    return index;
}

NoteSearchIndex::NoteSearchIndex(core::Db writer, core::Db reader, std::filesystem::path library_path,
                                 core::Guarded<core::Db>& library, Options options)
    : writer_(std::move(writer)),
      reader_(std::move(reader)),
      library_path_(std::move(library_path)),
      library_(library),
      options_(options),
      changes_(std::make_shared<ChangeLog>()) {}

NoteSearchIndex::~NoteSearchIndex() {
    {
        std::lock_guard lock(mutex_);
        stop_.store(true);
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
    std::lock_guard lock(changes_->mutex);
    changes_->recording = false;
    changes_->recorded.clear();
}

Unit NoteSearchIndex::install_triggers(core::Db& db) {
    if (!db.handle()) return fail(AppError::database(std::string(core::kClosedConnectionText)));
    // The function keeps the record alive for as long as the connection may call it.
    auto* holder = new std::shared_ptr<ChangeLog>(changes_);
    const int added = sqlite3_create_function_v2(
        db.handle(), "cairnote_note_changed", 1, SQLITE_UTF8, holder, note_changed, nullptr, nullptr,
        [](void* data) { delete static_cast<std::shared_ptr<ChangeLog>*>(data); });
    if (added != SQLITE_OK) return fail(db.last_error());
    if (sqlite3_create_function_v2(db.handle(), std::string(kCandidateFunction).c_str(), 2, SQLITE_UTF8, nullptr,
                                   candidate_test, nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail(db.last_error());
    // Temporary triggers belong to this connection alone: "app.db" never sees them. They are made
    // anew each time, in case a replaced library left older ones pointing nowhere.
    TRY(db.execute_batch(R"(
DROP TRIGGER IF EXISTS temp.cairnote_search_insert;
DROP TRIGGER IF EXISTS temp.cairnote_search_update;
DROP TRIGGER IF EXISTS temp.cairnote_search_delete;
CREATE TEMP TRIGGER cairnote_search_insert AFTER INSERT ON main.notes
BEGIN SELECT cairnote_note_changed(new.id); END;
CREATE TEMP TRIGGER cairnote_search_update AFTER UPDATE OF id, title, content ON main.notes
BEGIN SELECT cairnote_note_changed(old.id), cairnote_note_changed(new.id); END;
CREATE TEMP TRIGGER cairnote_search_delete AFTER DELETE ON main.notes
BEGIN SELECT cairnote_note_changed(old.id); END;
)"));
    std::lock_guard lock(mutex_);
    installed_on_ = db.serial();
    return {};
}

void NoteSearchIndex::library_replaced() {
    if (auto db = library_.lock()) {
        if (auto installed = install_triggers(**db); !installed)
            log().warn("搜索索引无法跟踪笔记变化: {}", installed.error().display());
    }
    {
        std::lock_guard lock(mutex_);
        ready_ = false;
        verify_requested_ = true;
        pending_.clear();
    }
    {
        std::lock_guard lock(changes_->mutex);
        changes_->recorded.clear();  // every block is read again anyway
    }
    changed_.notify_all();
}

bool NoteSearchIndex::wait_until_current(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        if (!ready_ || verify_requested_) return false;
        std::lock_guard changes(changes_->mutex);
        return changes_->recorded.empty();
    });
}

// Where the record of changes stands once everything recorded is committed: the mark of the last
// change, taken while the database lock is held and no transaction is open on the connection.
// None when that cannot be known now (a transaction is open, the lock is poisoned), and when the
// connection is no longer the one that carries the triggers: whatever happened since went
// unrecorded, so the triggers go on the new one and every block is verified again.
std::optional<std::uint64_t> NoteSearchIndex::settled_mark() {
    auto db = library_.lock();
    if (!db || (*db)->handle() == nullptr) return std::nullopt;
    bool replaced;
    {
        std::lock_guard lock(mutex_);
        replaced = (*db)->serial() != installed_on_;
    }
    if (replaced) {
        if (auto installed = install_triggers(**db); !installed) return std::nullopt;
        std::lock_guard lock(mutex_);
        ready_ = false;
        verify_requested_ = true;
        pending_.clear();
        return std::nullopt;
    }
    if ((*db)->in_transaction()) return std::nullopt;
    std::lock_guard lock(changes_->mutex);
    return changes_->marks;
}

void NoteSearchIndex::run() {
    // Runs at the program's own priority: it takes the library's lock now and then, and a thread
    // the scheduler puts last would keep every command waiting behind that lock on a busy machine.
    while (!stopping()) {
        bool verify;
        {
            std::lock_guard lock(mutex_);
            verify = verify_requested_;
        }
        if (verify) {
            if (!verify_all()) {
                std::unique_lock lock(mutex_);
                changed_.wait_for(lock, kRetryWait, [&] { return stopping(); });
            }
            continue;
        }
        bool due;
        {
            std::lock_guard lock(changes_->mutex);
            due = !changes_->recorded.empty() && Clock::now() - changes_->last_mark >= options_.quiet_before_catch_up;
        }
        {
            std::lock_guard lock(mutex_);
            due = due || pending_.size() > kMostPending;
        }
        if (due) {
            if (auto caught_up = catch_up(); !caught_up) {
                log().warn("搜索索引未能跟上笔记的变化，将重新校验: {}", caught_up.error().display());
                std::unique_lock lock(mutex_);
                ready_ = false;
                verify_requested_ = true;
                changed_.wait_for(lock, kRetryWait, [&] { return stopping(); });
            }
            continue;
        }
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, kIdleWait, [&] { return stopping() || verify_requested_; });
    }
}

// Reads every note once and indexes again each block that differs from the file: the blocks that
// hold notes in the library or in the file, and no others. False when it could not finish; it is
// tried again.
bool NoteSearchIndex::verify_all() {
    const auto started = Clock::now();
    {
        std::lock_guard lock(mutex_);
        verify_requested_ = false;
    }
    auto outcome = [&]() -> Result<std::size_t> {
        // A fresh connection each time: the library file may have been swapped for another.
        source_.reset();
        source_.emplace(TRY(core::Db::open(library_path_, {.create = false})));
        TRY(source_->execute_batch("PRAGMA query_only = 1"));
        std::size_t rebuilt = 0;
        for (auto block = TRY(next_block(std::nullopt)); block; block = TRY(next_block(*block))) {
            if (stopping()) return fail(AppError::custom("stopping"));
            if (TRY(refresh_block(*block, true))) ++rebuilt;
            std::lock_guard lock(mutex_);
            if (verify_requested_) return fail(AppError::custom("the library was replaced meanwhile"));
        }
        std::lock_guard lock(mutex_);
        if (verify_requested_) return fail(AppError::custom("the library was replaced meanwhile"));
        ready_ = true;
        return rebuilt;
    }();
    changed_.notify_all();
    if (!outcome) {
        if (!stopping()) log().warn("搜索索引校验未完成: {}", outcome.error().display());
        return false;
    }
    if (*outcome > 0) {
        log().info("[search-index] 重建了 {} 个分块的搜索索引，用时 {} ms", *outcome,
                   std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
    }
    return true;
}

// The first block after `after` (from the lowest one when none) that holds notes in the library,
// or notes or grams in the file; none after the last. Each is found by a seek, so the blocks in
// between cost nothing however many ids they span.
Result<std::optional<std::int64_t>> NoteSearchIndex::next_block(std::optional<std::int64_t> after) {
    if (after == kHighestBlock) return std::nullopt;
    const std::int64_t from = after ? *after + 1 : kLowestBlock;
    std::optional<std::int64_t> next;
    auto consider = [&](std::optional<std::int64_t> block) {
        if (block && (!next || *block < *next)) next = block;
    };
    constexpr std::string_view kFirstNote = "SELECT id FROM notes WHERE id >= ?1 ORDER BY id LIMIT 1";
    if (auto id = TRY(source_->query_optional(kFirstNote, core::read_i64, first_id_of(from)))) consider(block_of(*id));
    if (auto id = TRY(writer_.query_optional(kFirstNote, core::read_i64, first_id_of(from)))) consider(block_of(*id));
    consider(TRY(writer_.query_optional("SELECT block FROM grams WHERE block >= ?1 ORDER BY block LIMIT 1",
                                        core::read_i64, from)));
    return next;
}

// The notes of one block as the background connection reads them now, with their digests and,
// when asked for, their grams.
Result<NoteSearchIndex::BlockNotes> NoteSearchIndex::read_block(std::int64_t block, bool with_grams) {
    BlockNotes notes;
    BlockGrams grams;
    auto statement =
        TRY(source_->prepare("SELECT id, title, content FROM notes WHERE id BETWEEN ?1 AND ?2 ORDER BY id"));
    TRY(statement.bind_all(first_id_of(block), last_id_of(block)));
    while (TRY(statement.step())) {
        const std::int64_t id = sqlite3_column_int64(statement.handle(), 0);
        const auto title = column_text(statement.handle(), 1);
        const auto content = column_text(statement.handle(), 2);
        notes.digests.emplace(id, note_digest(title, content));
        if (!core::is_valid_utf8(title.text) || !core::is_valid_utf8(content.text)) {
            notes.opaque.insert(id);
        } else if (with_grams) {
            grams.add_text(title.text, offset_in_block(id));
            grams.add_text(content.text, offset_in_block(id));
        }
    }
    if (with_grams) notes.grams = grams.take_sorted();
    return notes;
}

// Brings one block of the file up to the notes as they are now, and forgets what the record and
// the memory hold of that block from before. With `check_first` an unchanged block is only read,
// not written. True when the block was written.
Result<bool> NoteSearchIndex::refresh_block(std::int64_t block, bool check_first) {
    const auto mark = settled_mark();
    if (!mark) return fail(AppError::custom("the notes are being written"));
    const std::int64_t first = first_id_of(block), last = last_id_of(block);
    ++blocks_refreshed_;

    auto publish = [&](const BlockNotes& notes) {
        // Under mutex_, together with the commit: a search sees the old block with its pending
        // notes, or the new block without them, never a mix.
        std::erase_if(opaque_, [&](std::int64_t id) { return block_of(id) == block; });
        opaque_.insert(notes.opaque.begin(), notes.opaque.end());
        std::erase_if(pending_, [&](const auto& entry) {
            return block_of(entry.first) == block && entry.second.seen_at <= *mark;
        });
        changes_->forget(block, *mark);
        if (notes.digests.empty()) blocks_.erase(block);
        else blocks_.insert(block);
    };

    if (check_first) {
        auto current = TRY(read_block(block, false));
        auto stored = TRY(writer_.query_all(
            "SELECT id, digest, opaque FROM notes WHERE id BETWEEN ?1 AND ?2 ORDER BY id",
            [](const core::Row& row) -> Result<std::tuple<std::int64_t, std::int64_t, bool>> {
                return std::tuple{TRY(row.i64(0)), TRY(row.i64(1)), TRY(row.flag(2))};
            },
            first, last));
        // A block without notes is only visited for rows the file still holds of it: they go.
        bool same = !current.digests.empty() && stored.size() == current.digests.size();
        for (std::size_t i = 0; same && i < stored.size(); ++i) {
            const auto& [id, digest, opaque] = stored[i];
            auto at = current.digests.find(id);
            same = at != current.digests.end() && at->second == digest && opaque == current.opaque.contains(id);
        }
        if (same) {
            std::lock_guard lock(mutex_);
            publish(current);
            changed_.notify_all();
            return false;
        }
    }

    auto notes = TRY(read_block(block, true));
    auto transaction = TRY(core::Transaction::begin(writer_, "BEGIN IMMEDIATE"));
    TRY(writer_.execute("DELETE FROM grams WHERE block = ?1", block));
    TRY(writer_.execute("DELETE FROM notes WHERE id BETWEEN ?1 AND ?2", first, last));
    {
        auto insert = TRY(writer_.prepare("INSERT INTO notes (id, digest, opaque) VALUES (?1, ?2, ?3)"));
        for (const auto& [id, digest] : notes.digests) {
            TRY(insert.reset());
            TRY(insert.bind_all(id, digest, notes.opaque.contains(id)));
            TRY(insert.step());
        }
    }
    {
        auto insert = TRY(writer_.prepare("INSERT INTO grams (block, gram, notes) VALUES (?1, ?2, ?3)"));
        for (const auto& [gram, offsets] : notes.grams) {
            const std::string encoded = encode_offsets(offsets);
            TRY(insert.reset());
            TRY(insert.bind(1, block));
            TRY(insert.bind(2, static_cast<std::int64_t>(gram)));
            if (sqlite3_bind_blob(insert.handle(), 3, encoded.data(), static_cast<int>(encoded.size()),
                                  SQLITE_TRANSIENT) != SQLITE_OK)
                return fail(writer_.last_error());
            TRY(insert.step());
        }
    }
    std::lock_guard lock(mutex_);
    TRY(transaction.commit());
    publish(notes);
    changed_.notify_all();
    return true;
}

// Indexes what the triggers recorded: whole blocks where many notes changed, the rest note by
// note into memory; and when memory holds too many notes, their blocks are written.
Unit NoteSearchIndex::catch_up() {
    const auto mark = settled_mark();
    if (!mark) return {};  // tried again shortly
    if (!source_) return fail(AppError::custom("no connection to the library"));

    std::map<std::int64_t, std::vector<std::int64_t>> by_block;
    {
        std::lock_guard lock(changes_->mutex);
        for (const auto& [id, seen] : changes_->recorded)
            if (seen <= *mark) by_block[block_of(id)].push_back(id);
    }
    for (const auto& [block, ids] : by_block) {
        if (stopping()) return {};
        if (ids.size() >= kRefreshWholeBlockFrom) TRY(refresh_block(block, false));
    }
    std::map<std::int64_t, Pending> read;
    {
        // One read transaction for all of them, begun after the mark was taken.
        auto transaction = TRY(core::Transaction::begin(*source_));
        auto statement = TRY(source_->prepare("SELECT title, content FROM notes WHERE id = ?1"));
        for (const auto& [block, ids] : by_block) {
            if (ids.size() >= kRefreshWholeBlockFrom) continue;
            for (std::int64_t id : ids) {
                TRY(statement.reset());
                TRY(statement.bind_all(id));
                Pending note{.seen_at = *mark};  // a note that is gone holds nothing
                if (TRY(statement.step())) {
                    auto grams = note_grams(column_text(statement.handle(), 0), column_text(statement.handle(), 1));
                    note.grams = std::move(grams.grams);
                    note.opaque = grams.opaque;
                }
                read.emplace(id, std::move(note));
            }
        }
    }
    std::map<std::int64_t, std::size_t> pending_per_block;
    {
        std::lock_guard lock(mutex_);
        {
            std::lock_guard changes(changes_->mutex);
            for (auto& [id, note] : read) {
                auto recorded = changes_->recorded.find(id);
                if (recorded == changes_->recorded.end() || recorded->second > *mark) continue;  // changed again
                changes_->recorded.erase(recorded);
                pending_[id] = std::move(note);
            }
        }
        if (pending_.size() > kMostPending)
            for (const auto& [id, note] : pending_) ++pending_per_block[block_of(id)];
        changed_.notify_all();
    }
    // The fullest blocks first, until memory holds few enough notes.
    std::vector<std::pair<std::size_t, std::int64_t>> fullest;
    for (const auto& [block, count] : pending_per_block) fullest.emplace_back(count, block);
    std::sort(fullest.rbegin(), fullest.rend());
    for (const auto& [count, block] : fullest) {
        if (stopping()) return {};
        {
            std::lock_guard lock(mutex_);
            if (pending_.size() <= kMostPending / 2) break;
        }
        TRY(refresh_block(block, false));
    }
    return {};
}

// --- answering a search -----------------------------------------------------------------------------

std::optional<CandidateNotes> NoteSearchIndex::candidates(core::Db& db, const std::vector<std::string>& words) {
    const int pattern_limit = sqlite3_limit(db.handle(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1);
    std::vector<Gram> wanted;
    for (const auto& word : words) {
        // A pattern LIKE refuses is the scan's to report.
        if (word.size() + 2 > static_cast<std::size_t>(pattern_limit)) return std::nullopt;
        auto grams = like_word_grams(word);
        if (!grams) return std::nullopt;
        wanted.insert(wanted.end(), grams->begin(), grams->end());
    }
    sort_grams(wanted);
    if (wanted.empty()) return std::nullopt;  // every note is a candidate: the scan is as good

    std::lock_guard lock(mutex_);
    if (!ready_ || db.serial() != installed_on_ || db.in_transaction()) {
        // A connection opened since carries neither the triggers nor the search's function.
        if (db.serial() != installed_on_) {
            ready_ = false;
            verify_requested_ = true;
            changed_.notify_all();
        }
        return std::nullopt;
    }
    // The caller holds the database lock with no transaction open: everything recorded is committed.
    std::vector<std::int64_t> recorded;
    std::uint64_t mark;
    {
        std::lock_guard changes(changes_->mutex);
        if (changes_->recorded.size() > options_.indexed_by_a_search) return std::nullopt;  // being caught up
        for (const auto& [id, seen] : changes_->recorded) recorded.push_back(id);
        mark = changes_->marks;
    }
    if (!recorded.empty()) {
        auto statement = db.prepare("SELECT title, content FROM notes WHERE id = ?1");
        if (!statement) return std::nullopt;
        for (std::int64_t id : recorded) {
            Pending note{.seen_at = mark};
            if (!statement->reset() || !statement->bind_all(id)) return std::nullopt;
            auto has_row = statement->step();
            if (!has_row) return std::nullopt;
            if (*has_row) {
                auto grams = note_grams(column_text(statement->handle(), 0), column_text(statement->handle(), 1));
                note.grams = std::move(grams.grams);
                note.opaque = grams.opaque;
            }
            pending_[id] = std::move(note);
        }
        std::lock_guard changes(changes_->mutex);
        std::erase_if(changes_->recorded, [&](const auto& entry) { return entry.second <= mark; });
    }

    auto found = lookup(wanted);
    if (!found) {
        log().warn("搜索索引读取失败，将重新校验: {}", found.error().display());
        ready_ = false;
        verify_requested_ = true;
        changed_.notify_all();
        return std::nullopt;
    }
    // What memory holds of a note stands in for what the file holds of it.
    if (!pending_.empty()) std::erase_if(*found, [&](std::int64_t id) { return pending_.contains(id); });
    const auto from_file = static_cast<std::ptrdiff_t>(found->size());
    for (const auto& [id, note] : pending_)
        if (note.opaque || holds_all_grams(note.grams, wanted)) found->push_back(id);
    for (std::int64_t id : opaque_)
        if (!pending_.contains(id)) found->push_back(id);
    std::sort(found->begin() + from_file, found->end());
    std::inplace_merge(found->begin(), found->begin() + from_file, found->end());
    return CandidateNotes(std::move(*found));
}

// The notes of the file that hold every gram, block by block, in rising order.
Result<std::vector<std::int64_t>> NoteSearchIndex::lookup(const std::vector<Gram>& grams) {
    std::vector<std::int64_t> found;
    auto statement = TRY(reader_.prepare("SELECT notes FROM grams WHERE block = ?1 AND gram = ?2"));
    for (std::int64_t block : blocks_) {
        BlockBits bits{};
        bool first = true, any = true;
        for (Gram gram : grams) {
            TRY(statement.reset());
            TRY(statement.bind_all(block, static_cast<std::int64_t>(gram)));
            if (!TRY(statement.step())) {
                any = false;
                break;
            }
            const auto held = decode_offsets(sqlite3_column_blob(statement.handle(), 0),
                                             static_cast<std::size_t>(sqlite3_column_bytes(statement.handle(), 0)));
            if (first) bits = held;
            else
                for (std::size_t word = 0; word < kBlockWords; ++word) bits[word] &= held[word];
            first = false;
            any = std::any_of(bits.begin(), bits.end(), [](std::uint64_t word) { return word != 0; });
            if (!any) break;
        }
        TRY(statement.reset());
        if (!any) continue;
        for (std::size_t word = 0; word < kBlockWords; ++word)
            for (std::uint64_t set = bits[word]; set; set &= set - 1)
                found.push_back(first_id_of(block) + static_cast<std::int64_t>(word * 64) + std::countr_zero(set));
    }
    return found;
}

}  // namespace cairnote::database
