// The Markdown import command against a bare loop that does the least the same result needs:
// 10,000 Markdown files like real notes (about 5 KB of mixed Chinese and English prose with
// headings, lists and links, from a fixed seed), imported into a fresh library and into a library
// that already holds 50,000 such notes; and how the import grows with its size: 10,000 and then
// 100,000 such files (the first 10,000 are the same files) into a fresh library.
//
//   import_bench [--benchmark_filter=...]   (build with CMAKE_BUILD_TYPE=Release)
//
// BM_ImportSelectedFiles runs the import as the command does: a progress payload per file, the
// title rule, the notes written in batches, the final payload. BM_BareLoop reads the same files
// and inserts them a hundred to a statement in one transaction, on a connection opened and
// migrated the same way. Both report files per second; the ratio of their times is the import's
// overhead. Each iteration starts from an empty database (set-up time is not measured).
//
// The first argument is the connection's page cache in MiB: 0 keeps the application's own (32 MiB), the
// way the application opens "app.db"; a larger cache shows how much of the time is the full-text
// index's merges re-reading pages that no longer fit. The second is the number of notes the library
// holds before the import (a copy of one library built once per run).
//
// BM_ImportScaling imports `files` files with the application's own settings; the time of 100,000
// over the time of 10,000 is how much faster than the library the cost grows (10 when it grows
// with the library alone). Its 100,000 files take about 500 MB under the temporary folder.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

#include "core/files.hpp"
#include "realistic_notes.hpp"
#include "core/sqlite.hpp"
#include "database/open.hpp"
#include "model/records.hpp"
#include "services/app_setup.hpp"
#include "services/markdown_import.hpp"

