// search_notes for Chinese words over a large library of realistic notes, without and with the
// substring index, side by side in one run.
//
//   search_bench [--benchmark_filter=...]   (build with CMAKE_BUILD_TYPE=Release)
//   CAIRNOTE_BENCH_NOTES=N sets the size of the library (100,000 by default).
//
// The library: notes of bench/realistic_notes.hpp (about 5 KB of mixed Chinese and English each)
// written straight into the notes table. Chinese runs carry no blanks, so the full-text index
// finds neither word and the substring road answers. One word sits in 10 notes, one in none.
//
// Pairs to compare: BM_<Case>/scan (the substring index set aside: every live note is read, as
// before the index) against BM_<Case>/index (the command as it runs now). Both are the whole
// command, JSON in and reply envelope out; the run checks first that both give the same reply.
// The time the index took to be built for the generated library is printed before the run.
//
// BM_SearchFewNotesSpreadIds: a second library of CAIRNOTE_BENCH_SPREAD_NOTES notes (10,000 by
// default) whose ids are spread evenly over the whole 64-bit range, negative and huge ones, as a
// crafted package can give them: each note sits in a block of its own. The index must be built
// and answer in time that follows the number of notes, not the ids; the time it took to catch up
// is printed too.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <sqlite3.h>

#include "realistic_notes.hpp"
#include "sqlite_settings.hpp"

#include "commands/areas.hpp"
#include "commands/dispatcher.hpp"
#include "core/json_read.hpp"
#include "core/logging.hpp"
#include "database/search_index.hpp"
#include "services/app_setup.hpp"

namespace {

using namespace cairnote;

int count_from(const char* variable, int fallback) {
    const char* text = std::getenv(variable);
    return text ? std::max(1, std::atoi(text)) : fallback;
}

// Note ids: 1, 2, 3... as the database hands them out, or spread over every 64-bit value.
enum class Ids { Dense, Spread };

constexpr std::string_view kRareWord = "罕见的词语";   // in 10 notes
constexpr std::string_view kMissingWord = "无此内容";  // in none
constexpr int kRareNotes = 10;

void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(fmt::format("{}: {}", what, sqlite3_errmsg(db)));
}

class Library {
public:
    std::filesystem::path dir;
    std::shared_ptr<AppState> state;
    sqlite3* db = nullptr;  // the connection the commands use
    std::unique_ptr<commands::Dispatcher> dispatcher;
    double index_seconds = 0;

