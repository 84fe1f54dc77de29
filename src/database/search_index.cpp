#include "database/search_index.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <tuple>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "core/paths.hpp"
#include "core/unicode.hpp"

namespace cairnote::database {

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kCharBits = 21;  // every code point fits
constexpr int kBlockBits = 13;
constexpr std::int64_t kBlockNotes = std::int64_t{1} << kBlockBits;
constexpr std::size_t kBlockWords = kBlockNotes / 64;
constexpr std::size_t kBitmapBytes = kBlockNotes / 8;
// A block's notes of one gram are a list of 2-byte offsets, or from this many on a bitmap: a list
// is never as long as a bitmap, so the length of a row tells which it is.
constexpr std::size_t kListLimit = kBitmapBytes / 2;
// Recorded notes of one block from which the background thread indexes the whole block again
// instead of keeping them in memory, and the most notes it keeps in memory at all.
constexpr std::size_t kRefreshWholeBlockFrom = 64;
constexpr std::size_t kMostPending = 512;
constexpr int kFormat = 1;
constexpr auto kIdleWait = std::chrono::milliseconds(100);
constexpr auto kRetryWait = std::chrono::seconds(1);

spdlog::logger& log() { return core::logger(kSearchIndexLogTarget); }

Gram pair_of(char32_t first, char32_t second) { return ((Gram{first} + 1) << kCharBits) | second; }
char32_t folded(char32_t c) { return c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c; }

std::u32string folded_chars(std::string_view text) {
    std::u32string chars = core::to_u32(text);
    for (auto& c : chars) c = folded(c);
    return chars;
}

void sort_unique(std::vector<Gram>& grams) {
    std::sort(grams.begin(), grams.end());
    grams.erase(std::unique(grams.begin(), grams.end()), grams.end());
}

bool holds_all(const std::vector<Gram>& sorted, const std::vector<Gram>& wanted) {
    return std::includes(sorted.begin(), sorted.end(), wanted.begin(), wanted.end());
}

// The digest of an indexed text: its storage class and its bytes, eight at a time. It only has to
// tell a changed note from an unchanged one.
class Digest {
public:
    void add(int storage_class, std::string_view bytes) {
        mix(static_cast<std::uint64_t>(storage_class) << 56 | bytes.size());
        std::size_t i = 0;
        for (; i + 8 <= bytes.size(); i += 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            mix(word);
        }
        std::uint64_t tail = 0;
        std::memcpy(&tail, bytes.data() + i, bytes.size() - i);
        mix(tail);
    }
    std::int64_t value() const { return static_cast<std::int64_t>(state_ ^ (state_ >> 31)); }

private:
    void mix(std::uint64_t word) {
        state_ = (state_ ^ word) * 0x9FB21C651E98DF25ULL;
        state_ ^= state_ >> 29;
    }
    std::uint64_t state_ = 0x2545F4914F6CDD1DULL;
};

// A title or content column as LIKE sees it: text and numbers as their text; NULL and BLOB values
// never match (the database is built so that LIKE does not match blobs), so they add nothing.
struct ColumnText {
    int storage_class;
    std::string_view text;
};

ColumnText column_text(sqlite3_stmt* statement, int column) {
    const int type = sqlite3_column_type(statement, column);
    if (type == SQLITE_NULL || type == SQLITE_BLOB) return {type, {}};
    const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return {type, std::string_view(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))};
}

// The grams of one note (title and content each on its own: no pair spans the two).
struct NoteGrams {
    std::vector<Gram> grams;
    bool opaque = false;
};

NoteGrams note_grams(ColumnText title, ColumnText content) {
    NoteGrams note;
    for (const auto& column : {title, content}) {
        auto grams = text_grams(column.text);
        if (!grams) {
            note.opaque = true;
            continue;
        }
        note.grams.insert(note.grams.end(), grams->begin(), grams->end());
    }
    sort_unique(note.grams);
    return note;
}

