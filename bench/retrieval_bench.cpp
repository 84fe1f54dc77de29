// The retrieval of related notes for a chat question over 10,000 notes of about 5 KB, and a note
// save made while such a retrieval runs.
//
//   retrieval_bench [--benchmark_filter=...]   (build with CMAKE_BUILD_TYPE=Release)
//
// Two roads for the retrieval:
//   shared_lock     the scoring queries on the one shared connection, under its lock, as the chat
//                   service ran them before retrieval had a connection of its own;
//   own_connection  find_related_notes(state, question): a read-only connection of its own.
//
// BM_Retrieval/<road>: the retrieval alone. BM_SaveDuringRetrieval/<road>: the time is that of one
// note save (update_note of a note no keyword matches) started while a retrieval runs on another
// thread; on the shared_lock road the save waits for the lock. Its counters: "retrieval_s", how
// long the retrieval beside it took, and "same_results", 1 when every retrieval found exactly the
// notes, in the order, that one finds with nothing else running.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "realistic_notes.hpp"
#include "services/ai_retrieval.hpp"
#include "services/app_setup.hpp"
#include "services/notes.hpp"

namespace {

using namespace cairnote;
using Clock = std::chrono::steady_clock;

// Many keywords (the Chinese text is cut into overlapping pairs) that most notes hold some of:
// every note is read and every pattern tried on it.
constexpr std::string_view kQuestion = "帮我总结项目会议的计划和SQLite数据库性能问题";

template <typename T>
T value_of(Result<T> result) {
    if (!result) throw std::runtime_error(result.error().display());
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

class Library {
public:
    std::filesystem::path dir;
    std::shared_ptr<AppState> state;
    std::int64_t saved_note = 0;  // the note the saves write; no keyword of the question is in it
    std::vector<std::int64_t> expected;  // what the retrieval finds with nothing else running

    explicit Library(int notes) {
        std::string pattern = (std::filesystem::temp_directory_path() / "cairnote-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        std::vector<std::string> args{"cairnote"};
        state = value_of(services::prepare_app_state(dir, args));
        bench::RealisticNotes generator;
        {
            auto db = value_of(state->lock_db());
            value_of(db->execute_batch("BEGIN"));
            for (int i = 0; i < notes; ++i) {
                auto text = generator.note(i);
                auto title = text.substr(2, text.find('\n') - 2);
                value_of(db->execute("INSERT INTO notes (title, content, updated_at) VALUES (?1, ?2, ?3)", title, text,
                                     fmt::format("2024-01-01 00:00:{:02}", i % 60)));
            }
            value_of(db->execute_batch("COMMIT"));
        }
        saved_note = value_of(services::create_note(*state, {.title = "plain", .content = "plain words", .folder_id = {}})).id;
        expected = ids(find_under_lock());
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    ~Library() {
        state.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    std::vector<model::AiContextNote> find_under_lock() {
        auto db = value_of(state->lock_db());
        return value_of(services::find_related_notes(*db, kQuestion));
    }
    std::vector<model::AiContextNote> find_on_own_connection() {
        return value_of(services::find_related_notes(*state, kQuestion));
    }
    std::vector<model::AiContextNote> find(bool own_connection) {
        return own_connection ? find_on_own_connection() : find_under_lock();
    }

    void save(int round) {
        value_of(services::update_note(*state, saved_note,
                                       {.title = "plain", .content = fmt::format("plain words {}", round), .folder_id = {}}));
    }

    static std::vector<std::int64_t> ids(const std::vector<model::AiContextNote>& notes) {
        std::vector<std::int64_t> out;
        for (const auto& note : notes) out.push_back(note.id);
        return out;
    }
};

Library& library() {
    static const auto instance = std::make_unique<Library>(10'000);
    return *instance;
}

void BM_Retrieval(benchmark::State& bench) {
    bool own_connection = bench.range(0) == 1;
    auto& lib = library();
    bool same = true;
    for (auto _ : bench) {
        auto notes = lib.find(own_connection);
        same = same && Library::ids(notes) == lib.expected;
        benchmark::DoNotOptimize(notes);
    }
    bench.counters["same_results"] = same ? 1 : 0;
}

void BM_SaveDuringRetrieval(benchmark::State& bench) {
    bool own_connection = bench.range(0) == 1;
    auto& lib = library();
    bool same = true;
    double retrieval_seconds = 0;
    int round = 0;
    for (auto _ : bench) {
        std::atomic<bool> started{false};
        std::vector<std::int64_t> found;
        double took = 0;
        std::thread retrieval([&] {
            started = true;
            auto begin = Clock::now();
            found = Library::ids(lib.find(own_connection));
            took = std::chrono::duration<double>(Clock::now() - begin).count();
        });
        while (!started) std::this_thread::yield();
        // Well into the scan, which takes seconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        auto begin = Clock::now();
        lib.save(++round);
        bench.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
        retrieval.join();
        same = same && found == lib.expected;
        retrieval_seconds += took;
    }
    bench.counters["retrieval_s"] = benchmark::Counter(retrieval_seconds, benchmark::Counter::kAvgIterations);
    bench.counters["same_results"] = same ? 1 : 0;
}

BENCHMARK(BM_Retrieval)->ArgName("own_connection")->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveDuringRetrieval)
    ->ArgName("own_connection")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