    Library(int notes, Ids ids) {
        std::string pattern = (std::filesystem::temp_directory_path() / "cairnote-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        std::vector<std::string> args{"cairnote"};
        auto prepared = services::prepare_app_state(dir, args);
        if (!prepared) throw std::runtime_error(prepared.error().display());
        state = *prepared;
        if (!state->search_index) throw std::runtime_error("the substring index did not open");
        {
            auto guard = state->lock_db();
            if (!guard) throw std::runtime_error(guard.error().display());
            db = (*guard)->handle();
            fill(notes, ids);
        }
        // The index catches up in the background once the writes have paused.
        const auto started = std::chrono::steady_clock::now();
        if (!state->search_index->wait_until_current(std::chrono::hours(1)))
            throw std::runtime_error("the substring index did not catch up");
        index_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        dispatcher = std::make_unique<commands::Dispatcher>(commands::default_registry(),
                                                            commands::CommandContext{state, nullptr, dir});
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    ~Library() {
        dispatcher.reset();
        state.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    void exec(const std::string& sql) { check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db, sql.c_str()); }

    std::string call(std::string_view name, const std::string& args_text) {
        auto args = core::Json::parse(args_text);
        std::string out;
        dispatcher->invoke(name, &args, [&](commands::Reply reply) {
            if (!reply) throw std::runtime_error(reply.error());
            out = commands::envelope(reply);
        });
        return out;
    }

    // The command with the substring index set aside: what the search did before it.
    std::string call_scanning(std::string_view name, const std::string& args_text) {
        auto index = std::exchange(state->search_index, nullptr);
        auto out = call(name, args_text);
        state->search_index = std::move(index);
        return out;
    }

private:
    void fill(int notes, Ids ids) {
        const std::string usual_cache = fmt::format("PRAGMA cache_size = {}", bench::cache_size_of(db));
        exec("PRAGMA cache_size = -524288");
        exec("BEGIN");
        sqlite3_stmt* insert = nullptr;
        check(sqlite3_prepare_v2(db, "INSERT INTO notes (title, content, created_at, updated_at, id) VALUES (?1, ?2, ?3, ?3, ?4)",
                                 -1, &insert, nullptr),
              db, "prepare insert");
        const std::uint64_t spread_step = std::numeric_limits<std::uint64_t>::max() / (static_cast<std::uint64_t>(notes) + 1);
        bench::RealisticNotes generator;
        const int rare_every = std::max(1, notes / kRareNotes);
        for (int i = 0; i < notes; ++i) {
            std::string text = generator.note(i);
            const auto title_end = text.find('\n');
            std::string title = text.substr(2, title_end - 2);
            std::string content = text.substr(title_end + 1);
            // Inside a Chinese run, where the full-text index cannot see it.
            if (i % rare_every == rare_every / 2) content += fmt::format("我们发现了{}需要注意。\n", kRareWord);
            const auto stamp = fmt::format("2024-{:02}-{:02} {:02}:{:02}:00", 1 + i % 12, 1 + i % 28, i % 24, i % 60);
            sqlite3_bind_text(insert, 1, title.data(), static_cast<int>(title.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, content.data(), static_cast<int>(content.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 3, stamp.data(), static_cast<int>(stamp.size()), SQLITE_TRANSIENT);
            if (ids == Ids::Spread) {
                // From near the lowest id to near the highest, the same distance apart.
                const std::uint64_t offset = spread_step * static_cast<std::uint64_t>(i + 1);
                sqlite3_bind_int64(insert, 4, static_cast<sqlite3_int64>(offset + static_cast<std::uint64_t>(
                                                                                      std::numeric_limits<std::int64_t>::min())));
            } else {
                sqlite3_bind_null(insert, 4);
            }
            check(sqlite3_step(insert), db, "insert");
            sqlite3_reset(insert);
            if (i % 10'000 == 9'999) {
                exec("COMMIT");
                exec("BEGIN");
            }
        }
        sqlite3_finalize(insert);
        exec("UPDATE notes SET is_deleted = 1 WHERE abs(id % 97) = 0");
        exec("COMMIT");
        exec("ANALYZE");
        exec("PRAGMA wal_checkpoint(TRUNCATE)");
        exec(usual_cache);
    }
};

std::unique_ptr<Library> make_library(int notes, Ids ids) {
    const auto started = std::chrono::steady_clock::now();
    auto lib = std::make_unique<Library>(notes, ids);
    std::fprintf(stderr, "library of %d notes (%s ids) ready in %.1f s; the substring index caught up in %.1f s\n",
                 notes, ids == Ids::Dense ? "dense" : "spread",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), lib->index_seconds);
    for (auto word : {kRareWord, kMissingWord}) {
        const auto args = core::Json{{"query", word}}.dump();
        if (lib->call("search_notes", args) != lib->call_scanning("search_notes", args))
            throw std::runtime_error(fmt::format("the two roads answer differently for {}", word));
    }
    return lib;
}

Library& library() {
    static const auto instance = make_library(count_from("CAIRNOTE_BENCH_NOTES", 100'000), Ids::Dense);
    return *instance;
}

Library& spread_library() {
    static const auto instance = make_library(count_from("CAIRNOTE_BENCH_SPREAD_NOTES", 10'000), Ids::Spread);
    return *instance;
}

void BM_SearchFewNotes_scan(benchmark::State& s) {
    auto& lib = library();
    const auto args = core::Json{{"query", kRareWord}}.dump();
    for (auto _ : s) benchmark::DoNotOptimize(lib.call_scanning("search_notes", args));
}

void BM_SearchFewNotes_index(benchmark::State& s) {
    auto& lib = library();
    const auto args = core::Json{{"query", kRareWord}}.dump();
    for (auto _ : s) benchmark::DoNotOptimize(lib.call("search_notes", args));
}

void BM_SearchNoNote_scan(benchmark::State& s) {
    auto& lib = library();
    const auto args = core::Json{{"query", kMissingWord}}.dump();
    for (auto _ : s) benchmark::DoNotOptimize(lib.call_scanning("search_notes", args));
}

void BM_SearchNoNote_index(benchmark::State& s) {
    auto& lib = library();
    const auto args = core::Json{{"query", kMissingWord}}.dump();
    for (auto _ : s) benchmark::DoNotOptimize(lib.call("search_notes", args));
}

void BM_SearchFewNotesSpreadIds_scan(benchmark::State& s) {
    auto& lib = spread_library();
    const auto args = core::Json{{"query", kRareWord}}.dump();
    for (auto _ : s) benchmark::DoNotOptimize(lib.call_scanning("search_notes", args));
}

void BM_SearchFewNotesSpreadIds_index(benchmark::State& s) {
    auto& lib = spread_library();
    const auto args = core::Json{{"query", kRareWord}}.dump();
    for (auto _ : s) benchmark::DoNotOptimize(lib.call("search_notes", args));
}

BENCHMARK(BM_SearchFewNotes_scan)->Name("BM_SearchFewNotes/scan")->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_SearchFewNotes_index)->Name("BM_SearchFewNotes/index")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchNoNote_scan)->Name("BM_SearchNoNote/scan")->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_SearchNoNote_index)->Name("BM_SearchNoNote/index")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchFewNotesSpreadIds_scan)->Name("BM_SearchFewNotesSpreadIds/scan")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchFewNotesSpreadIds_index)->Name("BM_SearchFewNotesSpreadIds/index")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
