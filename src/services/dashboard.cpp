/*
 * Serves the greeting, the build-time platform names, the dashboard counters and the writing
 * trend. Platform names are chosen by preprocessor checks when the program is compiled. All
 * counters are read under one hold of the database lock, so they come from one consistent moment
 * rather than across other writers' changes.
 */
#include "services/dashboard.hpp"

#include <ctime>

#include <fmt/format.h>

#include "core/paths.hpp"
#include "core/unicode.hpp"

namespace cairnote::services {

namespace {

// The names the platform gives itself, fixed when the program is built.
constexpr std::string_view kBuildOs =
#if defined(__linux__)
    "linux";
#elif defined(__APPLE__)
    "macos";
#elif defined(_WIN32)
    "windows";
#else
    "unknown";
#endif

// RISC-V is named only when it is 64-bit; a 32-bit RISC-V build reads "unknown".
constexpr std::string_view kBuildArch =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#elif defined(__i386__)
    "x86";
#elif defined(__arm__)
    "arm";
#elif defined(__riscv) && __riscv_xlen == 64
    "riscv64";
#elif defined(__powerpc64__)
    "powerpc64";
#else
    "unknown";
#endif

std::string path_text(const std::filesystem::path& path) { return core::lossy_utf8(path.native()); }

}  // namespace

core::Parsed<std::string> greet(std::string_view name) {
    if (name.empty()) return std::unexpected(std::string("名称不能为空"));
    return fmt::format("Hello, {}! 来自 Cairnote 后端的问候。", name);
}

model::SystemInfo get_system_info(const std::filesystem::path& data_dir) {
    // An empty path means the data folder was not resolved, and then both folder fields read
    // "unknown".
    bool known = !data_dir.empty();
    return model::SystemInfo{
        .os = std::string(kBuildOs),
        .arch = std::string(kBuildArch),
        .appVersion = CAIRNOTE_VERSION,
        .dataDir = known ? path_text(data_dir) : "unknown",
        .imagesDir = known ? path_text(core::images_path(data_dir)) : "unknown",
    };
}

std::string local_date_today() {
    // localtime_r fills the local `local` struct instead of a shared static buffer. The ten
    // characters of the date plus the terminator fit in 16 bytes.
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

Result<model::DashboardStats> get_dashboard_stats(AppState& state) {
    auto db = TRY(state.lock_db());
    // Each counter reads column 0 of its single row as an unsigned 64-bit number, with any bound
    // arguments passed through to the query.
    auto count = [&](std::string_view sql, auto... args) -> Result<std::uint64_t> {
        return db->query_row(sql, [](const core::Row& row) { return row.u64(0); }, args...);
    };
    model::DashboardStats stats;
    stats.total_notes = TRY(count("SELECT COUNT(*) FROM notes WHERE is_deleted = 0"));
    stats.total_folders = TRY(count("SELECT COUNT(*) FROM folders"));
    stats.total_tags = TRY(count("SELECT COUNT(*) FROM tags"));
    // Links of trashed notes still count: the rows stay until the note is purged.
    stats.total_links = TRY(count("SELECT COUNT(*) FROM note_links"));
    // updated_at is local-time text that starts with the date, so this is "edited since midnight".
    stats.today_updated = TRY(count("SELECT COUNT(*) FROM notes WHERE is_deleted = 0 AND updated_at LIKE ?1",
                                    fmt::format("{}%", local_date_today())));
    // COALESCE turns the NULL that SUM gives when no rows match into 0.
    stats.total_words = TRY(count("SELECT COALESCE(SUM(word_count), 0) FROM notes WHERE is_deleted = 0"));
    return stats;
}

Result<std::vector<model::DailyWritingStat>> get_writing_trend(AppState& state, std::optional<std::int32_t> days) {
    // "--5 days" is no date modifier, so a negative count gives a NULL bound and no rows.
    auto shift = fmt::format("-{} days", days.value_or(30));
    auto db = TRY(state.lock_db());
    // Rows are grouped by the date part of updated_at and come out in ascending date order.
    return db->query_all("SELECT DATE(updated_at) as d, COUNT(*) as cnt, COALESCE(SUM(word_count), 0) as wc "
                         "FROM notes WHERE is_deleted = 0 AND updated_at >= DATE('now', 'localtime', ?1) "
                         "GROUP BY d ORDER BY d",
                         model::daily_writing_stat_from_row, shift);
}

}  // namespace cairnote::services
