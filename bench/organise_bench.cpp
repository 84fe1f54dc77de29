// The global search on both of its roads and the note graph, each as a command (JSON arguments in,
// reply envelope out) against the bare SQLite statement of the same road in the same run.
//
//   organise_bench [--benchmark_filter=...]   (build with CMAKE_BUILD_TYPE=Release)
//
// Search library: 100,000 notes, about 50 MB of mixed Chinese and English text. Chinese is written
// in long runs without blanks, so a Chinese word inside a run is no token of the full-text index
// and only the substring road finds it. Graph library: 10,000 notes and 50,000 links.
//
// Pairs to compare: BM_<Case>/command against BM_<Case>/bare. The bare side prepares, binds, steps
// and finalizes the statement of the road on the same connection and touches every column, but
// cuts no snippet, builds no record and writes no JSON. BM_<Case>/service is the service call
// alone (records built, no JSON), to tell the work of the service from that of the reply.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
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
#include "database/search_index.hpp"
#include "services/app_setup.hpp"
#include "services/links.hpp"
#include "services/search.hpp"

namespace {

using namespace cairnote;

const char* const kChinese[] = {"今天", "我们", "讨论", "了", "本地", "笔记", "的", "同步", "方案", "会议", "记录",
                                "读书", "心得", "周报", "总结", "想法", "下一步", "安排", "时间", "问题", "数据库",
                                "索引", "性能", "测试", "用户", "界面", "设计", "文档", "整理", "发布"};
const char* const kEnglish[] = {"note",  "draft", "sqlite", "markdown", "review", "link",   "tag",   "plan",
                                "index", "query", "local",  "sync",     "build",  "design", "write", "search"};

// Marker phrases planted in a known share of the notes: one English word for the index, one
// Chinese word that always sits inside a longer run.
constexpr std::string_view kEnglishMarker = "benchmark";
constexpr std::string_view kChineseMarker = "项目计划";

void check(int rc, sqlite3* db, const char* what) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
        throw std::runtime_error(fmt::format("{}: {}", what, sqlite3_errmsg(db)));
}

// About 500 bytes: runs of Chinese phrases glued together, English words between blanks.
std::string generated_content(std::mt19937_64& random, bool english_marker, bool chinese_marker) {
    std::uniform_int_distribution<std::size_t> zh(0, std::size(kChinese) - 1);
    std::uniform_int_distribution<std::size_t> en(0, std::size(kEnglish) - 1);
    std::uniform_int_distribution<int> run(3, 9);
    std::string content;
    int marker_at = std::uniform_int_distribution<int>(0, 5)(random);
    for (int part = 0; content.size() < 480; ++part) {
        int phrases = run(random);
        for (int p = 0; p < phrases; ++p) {
            if (chinese_marker && part == marker_at && p == phrases / 2) content += kChineseMarker;
            content += kChinese[zh(random)];
        }
        content += "。 ";
        for (int w = run(random) / 2; w > 0; --w) {
            content += kEnglish[en(random)];
            content += ' ';
        }
        if (english_marker && part == marker_at) content += fmt::format("{} ", kEnglishMarker);
        if (part % 3 == 2) content += "\n\n";
    }
    return content;
}

std::string stamp_of(int second) {
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", 2022 + second / (365 * 86400),
                       1 + (second / (28 * 86400)) % 12, 1 + (second / 86400) % 28, (second / 3600) % 24,
                       (second / 60) % 60, second % 60);
}

// One library in a fresh folder, removed at exit.
class Library {
public:
    std::filesystem::path dir;
    std::shared_ptr<AppState> state;
    sqlite3* db = nullptr;  // the connection the commands use
    std::unique_ptr<commands::Dispatcher> dispatcher;

