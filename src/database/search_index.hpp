#pragma once
// The substring index of the notes, kept in step with them: for every character and every pair of
// neighbouring characters of a note's title and content, which notes hold it. The substring road
// of the search (the database's LIKE over every live note, the only road for Chinese words inside
// longer runs) asks it which notes can match at all and reads only those; it answers exactly what
// the full scan answers, because a note whose text holds a word holds every character pair of it.
// What the grams and the blocks of the file are is in search_grams; this is the part that keeps
// them true.
//
// The index lives in "search-index.db" beside "app.db", in its own SQLite file with its own
// connections: nothing of it reaches the library's schema, its version or the sync package. Notes
// are kept in blocks of 8,192 consecutive ids, and only blocks that hold notes are read, written or
// searched: its work follows the number of notes, whatever ids a library (or a crafted package)
// gives them, negative ones included.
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
// - The triggers and the search's function are known to be on the shared connection by its serial
//   number. Whenever the connection was opened again (a sync import, also one that failed after it
//   reopened the library) the index declines, installs them on the new one and verifies every block
//   again; the import also says so at once, whether it succeeded or not.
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
#include "core/substring_index.hpp"
#include "database/search_grams.hpp"

namespace cairnote::database {

inline constexpr std::string_view kSearchIndexFileName = "search-index.db";
inline constexpr std::string_view kSearchIndexLogTarget = "cairnote_lib::database::search_index";
// The SQL function a search statement filters with, cairnote_search_candidate(?N, n.id): its first
// argument is a CandidateNotes bound as a pointer of the type below. The index installs it on the
// shared connection.
inline constexpr std::string_view kCandidateFunction = "cairnote_search_candidate";
inline constexpr const char* kCandidatePointerType = "cairnote_candidate_notes";

using core::CandidateNotes;

class NoteSearchIndex final : public core::SubstringIndex {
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
    ~NoteSearchIndex() override;

    std::optional<CandidateNotes> candidates(core::Db& db, const std::vector<std::string>& words) override;
    // Installs the triggers again and verifies every block before answering again.
    void library_replaced() override;
    bool wait_until_current(std::chrono::milliseconds timeout) override;

    // How many times a block was brought up to date (verified, or indexed again) since the index
    // opened (tests).
    std::uint64_t blocks_refreshed() const { return blocks_refreshed_.load(); }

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
    Result<std::optional<std::int64_t>> next_block(std::optional<std::int64_t> after);
    Result<BlockNotes> read_block(std::int64_t block, bool with_grams);
    Result<bool> refresh_block(std::int64_t block, bool check_first);
    Unit catch_up();
    Result<std::vector<std::int64_t>> lookup(const std::vector<Gram>& grams);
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
    std::set<std::int64_t> blocks_;  // the blocks of the file that hold notes
    std::set<std::int64_t> opaque_;  // notes of the file that every search reads
    std::unordered_map<std::int64_t, Pending> pending_;  // indexed in memory, newer than the file
    std::uint64_t installed_on_ = 0;  // the serial of the connection that carries the triggers

    std::atomic<std::uint64_t> blocks_refreshed_{0};
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

}  // namespace cairnote::database