// The notes of one block per gram, while a block is built: offsets arrive note after note in
// rising order, each gram keeps a list. ASCII pairs and characters of the first plane go through
// tables, the rest through a map; most of a note's grams are found without hashing.
class BlockGrams {
public:
    BlockGrams() : plane_(0x10000, -1), ascii_pairs_(128 * 128, -1) {}

    void add_text(std::string_view text, std::uint16_t offset) {
        const std::u32string chars = folded_chars(text);
        for (std::size_t i = 0; i < chars.size(); ++i) {
            const char32_t c = chars[i];
            add(c < 0x10000 ? plane_[c] : other(Gram{c}), Gram{c}, offset);
            if (i + 1 == chars.size()) break;
            const char32_t next = chars[i + 1];
            if (c < 128 && next < 128) add(ascii_pairs_[c * 128 + next], pair_of(c, next), offset);
            else add(other(pair_of(c, next)), pair_of(c, next), offset);
        }
    }

    // (gram, offsets) in rising gram order.
    std::vector<std::pair<Gram, std::vector<std::uint16_t>>> take_sorted() {
        std::sort(lists_.begin(), lists_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        return std::move(lists_);
    }

private:
    // The slot of a gram the tables do not hold; a new one has no list yet.
    std::int32_t& other(Gram gram) { return others_.try_emplace(gram, -1).first->second; }

    void add(std::int32_t& slot, Gram gram, std::uint16_t offset) {
        if (slot < 0) {
            slot = static_cast<std::int32_t>(lists_.size());
            lists_.push_back({gram, {}});
        }
        auto& offsets = lists_[static_cast<std::size_t>(slot)].second;
        if (offsets.empty() || offsets.back() != offset) offsets.push_back(offset);
    }

    std::vector<std::int32_t> plane_;
    std::vector<std::int32_t> ascii_pairs_;
    std::unordered_map<Gram, std::int32_t> others_{};
    std::vector<std::pair<Gram, std::vector<std::uint16_t>>> lists_;
};

std::string encode_offsets(const std::vector<std::uint16_t>& offsets) {
    if (offsets.size() >= kListLimit) {
        std::string bitmap(kBitmapBytes, '\0');
        for (auto offset : offsets) bitmap[offset / 8] = static_cast<char>(bitmap[offset / 8] | (1 << (offset % 8)));
        return bitmap;
    }
    std::string list;
    list.reserve(offsets.size() * 2);
    for (auto offset : offsets) {
        list.push_back(static_cast<char>(offset & 0xFF));
        list.push_back(static_cast<char>(offset >> 8));
    }
    return list;
}

using BlockBits = std::array<std::uint64_t, kBlockWords>;

BlockBits decode_offsets(const void* data, std::size_t size) {
    BlockBits bits{};
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (size == kBitmapBytes) {
        for (std::size_t word = 0; word < kBlockWords; ++word)
            for (std::size_t byte = 0; byte < 8; ++byte)
                bits[word] |= static_cast<std::uint64_t>(bytes[word * 8 + byte]) << (8 * byte);
        return bits;
    }
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const unsigned offset = bytes[i] | (static_cast<unsigned>(bytes[i + 1]) << 8);
        if (offset < kBlockNotes) bits[offset / 64] |= std::uint64_t{1} << (offset % 64);
    }
    return bits;
}

std::int64_t first_id_of(std::int64_t block) { return block << kBlockBits; }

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

// --- grams ------------------------------------------------------------------------------------------

std::optional<std::vector<Gram>> text_grams(std::string_view text) {
    if (!core::is_valid_utf8(text)) return std::nullopt;
    const std::u32string chars = folded_chars(text);
    std::vector<Gram> grams;
    grams.reserve(chars.size() * 2);
    for (std::size_t i = 0; i < chars.size(); ++i) {
        grams.push_back(chars[i]);
        if (i + 1 < chars.size()) grams.push_back(pair_of(chars[i], chars[i + 1]));
    }
    sort_unique(grams);
    return grams;
}

