#pragma once
// The substring index of the notes: for every character and every pair of neighbouring characters
// of a note's title and content, which notes hold it. The substring road of the search (the
// database's LIKE over every live note, the only road for Chinese words inside longer runs)
// asks it which notes can match at all and reads only those; it answers exactly what the full scan
// answers, because a note whose text holds a word holds every character pair of it.
//
// The index lives in "search-index.db" beside "app.db", in its own SQLite file with its own
// connections: nothing of it reaches the library's schema, its version or the sync package. Notes
// are kept in blocks of 8,192 ids; per block and per gram one row holds the notes as a list or a
// bitmap, and per note a digest of the text that was indexed.
//
// Keeping it in step, and never answering from a stale state:
// - Temporary triggers on the shared connection (they live in that connection only, never in
//   "app.db") record the id of every note inserted, deleted, or updated in its id, title or content.
// - A search that finds a few recorded notes indexes them on the spot (it holds the database lock,
//   so everything recorded is committed). With more of them (an import) it declines and the scan
//   answers, while a background thread catches up once the writes have paused.
// - At start the background thread reads every note once through a connection of its own and
//   compares it with the stored digests; a block that differs is indexed again. Until that pass is
//   done the index declines. This covers a missing or damaged file, a crash between a note's commit
//   and the index's, and changes made to "app.db" by anything else.
// - When the library is replaced as a whole (a sync import), the triggers are installed again on
//   the connection and every block is verified again.
// The background thread never holds the database lock for longer than it
// takes to note where the recorded changes stand.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/guarded.hpp"
#include "core/sqlite.hpp"

namespace cairnote::database {

inline constexpr std::string_view kSearchIndexFileName = "search-index.db";
inline constexpr std::string_view kSearchIndexLogTarget = "cairnote_lib::database::search_index";
// The SQL function a search statement filters with, cairnote_search_candidate(?N, n.id): its first
// argument is a CandidateNotes bound as a pointer of the type below. The index installs it on the
// shared connection.
inline constexpr std::string_view kCandidateFunction = "cairnote_search_candidate";
inline constexpr const char* kCandidatePointerType = "cairnote_candidate_notes";

// A character (its code point) or a pair of neighbouring characters; ASCII capitals are taken as
// small letters, the way the database's LIKE compares them (it folds no other letters).
using Gram = std::uint64_t;

// Every gram of a text, sorted and without repeats. None when the text is not valid UTF-8: LIKE
// reads such bytes by rules of its own, so such a note is offered to every search instead.
std::optional<std::vector<Gram>> text_grams(std::string_view text);

// What a text must hold to match the LIKE pattern "%" + word + "%": the grams of every run of
// characters between the wildcards "%" and "_" (a run of one character gives that character).
// Empty when the word restricts nothing (wildcards only); none when the index cannot stand in for
// LIKE on this word (not valid UTF-8, or a NUL).
std::optional<std::vector<Gram>> like_word_grams(std::string_view word);

// The notes a search must read: a set of note ids.
class CandidateNotes {
public:
    void add(std::int64_t id);
    void remove(std::int64_t id);
    bool contains(std::int64_t id) const;
    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    std::vector<std::int64_t> ids() const;

private:
    std::vector<std::uint64_t> bits_;  // bit i is note id i; ids are never negative
    std::size_t count_ = 0;
};

class NoteSearchIndex {
public:
    struct Options {
        // How long the notes must stay unchanged before the background thread indexes what was
        // recorded, so that an import is indexed once it is done rather than while it runs.
        std::chrono::milliseconds quiet_before_catch_up{300};
        // The most recorded notes a search indexes on the spot.
        std::size_t indexed_by_a_search = 200;
    };

    // Opens (or creates) the index file and starts keeping it for the library behind `library`,
    // whose file is `library_path`. Fails only when the index file cannot be opened at all; the
    // search then scans as it always did.
    static Result<std::shared_ptr<NoteSearchIndex>> open(const std::filesystem::path& index_path,
                                                         const std::filesystem::path& library_path,
                                                         core::Guarded<core::Db>& library, Options options);
    static Result<std::shared_ptr<NoteSearchIndex>> open(const std::filesystem::path& index_path,
                                                         const std::filesystem::path& library_path,
                                                         core::Guarded<core::Db>& library) {
        return open(index_path, library_path, library, Options{});
    }

    NoteSearchIndex(const NoteSearchIndex&) = delete;
    NoteSearchIndex& operator=(const NoteSearchIndex&) = delete;
    ~NoteSearchIndex();

    // Under the caller's hold of the database lock, with `db` the shared connection: the notes
    // that can hold every word (live and trashed alike), or none when the index cannot answer now.
    std::optional<CandidateNotes> candidates(core::Db& db, const std::vector<std::string>& words);

    // The library was replaced as a whole: install the triggers again and verify every block
    // before answering again. The caller must not hold the database lock.
    void library_replaced();

    // Waits until the index answers with nothing left to catch up on (tests and benchmarks).
    bool wait_until_current(std::chrono::milliseconds timeout);

    // The parts shared with the triggers' function, which may outlive the index.
    struct ChangeLog;

private:
    struct Pending {
        std::vector<Gram> grams;  // of title and content together
        bool opaque = false;      // not valid UTF-8: offered to every search
        std::uint64_t seen_at = 0;
    };
    struct BlockNotes;

    NoteSearchIndex(core::Db writer, core::Db reader, std::filesystem::path library_path,
                    core::Guarded<core::Db>& library, Options options);

    Unit install_triggers(core::Db& db);
    std::optional<std::uint64_t> settled_mark();
    void run();
    bool verify_all();
    Result<BlockNotes> read_block(std::int64_t block, bool with_grams);
    Result<bool> refresh_block(std::int64_t block, bool check_first);
    Unit catch_up();
    Result<CandidateNotes> lookup(const std::vector<Gram>& grams);
    bool stopping() const { return stop_.load(); }

    core::Db writer_;  // the background thread's connection to the index file
    core::Db reader_;  // the searches' connection to it, under mutex_
    std::optional<core::Db> source_;  // the background thread's own connection to the library
    std::filesystem::path library_path_;
    core::Guarded<core::Db>& library_;
    Options options_;
    std::shared_ptr<ChangeLog> changes_;

    std::mutex mutex_;  // everything below; taken after the database lock, never before it
    std::condition_variable changed_;
    bool ready_ = false;
    bool verify_requested_ = true;
    std::int64_t last_block_ = -1;  // the highest block the file may hold rows for
    std::set<std::int64_t> opaque_;  // notes of the file that every search reads
    std::unordered_map<std::int64_t, Pending> pending_;  // indexed in memory, newer than the file
    sqlite3* installed_on_ = nullptr;  // the connection that carries the triggers

    std::atomic<bool> stop_{false};
    std::thread worker_;
};

}  // namespace cairnote::database
