// The command path (argument text parsed, command found and run, reply envelope written) against
// the bare SQLite statements that do the same database work, on a library of 100,000 notes.
//
// Run a Release build with repetitions spread over the run, and compare the medians:
//   dispatcher_bench --benchmark_repetitions=10 --benchmark_min_time=0.5
//                    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
//
// Pairs to compare: BM_<Command>/dispatcher against BM_<Command>/bare. get_graph_data runs on its own
// library of 10,000 notes and 50,000 links (the graph page's size), the others on the large one. The bare side prepares,
// binds, steps and finalizes the same statements on the same connection and touches every column
// it reads, but builds no record and writes no JSON.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>

#include "bare_queries.hpp"
#include "sqlite_settings.hpp"
#include "window_reply.hpp"

#include "commands/areas.hpp"
#include "commands/dispatcher.hpp"
#include "core/logging.hpp"
#include "services/app_setup.hpp"
#include "services/notes.hpp"

namespace {

using namespace cairnote;

// CAIRNOTE_BENCH_NOTES overrides the library size (for a quick look; the goals are at 100,000).
int note_count() {
    const char* text = std::getenv("CAIRNOTE_BENCH_NOTES");
    return text ? std::max(1, std::atoi(text)) : 100'000;
}
const int kNotes = note_count();
constexpr int kFolders = 50;

const char* const kWords[] = {"笔记", "会议", "计划", "总结", "想法", "项目", "读书", "周报", "本地", "同步",
                              "markdown", "sqlite", "note", "draft", "todo", "review", "link", "tag"};

// A note body of a few hundred to a couple of thousand bytes: headings, lists and prose.
std::string generated_content(std::mt19937_64& random) {
    std::uniform_int_distribution<int> words(30, 300);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kWords) - 1);
    std::string content = fmt::format("# {}\n\n", kWords[pick(random)]);
    int count = words(random);
    for (int i = 0; i < count; ++i) {
        content += kWords[pick(random)];
        content += (i % 17 == 16) ? "\n- " : " ";
    }
    return content;
}

void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(fmt::format("{}: {}", what, sqlite3_errmsg(db)));
}

// One library for the whole run, in a fresh folder that is removed at exit.
struct Library {
    std::filesystem::path dir;
    std::shared_ptr<AppState> state;
    sqlite3* db = nullptr;  // the same connection the commands use
    std::unique_ptr<commands::Dispatcher> dispatcher;
    std::vector<std::int64_t> ids;  // random existing ids, the same sequence for both sides
    const int notes;
    const int links;