std::optional<std::vector<Gram>> like_word_grams(std::string_view word) {
    // LIKE reads its pattern up to the first NUL, so a word with one is not what it seems.
    if (!core::is_valid_utf8(word) || word.find('\0') != std::string_view::npos) return std::nullopt;
    std::vector<Gram> grams;
    std::u32string run;
    auto end_run = [&] {
        if (run.size() == 1) grams.push_back(run[0]);
        for (std::size_t i = 0; i + 1 < run.size(); ++i) grams.push_back(pair_of(run[i], run[i + 1]));
        run.clear();
    };
    for (char32_t c : folded_chars(word)) {
        if (c == U'%' || c == U'_') end_run();
        else run.push_back(c);
    }
    end_run();
    sort_unique(grams);
    return grams;
}

// --- candidate notes --------------------------------------------------------------------------------

void CandidateNotes::add(std::int64_t id) {
    if (id < 0) return;
    const auto word = static_cast<std::size_t>(id / 64);
    if (word >= bits_.size()) bits_.resize(word + 1, 0);
    const std::uint64_t bit = std::uint64_t{1} << (id % 64);
    if (!(bits_[word] & bit)) ++count_;
    bits_[word] |= bit;
}

void CandidateNotes::remove(std::int64_t id) {
    if (!contains(id)) return;
    bits_[static_cast<std::size_t>(id / 64)] &= ~(std::uint64_t{1} << (id % 64));
    --count_;
}

bool CandidateNotes::contains(std::int64_t id) const {
    if (id < 0) return false;
    const auto word = static_cast<std::size_t>(id / 64);
    return word < bits_.size() && (bits_[word] >> (id % 64) & 1);
}