    Library() {
        std::string pattern = (std::filesystem::temp_directory_path() / "cairnote-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        std::vector<std::string> args{"cairnote"};
        auto prepared = services::prepare_app_state(dir, args);
        if (!prepared) throw std::runtime_error(prepared.error().display());
        state = *prepared;
        auto guard = state->lock_db();
        if (!guard) throw std::runtime_error(guard.error().display());
        db = (*guard)->handle();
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

    void fill_notes(int count, bool with_content) {
        std::mt19937_64 random(42);
        std::uniform_int_distribution<int> second(0, 3 * 365 * 86400);
        std::uniform_int_distribution<int> percent(0, 99);
        // A large cache only while generating: one transaction of 50 MB spills badly from the
        // default one. The benchmarks themselves run with the program's own cache.
        const std::string usual_cache = fmt::format("PRAGMA cache_size = {}", bench::cache_size_of(db));
        exec("PRAGMA cache_size = -400000");
        exec("BEGIN");
        sqlite3_stmt* insert = nullptr;
        check(sqlite3_prepare_v2(db, "INSERT INTO notes (title, content, is_daily, is_pinned, created_at, updated_at) "
                                     "VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
                                 -1, &insert, nullptr),
              db, "prepare insert");
        for (int i = 0; i < count; ++i) {
            auto title = fmt::format("{}{} {} {}", kChinese[i % std::size(kChinese)],
                                     kChinese[(i / 3) % std::size(kChinese)], kEnglish[i % std::size(kEnglish)], i);
            // 3 % of the notes hold each marker.
            auto content = with_content ? generated_content(random, percent(random) < 3, percent(random) < 3) : "";
            auto stamp = stamp_of(second(random));
            sqlite3_bind_text(insert, 1, title.data(), static_cast<int>(title.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, content.data(), static_cast<int>(content.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int(insert, 3, i % 40 == 0);
            sqlite3_bind_int(insert, 4, i % 50 == 0);
            sqlite3_bind_text(insert, 5, stamp.data(), static_cast<int>(stamp.size()), SQLITE_TRANSIENT);
            check(sqlite3_step(insert), db, "insert");
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        exec("COMMIT");
        exec(usual_cache.c_str());
    }

    void fill_links_and_tags(int notes, int links) {
        std::mt19937_64 random(9);
        std::uniform_int_distribution<int> note(1, notes);
        exec("BEGIN");
        sqlite3_stmt* insert = nullptr;
        check(sqlite3_prepare_v2(db, "INSERT OR IGNORE INTO note_links (source_id, target_id) VALUES (?1, ?2)", -1,
                                 &insert, nullptr),
              db, "prepare link");
        for (int made = 0; made < links;) {
            int source = note(random), target = note(random);
            if (source == target) continue;
            sqlite3_bind_int(insert, 1, source);
            sqlite3_bind_int(insert, 2, target);
            check(sqlite3_step(insert), db, "link");
            sqlite3_reset(insert);
            made += sqlite3_changes(db);
        }
        sqlite3_finalize(insert);
        for (int t = 1; t <= 20; ++t) exec(fmt::format("INSERT INTO tags (name) VALUES ('tag {}')", t));
        exec("INSERT INTO note_tags (note_id, tag_id) SELECT id, 1 + id % 20 FROM notes WHERE id % 3 = 0");
        // A few trashed notes, so the filters have something to leave out.
        exec("UPDATE notes SET is_deleted = 1, deleted_at = datetime('now', 'localtime') WHERE id % 97 = 0");
        exec("COMMIT");
    }

    void finish() {
        exec("ANALYZE");
        // The substring index catches up in the background once the writes have paused.
        if (state->search_index && !state->search_index->wait_until_current(std::chrono::minutes(30)))
            throw std::runtime_error("the substring index did not catch up");
        dispatcher = std::make_unique<commands::Dispatcher>(commands::default_registry(),
                                                            commands::CommandContext{state, nullptr, dir});
    }

    // JSON in, JSON out: what one call over the command channel costs the backend, the envelope
    // sent on as the window does.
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

Library& search_library() {
    static const auto instance = [] {
        auto lib = std::make_unique<Library>();
        lib->fill_notes(100'000, true);
        lib->finish();
        return lib;
    }();
    return *instance;
}

Library& graph_library() {
    static const auto instance = [] {
        auto lib = std::make_unique<Library>();
        lib->fill_notes(10'000, false);
        lib->fill_links_and_tags(10'000, 50'000);
        lib->finish();
        return lib;
    }();
    return *instance;
}

// Runs one statement with text parameters ?1.. and an integer last parameter (when >= 0).
std::size_t bare_query(sqlite3* db, const char* sql, const std::vector<std::string>& texts, std::int64_t last) {
    sqlite3_stmt* statement = nullptr;
    check(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), db, "prepare");
    int position = 0;
    for (const auto& text : texts)
        sqlite3_bind_text(statement, ++position, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    if (last >= 0) sqlite3_bind_int64(statement, ++position, last);
    std::size_t sum = 0, rows = 0;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
        sum += bench::touch_row(statement);
        ++rows;
    }
    check(rc, db, "step");
    sqlite3_finalize(statement);
    return sum + rows;
}

constexpr const char* kFullTextSql =
    "SELECT n.id, n.title, snippet(notes_fts, 1, '<mark>', '</mark>', '...', 32) as snippet, n.updated_at, "
    "n.folder_id FROM notes_fts fts JOIN notes n ON fts.rowid = n.id WHERE notes_fts MATCH ?1 AND n.is_deleted = 0 "
    "ORDER BY rank LIMIT ?2";
constexpr const char* kSubstringSql =
    "SELECT n.id, n.title, n.content, n.updated_at, n.folder_id FROM notes n WHERE n.is_deleted = 0 AND "
    "((n.title LIKE ?1 OR n.content LIKE ?1)) ORDER BY n.updated_at DESC LIMIT ?2";

// --- search_notes on the full-text road --------------------------------------------------------

void BM_SearchFullText_command(benchmark::State& s) {
    auto& lib = search_library();
    auto args = core::Json{{"query", kEnglishMarker}}.dump();
    for (auto _ : s) benchmark::DoNotOptimize(lib.call("search_notes", args));
}

void BM_SearchFullText_service(benchmark::State& s) {
    auto& lib = search_library();
    for (auto _ : s) benchmark::DoNotOptimize(services::search_notes(*lib.state, kEnglishMarker, std::nullopt));
}

void BM_SearchFullText_bare(benchmark::State& s) {
    auto& lib = search_library();
    const std::vector<std::string> match{fmt::format("\"{}\"", kEnglishMarker)};
    for (auto _ : s) benchmark::DoNotOptimize(bare_query(lib.db, kFullTextSql, match, 50));
}

// --- search_notes on the substring road --------------------------------------------------------

void BM_SearchSubstring_command(benchmark::State& s) {
    auto& lib = search_library();
    auto args = core::Json{{"query", kChineseMarker}}.dump();
    for (auto _ : s) benchmark::DoNotOptimize(lib.call("search_notes", args));
}

void BM_SearchSubstring_service(benchmark::State& s) {
    auto& lib = search_library();
    for (auto _ : s) benchmark::DoNotOptimize(services::search_notes(*lib.state, kChineseMarker, std::nullopt));
}

void BM_SearchSubstring_bare(benchmark::State& s) {
    auto& lib = search_library();
    const std::vector<std::string> pattern{fmt::format("%{}%", kChineseMarker)};
    for (auto _ : s) benchmark::DoNotOptimize(bare_query(lib.db, kSubstringSql, pattern, 50));
}

// A word in no note: the full-text index answers nothing and the substring road asks the substring
// index, which names no note (the bare side is the scan of every live note it stands in for).
void BM_SearchNowhere_command(benchmark::State& s) {
    auto& lib = search_library();
    auto args = core::Json{{"query", "无此内容"}}.dump();
    for (auto _ : s) benchmark::DoNotOptimize(lib.call("search_notes", args));
}

void BM_SearchNowhere_bare(benchmark::State& s) {
    auto& lib = search_library();
    const std::vector<std::string> pattern{"%无此内容%"};
    for (auto _ : s) benchmark::DoNotOptimize(bare_query(lib.db, kSubstringSql, pattern, 50));
}

// --- get_graph_data -------------------------------------------------------------------------------

void BM_GraphData_command(benchmark::State& s) {
    auto& lib = graph_library();
    for (auto _ : s) benchmark::DoNotOptimize(lib.call("get_graph_data", "{}"));
}

void BM_GraphData_service(benchmark::State& s) {
    auto& lib = graph_library();
    for (auto _ : s) {
        core::JsonWriter out;
        benchmark::DoNotOptimize(services::write_graph_data(*lib.state, out));
        benchmark::DoNotOptimize(out.text().size());
    }
}

void BM_GraphData_bare(benchmark::State& s) {
    auto& lib = graph_library();
    for (auto _ : s) benchmark::DoNotOptimize(bench::bare_graph_queries(lib.db));
}

BENCHMARK(BM_SearchFullText_command)->Name("BM_SearchFullText/command")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchFullText_service)->Name("BM_SearchFullText/service")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchFullText_bare)->Name("BM_SearchFullText/bare")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchSubstring_command)->Name("BM_SearchSubstring/command")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchSubstring_service)->Name("BM_SearchSubstring/service")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchSubstring_bare)->Name("BM_SearchSubstring/bare")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SearchNowhere_command)->Name("BM_SearchNowhere/command")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchNowhere_bare)->Name("BM_SearchNowhere/bare")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphData_command)->Name("BM_GraphData/command")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphData_service)->Name("BM_GraphData/service")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphData_bare)->Name("BM_GraphData/bare")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
