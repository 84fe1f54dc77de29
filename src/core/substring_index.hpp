#pragma once
// What the search asks before it reads notes: which notes can hold the words at all. The shared
// state holds the one index that answers it (the substring index beside "app.db", made by the
// database code at start), so that core names the questions and depends on none of the answers.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/sqlite.hpp"

namespace cairnote::core {

// The notes a search must read: a set of note ids, any 64-bit id. It takes room for the notes in
// it, whatever their ids.
class CandidateNotes {
public:
    CandidateNotes() = default;
    // In any order, repeats allowed.
    explicit CandidateNotes(std::vector<std::int64_t> ids) : ids_(std::move(ids)) {
        if (!std::is_sorted(ids_.begin(), ids_.end())) std::sort(ids_.begin(), ids_.end());
        ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
    }

    bool contains(std::int64_t id) const { return std::binary_search(ids_.begin(), ids_.end(), id); }
    std::size_t size() const { return ids_.size(); }
    bool empty() const { return ids_.empty(); }
    // Rising.
    const std::vector<std::int64_t>& ids() const { return ids_; }

private:
    std::vector<std::int64_t> ids_;
};

class SubstringIndex {
public:
    virtual ~SubstringIndex() = default;

    // Under the caller's hold of the database lock, with `db` the shared connection: the notes
    // that can hold every word as a LIKE substring (live and trashed alike), or none when the index
    // cannot answer now and every note must be read.
    virtual std::optional<CandidateNotes> candidates(Db& db, const std::vector<std::string>& words) = 0;

    // The library was replaced as a whole, or its connection opened again: nothing the index knew
    // holds until it has read the notes again. The caller must not hold the database lock.
    virtual void library_replaced() = 0;

    // Waits until the index answers with nothing left to catch up on (tests and benchmarks).
    virtual bool wait_until_current(std::chrono::milliseconds timeout) = 0;
};

}  // namespace cairnote::core