    Library(int notes_, int links_) : notes(notes_), links(links_) {
        std::string pattern = (std::filesystem::temp_directory_path() / "cairnote-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        std::vector<std::string> args{"cairnote"};
        auto prepared = services::prepare_app_state(dir, args);
        if (!prepared) throw std::runtime_error(prepared.error().display());
        state = *prepared;
        {
            auto guard = state->lock_db();
            if (!guard) throw std::runtime_error(guard.error().display());
            db = (*guard)->handle();
        }
        auto started = std::chrono::steady_clock::now();
        fill();
        std::fprintf(stderr, "library of %d notes and %d links built in %.1f s\n", notes, links,
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        dispatcher = std::make_unique<commands::Dispatcher>(commands::default_registry(),
                                                            commands::CommandContext{state, nullptr, dir});
        std::mt19937_64 random(7);
        std::uniform_int_distribution<std::int64_t> id(1, notes);
        for (int i = 0; i < 4096; ++i) ids.push_back(id(random));
    }
    ~Library() {
        dispatcher.reset();
        state.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    void fill() {
        std::mt19937_64 random(42);
        auto exec = [&](const char* sql) { check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql); };
        // Generating only: a large page cache and a commit every 10,000 rows keep the full-text
        // index from spilling to the WAL and reading it back. Measuring uses the program's own cache.
        const std::string usual_cache = fmt::format("PRAGMA cache_size = {}", bench::cache_size_of(db));
        exec("PRAGMA cache_size = -524288");
        exec("BEGIN");
        for (int f = 1; f <= kFolders; ++f) exec(fmt::format("INSERT INTO folders (name) VALUES ('folder {}')", f).c_str());
        sqlite3_stmt* insert = nullptr;
        check(sqlite3_prepare_v2(db,
                                 "INSERT INTO notes (title, content, folder_id, is_pinned, created_at, updated_at) "
                                 "VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
                                 -1, &insert, nullptr),
              db, "prepare insert");
        std::uniform_int_distribution<int> folder(0, kFolders);
        std::uniform_int_distribution<int> second(0, 3 * 365 * 86400);
        for (int i = 0; i < notes; ++i) {
            auto title = fmt::format("{} {} {}", kWords[i % std::size(kWords)], i, kWords[(i / 7) % std::size(kWords)]);
            auto content = generated_content(random);
            int f = folder(random);
            int s = second(random);
            auto stamp = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", 2022 + s / (365 * 86400),
                                     1 + (s / (28 * 86400)) % 12, 1 + (s / 86400) % 28, (s / 3600) % 24,
                                     (s / 60) % 60, s % 60);
            sqlite3_bind_text(insert, 1, title.data(), static_cast<int>(title.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, content.data(), static_cast<int>(content.size()), SQLITE_TRANSIENT);
            if (f == 0) sqlite3_bind_null(insert, 3);
            else sqlite3_bind_int64(insert, 3, f);
            sqlite3_bind_int(insert, 4, i % 50 == 0);
            sqlite3_bind_text(insert, 5, stamp.data(), static_cast<int>(stamp.size()), SQLITE_TRANSIENT);
            check(sqlite3_step(insert), db, "insert");
            sqlite3_reset(insert);
            if (i % 10'000 == 9'999) {
                exec("COMMIT");
                exec("BEGIN");
            }
        }
        sqlite3_finalize(insert);
        sqlite3_stmt* link = nullptr;
        check(sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO note_links (source_id, target_id, context) VALUES (?1, ?2, ?3)",
                                 -1, &link, nullptr),
              db, "prepare link");
        std::uniform_int_distribution<std::int64_t> note(1, notes);
        for (int made = 0; made < links;) {  // a pair drawn twice is skipped, not counted
            sqlite3_bind_int64(link, 1, note(random));
            sqlite3_bind_int64(link, 2, note(random));
            sqlite3_bind_text(link, 3, "见 [[链接]]", -1, SQLITE_STATIC);
            check(sqlite3_step(link), db, "insert link");
            made += sqlite3_changes(db);
            sqlite3_reset(link);
        }
        sqlite3_finalize(link);
        exec("COMMIT");
        exec("ANALYZE");
        exec("PRAGMA wal_checkpoint(TRUNCATE)");
        exec(usual_cache.c_str());
    }

    // JSON in, JSON out: what one call over the command channel costs the backend. The envelope
    // is sent on, and its buffer given back, as the window does.
    std::size_t call(std::string_view name, const std::string& args_text) {
        auto args = core::Json::parse(args_text);
        std::size_t bytes = 0;
        dispatcher->invoke(name, &args, [&](commands::Reply reply) {
            if (!reply) throw std::runtime_error(reply.error());
            bytes = bench::send_like_the_window(std::move(reply));
        });
        return bytes;
    }
};

Library& library() {
    static Library instance(kNotes, 0);
    return instance;
}

Library& graph_library() {
    static Library instance(std::min(kNotes, 10'000), 50'000);
    return instance;
}

const std::string kSelectById = fmt::format("SELECT {} FROM notes WHERE id = ?1", services::kNoteColumns);

std::size_t bare_read_note(sqlite3* db, std::int64_t id) {
    sqlite3_stmt* statement = nullptr;
    check(sqlite3_prepare_v2(db, kSelectById.c_str(), static_cast<int>(kSelectById.size()), &statement, nullptr), db,
          "prepare");
    sqlite3_bind_int64(statement, 1, id);
    std::size_t sum = 0;
    if (sqlite3_step(statement) == SQLITE_ROW) sum = bench::touch_row(statement);
    sqlite3_finalize(statement);
    return sum;
}

// Removes the notes a create benchmark added, so every read runs on the same 100,000.
void drop_created_notes(Library& lib) {
    check(sqlite3_exec(lib.db, fmt::format("DELETE FROM notes WHERE id > {}", kNotes).c_str(), nullptr, nullptr,
                       nullptr),
          lib.db, "drop created notes");
}

// --- create_note ------------------------------------------------------------------------------------

const std::string kNewTitle = "基准 bench note";
const std::string kNewContent = "# 基准\n\n本地 markdown 笔记 sqlite note draft todo review link tag 会议 计划 总结 想法 项目\n- 读书\n- 周报";

void BM_CreateNote_dispatcher(benchmark::State& s) {
    auto& lib = library();
    auto args = core::Json{{"input", {{"title", kNewTitle}, {"content", kNewContent}, {"folder_id", 3}}}}.dump();
    for (auto _ : s) benchmark::DoNotOptimize(lib.call("create_note", args));
    drop_created_notes(lib);
}

void BM_CreateNote_bare(benchmark::State& s) {
    auto& lib = library();
    for (auto _ : s) {
        sqlite3_stmt* insert = nullptr;
        check(sqlite3_prepare_v2(lib.db, "INSERT INTO notes (title, content, folder_id) VALUES (?1, ?2, ?3)", -1,
                                 &insert, nullptr),
              lib.db, "prepare");
        sqlite3_bind_text(insert, 1, kNewTitle.data(), static_cast<int>(kNewTitle.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, kNewContent.data(), static_cast<int>(kNewContent.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(insert, 3, 3);
        check(sqlite3_step(insert), lib.db, "insert");
        sqlite3_finalize(insert);
        benchmark::DoNotOptimize(bare_read_note(lib.db, sqlite3_last_insert_rowid(lib.db)));
    }
    drop_created_notes(lib);
}

// --- get_note ---------------------------------------------------------------------------------------

void BM_GetNote_dispatcher(benchmark::State& s) {
    auto& lib = library();
    std::vector<std::string> args;
    for (auto id : lib.ids) args.push_back(fmt::format(R"({{"id":{}}})", id));
    std::size_t i = 0;
    for (auto _ : s) benchmark::DoNotOptimize(lib.call("get_note", args[i++ % args.size()]));
}

void BM_GetNote_bare(benchmark::State& s) {
    auto& lib = library();
    std::size_t i = 0;
    for (auto _ : s) benchmark::DoNotOptimize(bare_read_note(lib.db, lib.ids[i++ % lib.ids.size()]));
}

// --- get_graph_data -------------------------------------------------------------------------------

void BM_GetGraphData_dispatcher(benchmark::State& s) {
    auto& lib = graph_library();
    for (auto _ : s) benchmark::DoNotOptimize(lib.call("get_graph_data", "{}"));
}

void BM_GetGraphData_bare(benchmark::State& s) {
    auto& lib = graph_library();
    for (auto _ : s) benchmark::DoNotOptimize(bench::bare_graph_queries(lib.db));
}

// --- list_notes -------------------------------------------------------------------------------------

// The queries the notes page sends: the first page, a later page, a folder, a title keyword.
struct ListCase {
    const char* query;
    std::string where;
    std::vector<std::int64_t> parameters;  // the folder id, when filtered
    std::optional<std::string> pattern;
    std::int64_t limit, offset;
};

const ListCase kListCases[] = {
    {R"({})", "WHERE is_deleted = 0", {}, std::nullopt, 20, 0},
    {R"({"page":40,"page_size":50})", "WHERE is_deleted = 0", {}, std::nullopt, 50, 39 * 50},
    {R"({"folder_id":7,"page":2})", "WHERE is_deleted = 0 AND folder_id = ?1", {7}, std::nullopt, 20, 20},
    {R"({"keyword":"周报 12"})", "WHERE is_deleted = 0 AND title LIKE ?1", {}, "%周报 12%", 20, 0},
};

void BM_ListNotes_dispatcher(benchmark::State& s) {
    auto& lib = library();
    auto args = fmt::format(R"({{"query":{}}})", kListCases[s.range(0)].query);
    for (auto _ : s) benchmark::DoNotOptimize(lib.call("list_notes", args));
}

void BM_ListNotes_bare(benchmark::State& s) {
    auto& lib = library();
    const auto& c = kListCases[s.range(0)];
    int n = static_cast<int>(c.parameters.size() + (c.pattern ? 1 : 0));
    auto count_sql = fmt::format("SELECT COUNT(*) FROM notes {}", c.where);
    auto page_sql = fmt::format("SELECT {} FROM notes {} ORDER BY updated_at DESC LIMIT ?{} OFFSET ?{}",
                                services::kNoteColumns, c.where, n + 1, n + 2);
    auto bind_filter = [&](sqlite3_stmt* statement) {
        int position = 0;
        for (auto value : c.parameters) sqlite3_bind_int64(statement, ++position, value);
        if (c.pattern)
            sqlite3_bind_text(statement, ++position, c.pattern->data(), static_cast<int>(c.pattern->size()),
                              SQLITE_TRANSIENT);
    };
    for (auto _ : s) {
        sqlite3_stmt* count = nullptr;
        check(sqlite3_prepare_v2(lib.db, count_sql.c_str(), -1, &count, nullptr), lib.db, "prepare count");
        bind_filter(count);
        check(sqlite3_step(count), lib.db, "count");
        benchmark::DoNotOptimize(sqlite3_column_int64(count, 0));
        sqlite3_finalize(count);

        sqlite3_stmt* page = nullptr;
        check(sqlite3_prepare_v2(lib.db, page_sql.c_str(), -1, &page, nullptr), lib.db, "prepare page");
        bind_filter(page);
        sqlite3_bind_int64(page, n + 1, c.limit);
        sqlite3_bind_int64(page, n + 2, c.offset);
        std::size_t sum = 0;
        while (sqlite3_step(page) == SQLITE_ROW) sum += bench::touch_row(page);
        sqlite3_finalize(page);
        benchmark::DoNotOptimize(sum);
    }
}

}  // namespace

int main(int argc, char** argv) {
    core::init_logging(core::LogOptions{.to_stdout = false, .file = std::nullopt});  // no migration lines
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Each pair is registered back to back; --benchmark_enable_random_interleaving=true with
    // repetitions spreads the drift of a busy machine over both sides alike.
    benchmark::RegisterBenchmark("BM_GetGraphData/dispatcher", BM_GetGraphData_dispatcher)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_GetGraphData/bare", BM_GetGraphData_bare)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_GetNote/dispatcher", BM_GetNote_dispatcher);
    benchmark::RegisterBenchmark("BM_GetNote/bare", BM_GetNote_bare);
    const char* list_names[] = {"first_page", "page_40_of_50", "folder_page_2", "keyword"};
    for (int i = 0; i < static_cast<int>(std::size(kListCases)); ++i) {
        benchmark::RegisterBenchmark(fmt::format("BM_ListNotes/dispatcher/{}", list_names[i]).c_str(),
                                     BM_ListNotes_dispatcher)
            ->Arg(i);
        benchmark::RegisterBenchmark(fmt::format("BM_ListNotes/bare/{}", list_names[i]).c_str(), BM_ListNotes_bare)
            ->Arg(i);
    }
    benchmark::RegisterBenchmark("BM_CreateNote/dispatcher", BM_CreateNote_dispatcher);
    benchmark::RegisterBenchmark("BM_CreateNote/bare", BM_CreateNote_bare);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