std::vector<std::int64_t> CandidateNotes::ids() const {
    std::vector<std::int64_t> out;
    out.reserve(count_);
    for (std::size_t word = 0; word < bits_.size(); ++word)
        for (std::uint64_t bits = bits_[word]; bits; bits &= bits - 1)
            out.push_back(static_cast<std::int64_t>(word * 64 + static_cast<std::size_t>(std::countr_zero(bits))));
    return out;
}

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

    // Forgets the notes of [first, end) recorded at `mark` or before.
    void forget(std::int64_t first, std::int64_t end, std::uint64_t mark) {
        std::lock_guard lock(mutex);
        std::erase_if(recorded, [&](const auto& entry) {
            return entry.first >= first && entry.first < end && entry.second <= mark;
        });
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
    installed_on_ = db.handle();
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
        replaced = (*db)->handle() != installed_on_;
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

// Reads every note once and indexes again each block that differs from the file. False when it
// could not finish; it is tried again.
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
        const auto last = TRY(source_->query_row("SELECT COALESCE(MAX(id), -1) FROM notes", core::read_i64));
        const std::int64_t last_block = last < 0 ? -1 : last >> kBlockBits;
        std::size_t rebuilt = 0;
        for (std::int64_t block = 0; block <= last_block; ++block) {
            if (stopping()) return fail(AppError::custom("stopping"));
            if (TRY(refresh_block(block, true))) ++rebuilt;
            std::lock_guard lock(mutex_);
            if (verify_requested_) return fail(AppError::custom("the library was replaced meanwhile"));
        }
        // Rows past the last note belong to notes that are gone, or to another library.
        std::lock_guard lock(mutex_);
        auto transaction = TRY(core::Transaction::begin(writer_, "BEGIN IMMEDIATE"));
        TRY(writer_.execute("DELETE FROM grams WHERE block > ?1", last_block));
        TRY(writer_.execute("DELETE FROM notes WHERE id >= ?1", first_id_of(last_block + 1)));
        TRY(transaction.commit());
        std::erase_if(opaque_, [&](std::int64_t id) { return id >= first_id_of(last_block + 1); });
        last_block_ = std::max(last_block_, last_block);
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

// The notes of one block as the background connection reads them now, with their digests and,
// when asked for, their grams.
Result<NoteSearchIndex::BlockNotes> NoteSearchIndex::read_block(std::int64_t block, bool with_grams) {
    BlockNotes notes;
    BlockGrams grams;
    auto statement =
        TRY(source_->prepare("SELECT id, title, content FROM notes WHERE id >= ?1 AND id < ?2 ORDER BY id"));
    TRY(statement.bind_all(first_id_of(block), first_id_of(block + 1)));
    while (TRY(statement.step())) {
        const std::int64_t id = sqlite3_column_int64(statement.handle(), 0);
        const auto title = column_text(statement.handle(), 1);
        const auto content = column_text(statement.handle(), 2);
        Digest digest;
        digest.add(title.storage_class, title.text);
        digest.add(content.storage_class, content.text);
        notes.digests.emplace(id, digest.value());
        if (!core::is_valid_utf8(title.text) || !core::is_valid_utf8(content.text)) {
            notes.opaque.insert(id);
        } else if (with_grams) {
            const auto offset = static_cast<std::uint16_t>(id - first_id_of(block));
            grams.add_text(title.text, offset);
            grams.add_text(content.text, offset);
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
    const std::int64_t first = first_id_of(block), end = first_id_of(block + 1);

    auto publish = [&](const std::set<std::int64_t>& opaque) {
        // Under mutex_, together with the commit: a search sees the old block with its pending
        // notes, or the new block without them, never a mix.
        std::erase_if(opaque_, [&](std::int64_t id) { return id >= first && id < end; });
        opaque_.insert(opaque.begin(), opaque.end());
        std::erase_if(pending_, [&](const auto& entry) {
            return entry.first >= first && entry.first < end && entry.second.seen_at <= *mark;
        });
        changes_->forget(first, end, *mark);
        last_block_ = std::max(last_block_, block);
    };

    if (check_first) {
        auto current = TRY(read_block(block, false));
        auto stored = TRY(writer_.query_all(
            "SELECT id, digest, opaque FROM notes WHERE id >= ?1 AND id < ?2 ORDER BY id",
            [](const core::Row& row) -> Result<std::tuple<std::int64_t, std::int64_t, bool>> {
                return std::tuple{TRY(row.i64(0)), TRY(row.i64(1)), TRY(row.flag(2))};
            },
            first, end));
        bool same = stored.size() == current.digests.size();
        for (std::size_t i = 0; same && i < stored.size(); ++i) {
            const auto& [id, digest, opaque] = stored[i];
            auto at = current.digests.find(id);
            same = at != current.digests.end() && at->second == digest && opaque == current.opaque.contains(id);
        }
        if (same) {
            std::lock_guard lock(mutex_);
            publish(current.opaque);
            changed_.notify_all();
            return false;
        }
    }

    auto notes = TRY(read_block(block, true));
    auto transaction = TRY(core::Transaction::begin(writer_, "BEGIN IMMEDIATE"));
    TRY(writer_.execute("DELETE FROM grams WHERE block = ?1", block));
    TRY(writer_.execute("DELETE FROM notes WHERE id >= ?1 AND id < ?2", first, end));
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
    publish(notes.opaque);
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
            if (seen <= *mark) by_block[id >> kBlockBits].push_back(id);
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
            for (const auto& [id, note] : pending_) ++pending_per_block[id >> kBlockBits];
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
    sort_unique(wanted);
    if (wanted.empty()) return std::nullopt;  // every note is a candidate: the scan is as good

    std::lock_guard lock(mutex_);
    if (!ready_ || db.handle() != installed_on_ || db.in_transaction()) {
        if (db.handle() != installed_on_) {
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
    for (const auto& [id, note] : pending_) {
        found->remove(id);
        if (note.opaque || holds_all(note.grams, wanted)) found->add(id);
    }
    for (std::int64_t id : opaque_)
        if (!pending_.contains(id)) found->add(id);
    return std::move(*found);
}

// The notes of the file that hold every gram, block by block.
Result<CandidateNotes> NoteSearchIndex::lookup(const std::vector<Gram>& grams) {
    CandidateNotes found;
    auto statement = TRY(reader_.prepare("SELECT notes FROM grams WHERE block = ?1 AND gram = ?2"));
    for (std::int64_t block = 0; block <= last_block_; ++block) {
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
                found.add(first_id_of(block) + static_cast<std::int64_t>(word * 64) + std::countr_zero(set));
    }
    return found;
}

}  // namespace cairnote::database
