// The sync package export against Info-ZIP's `zip -6 -r` of the same folders, in the same run:
// a library of 10,000 notes (about 2 KB each) and 1 GiB of images (1,024 files of 1 MiB of
// random bytes, which do not compress, like real photographs).
//
//   sync_bench [--benchmark_filter=...]   (build with CMAKE_BUILD_TYPE=Release)
//
// BM_ExportToFile runs the file export as the command does: the history run, the database copy
// with VACUUM INTO, every file read and deflated at level 6 in memory, the package written and
// flushed to disk. BM_ZipCommand has `zip -6 -r -q` pack "app.db", "qv_assets", "pdfs", "sources"
// and "settings.json" of the same data folder into a new file. Both report bytes per second of
// input; the goal is an export within 1.3 times the time of zip. The library is generated once in
// a temporary folder outside the repository and removed at exit.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/sqlite.hpp"
#include "services/app_setup.hpp"
#include "services/sync.hpp"

namespace {

using namespace cairnote;
namespace fs = std::filesystem;

constexpr int kNotes = 10'000;
constexpr int kImages = 1'024;

// CAIRNOTE_SYNC_BENCH_IMAGES=N packs N images instead, for a quick look under a profiler.
int image_count() {
    const char* text = std::getenv("CAIRNOTE_SYNC_BENCH_IMAGES");
    int count = text ? std::atoi(text) : 0;
    return count > 0 ? count : kImages;
}
constexpr std::size_t kImageBytes = 1024 * 1024;

fs::path make_temp_dir(const char* prefix) {
    std::string pattern = (fs::temp_directory_path() / fmt::format("{}-XXXXXX", prefix)).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

std::string random_bytes(std::mt19937_64& random, std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        std::uint64_t value = random();
        std::memcpy(bytes.data() + i, &value, 8);
    }
    return bytes;
}

struct Library {
    fs::path dir = make_temp_dir("cairnote-bench-sync");
    fs::path out = make_temp_dir("cairnote-bench-sync-out");
    std::shared_ptr<AppState> state;
    std::uint64_t input_bytes = 0;
    int images = image_count();

    Library() {
        std::vector<std::string> args{"cairnote"};
        auto prepared = services::prepare_app_state(dir, args);
        if (!prepared) throw std::runtime_error(prepared.error().display());
        state = *prepared;
        {
            auto db = state->lock_db().value();
            auto transaction = core::Transaction::begin(*db).value();
            auto insert = db->prepare("INSERT INTO notes (title, content) VALUES (?1, ?2)").value();
            std::string body;
            while (body.size() < 2048) body += "同步 sync 笔记 note 计划 plan ";
            for (int i = 0; i < kNotes; ++i) {
                if (!insert.bind_all(fmt::format("笔记 {}", i), body) || !insert.step() || !insert.reset())
                    throw std::runtime_error("insert failed");
            }
            insert = core::Statement();
            if (!transaction.commit()) throw std::runtime_error("commit failed");
            if (!db->execute_batch("PRAGMA wal_checkpoint(TRUNCATE)")) throw std::runtime_error("checkpoint failed");
        }
        std::mt19937_64 random(5);
        for (int i = 0; i < images; ++i) {
            auto folder = dir / "qv_assets" / "images" / std::to_string(1 + i * kNotes / images);
            fs::create_directories(folder);
            if (!core::write_file_bytes(folder / fmt::format("{:04}.jpg", i), random_bytes(random, kImageBytes)))
                throw std::runtime_error("write failed");
        }
        if (!core::write_file_bytes(dir / "settings.json", R"({"lightTheme":"paper"})"))
            throw std::runtime_error("write failed");
        input_bytes = *core::file_size_of(dir / "app.db") + static_cast<std::uint64_t>(images) * kImageBytes;
    }
    ~Library() {
        state.reset();
        std::error_code ignored;
        fs::remove_all(dir, ignored);
        fs::remove_all(out, ignored);
    }
};

Library& library() {
    static Library instance;
    return instance;
}

void BM_ExportToFile(benchmark::State& bench) {
    auto& lib = library();
    const model::SyncScope everything{.notes = true, .images = true, .pdfs = true, .sources = true, .settings = true};
    auto target = lib.out / "export.zip";
    for (auto _ : bench) {
        auto result = services::export_sync_to_file(*lib.state, everything, target);
        if (!result) throw std::runtime_error(result.error().display());
        if (result->stats.imagesCount != static_cast<std::uint64_t>(lib.images)) throw std::runtime_error("export lost images");
    }
    bench.counters["package_MiB"] = static_cast<double>(*core::file_size_of(target)) / (1024 * 1024);
    bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * lib.input_bytes));
}

void BM_ZipCommand(benchmark::State& bench) {
    auto& lib = library();
    auto target = lib.out / "zip.zip";
    auto command = fmt::format("cd '{}' && zip -6 -r -q '{}' app.db qv_assets pdfs sources settings.json",
                               lib.dir.string(), target.string());
    for (auto _ : bench) {
        bench.PauseTiming();
        fs::remove(target);  // zip adds to an existing archive
        bench.ResumeTiming();
        if (std::system(command.c_str()) != 0) throw std::runtime_error("zip failed");
    }
    bench.counters["package_MiB"] = static_cast<double>(*core::file_size_of(target)) / (1024 * 1024);
    bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations() * lib.input_bytes));
}

BENCHMARK(BM_ExportToFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ZipCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