namespace {

using namespace cairnote;
namespace fs = std::filesystem;

constexpr int kFiles = 10'000;
constexpr int kExistingNotes = 50'000;
constexpr int kLargeImport = 100'000;

fs::path make_temp_dir(const char* prefix) {
    std::string pattern = (fs::temp_directory_path() / fmt::format("{}-XXXXXX", prefix)).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// The generated files, written once for the whole run (only as many as the cases ask for) and
// removed at exit. One generator writes them all, so a smaller set is the start of a larger one.
struct SourceFiles {
    fs::path dir = make_temp_dir("cairnote-bench-md");
    bench::RealisticNotes generator{11};
    std::vector<std::string> paths;

    std::span<const std::string> first(std::size_t count) {
        paths.reserve(count);
        while (paths.size() < count) {
            auto path = dir / fmt::format("note-{:06}.md", paths.size());
            if (!core::write_file_bytes(path, generator.note(static_cast<int>(paths.size()))))
                throw std::runtime_error("write failed");
            paths.push_back(path.string());
        }
        return std::span<const std::string>(paths).first(count);
    }
    ~SourceFiles() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

std::span<const std::string> source_files(std::size_t count = kFiles) {
    static SourceFiles files;
    return files.first(count);
}

// A fresh data folder per iteration, removed when the iteration is done.
// Applies the page cache of the benchmark's argument to a connection.
void set_cache(core::Db& db, std::int64_t mib) {
    if (mib > 0 && !db.execute_batch(fmt::format("PRAGMA cache_size = -{}", mib * 1024)))
        throw std::runtime_error("cache_size failed");
}

// A library of 50,000 notes like the imported ones (other text, same kind), built once per run and
// closed; each iteration that wants it starts from a copy of its database file.
struct ExistingLibrary {
    fs::path dir = make_temp_dir("cairnote-bench-existing");

    ExistingLibrary() {
        std::vector<std::string> args{"cairnote"};
        auto state = services::prepare_app_state(dir, args);
        if (!state) throw std::runtime_error(state.error().display());
        auto db = (*state)->lock_db();
        if (!db) throw std::runtime_error(db.error().display());
        if (!(*db)->execute_batch("PRAGMA cache_size = -262144")) throw std::runtime_error("cache_size failed");
        auto transaction = core::Transaction::begin(**db);
        auto insert = (*db)->prepare("INSERT INTO notes (title, content, folder_id) VALUES (?1, ?2, ?3)");
        if (!transaction || !insert) throw std::runtime_error("cannot start the inserts");
        bench::RealisticNotes generator(97);
        for (int i = 0; i < kExistingNotes; ++i) {
            auto text = generator.note(i);
            auto title = text.substr(2, text.find('\n') - 2);
            if (!insert->bind_all(title, text, nullptr) || !insert->step() || !insert->reset())
                throw std::runtime_error("insert failed");
        }
        *insert = core::Statement();
        if (!transaction->commit() || !(*db)->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"))
            throw std::runtime_error("commit failed");
    }
    ~ExistingLibrary() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

const ExistingLibrary& existing_library() {
    static const ExistingLibrary library;
    return library;
}

// A fresh data folder per iteration, holding a copy of the existing library when asked for one;
// removed when the iteration is done.
struct Scratch {
    fs::path dir = make_temp_dir("cairnote-bench-db");
    explicit Scratch(std::int64_t existing_notes) {
        if (existing_notes == 0) return;
        if (existing_notes != kExistingNotes) throw std::runtime_error("no library of that size");
        fs::copy_file(existing_library().dir / "app.db", dir / "app.db");
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

void BM_ImportSelectedFiles(benchmark::State& bench) {
    const auto files = source_files();
    std::size_t payload_bytes = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        {
            Scratch scratch(bench.range(1));
            std::vector<std::string> args{"cairnote"};
            auto state = services::prepare_app_state(scratch.dir, args);
            if (!state) throw std::runtime_error(state.error().display());
            set_cache(*(*state)->lock_db().value(), bench.range(0));
            bench.ResumeTiming();

            // The payloads are built as the command builds them; where they go is the window's affair.
            services::ImportEvents events{
                .progress = [&](const model::ImportProgress& p) { payload_bytes += model::to_json(p).dump().size(); },
                .done = [&](const model::ImportResult& r) { payload_bytes += model::to_json(r).dump().size(); },
            };
            auto result = services::import_selected_files(**state, files, std::nullopt, events);
            if (result.imported != kFiles) throw std::runtime_error("import lost files");

            bench.PauseTiming();
        }
        bench.ResumeTiming();
    }
    benchmark::DoNotOptimize(payload_bytes);
    bench.SetItemsProcessed(bench.iterations() * kFiles);
}

// The bare loop writes its notes as the import does, a hundred to a statement: the full-text index
// writes out what it holds at the end of each statement, which in a large library costs more than
// the rest of an insert.
constexpr std::size_t kRowsPerStatement = 100;
static_assert(kFiles % kRowsPerStatement == 0);

std::string insert_rows_sql(std::size_t rows) {
    std::string sql = "INSERT INTO notes (title, content, folder_id) VALUES ";
    for (std::size_t row = 0; row < rows; ++row) sql += fmt::format("{}(?, ?, ?)", row > 0 ? ", " : "");
    return sql;
}

void BM_BareLoop(benchmark::State& bench) {
    const auto files = source_files();
    for (auto _ : bench) {
        bench.PauseTiming();
        {
            Scratch scratch(bench.range(1));
            auto db = database::open_app_database(scratch.dir / "app.db");
            if (!db) throw std::runtime_error(db.error().display());
            set_cache(*db, bench.range(0));
            bench.ResumeTiming();

            auto transaction = core::Transaction::begin(*db);
            auto insert = db->prepare(insert_rows_sql(kRowsPerStatement));
            if (!transaction || !insert) throw std::runtime_error("cannot start the inserts");
            int position = 0;
            std::vector<std::string> texts;
            for (const auto& path : files) {
                auto text = core::read_file_bytes(path);
                if (!text) throw std::runtime_error(text.error().display());
                texts.push_back(std::move(*text));
                if (!insert->bind(++position, std::string_view(path)) || !insert->bind(++position, texts.back()) ||
                    !insert->bind(++position, nullptr))
                    throw std::runtime_error("bind failed");
                if (texts.size() < kRowsPerStatement) continue;
                if (!insert->step() || !insert->reset()) throw std::runtime_error("insert failed");
                position = 0;
                texts.clear();
            }
            if (!texts.empty()) throw std::runtime_error("the files do not fill whole statements");
            insert = core::Statement();
            if (!transaction->commit()) throw std::runtime_error("commit failed");

            bench.PauseTiming();
        }
        bench.ResumeTiming();
    }
    bench.SetItemsProcessed(bench.iterations() * kFiles);
}

// Each import beside its bare loop: {page cache MiB, notes already in the library}.
#define CAIRNOTE_IMPORT_CASES(name)                                                                               \
    BENCHMARK(name)                                                                                               \
        ->ArgNames({"cache_mib", "existing"})                                                                     \
        ->Args({0, 0})                                                                                            \
        ->Args({64, 0})                                                                                           \
        ->Args({0, kExistingNotes})                                                                               \
        ->Unit(benchmark::kMillisecond)                                                                           \
        ->UseRealTime()                                                                                           \
        ->Iterations(3)
CAIRNOTE_IMPORT_CASES(BM_ImportSelectedFiles);
CAIRNOTE_IMPORT_CASES(BM_BareLoop);

void BM_ImportScaling(benchmark::State& bench) {
    const auto files = source_files(static_cast<std::size_t>(bench.range(0)));
    for (auto _ : bench) {
        bench.PauseTiming();
        {
            Scratch scratch(0);
            std::vector<std::string> args{"cairnote"};
            auto state = services::prepare_app_state(scratch.dir, args);
            if (!state) throw std::runtime_error(state.error().display());
            bench.ResumeTiming();

            auto result = services::import_selected_files(**state, files, std::nullopt, {});
            if (result.imported != files.size()) throw std::runtime_error("import lost files");

            bench.PauseTiming();
        }
        bench.ResumeTiming();
    }
    bench.SetItemsProcessed(bench.iterations() * bench.range(0));
}
BENCHMARK(BM_ImportScaling)
    ->ArgName("files")
    ->Arg(kFiles)
    ->Arg(kLargeImport)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
