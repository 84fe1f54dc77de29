#pragma once
// The shared state of the running application: built once at start-up, reached by every command
// and background task, alive until the process ends.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/guarded.hpp"
#include "core/signals.hpp"
#include "core/sqlite.hpp"
#include "core/substring_index.hpp"

namespace cairnote {

using DbGuard = core::GuardedRef<core::Db>;

struct AppState {
    AppState(std::filesystem::path data_dir_, core::Db db_)
        : data_dir(std::move(data_dir_)), sync_reload(std::make_shared<core::Notify>()), db(std::move(db_)) {}

    std::filesystem::path data_dir;
    std::shared_ptr<core::Notify> sync_reload;
    core::Guarded<core::Db> db;
    // Stop flags of the running AI answers by conversation id; the writing assistant uses the
    // fixed key -1. Dropping an entry closes its channel.
    core::Guarded<std::map<std::int64_t, std::shared_ptr<core::CancelChannel::Sender>>> ai_cancel_tokens;
    // The Markdown path of the first launch, until the interface takes it.
    core::Guarded<std::optional<std::string>> pending_open_md;
    // Sync runs build or apply a package one at a time (file export and import, WebDAV push and
    // pull, the timer's and the tray's pushes); one that waits longer than this is refused.
    core::RunGate sync_turn{std::chrono::seconds(30)};
    // Chat questions reading notes through a connection of their own at this moment; a sync import
    // that waits for them to finish says so.
    core::UseCount note_readers;
    // The substring index the search asks before it reads notes; absent when its file could not
    // be opened. Declared after `db`, so it stops before the connection closes.
    std::shared_ptr<core::SubstringIndex> search_index;

    // The one way to the database connection; a poisoned lock answers the poison text.
    Result<DbGuard> lock_db() { return db.lock(); }
};

inline Result<DbGuard> lock_db(AppState& state) { return state.lock_db(); }

}  // namespace cairnote
