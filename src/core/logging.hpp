#pragma once
// Logging: one spdlog logger per target (the module path of the code that logs), all writing
// through the same sinks. Lines read "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message", in UTC.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include <spdlog/logger.h>
#include <spdlog/sinks/sink.h>

namespace cairnote::core {

inline constexpr std::size_t kLogFileLimitBytes = 40000;
inline constexpr std::string_view kLogFileName = "Cairnote.log";

struct LogOptions {
    bool to_stdout = true;
    std::optional<std::filesystem::path> file;  // the log file; its folder is created when missing
    std::size_t max_file_bytes = kLogFileLimitBytes;
};

// Replaces the sinks of every logger; safe to call again (tests do).
void init_logging(const LogOptions& options);

// The logger of one target, created on first use. Level Info and above are written.
spdlog::logger& logger(std::string_view target);

// Extra sinks, for tests that read what was logged. The sink gets the application's line format.
void add_log_sink(const spdlog::sink_ptr& sink);
void remove_log_sink(const spdlog::sink_ptr& sink);

// A sink that keeps at most `max_bytes` in one file: a line that would pass the limit discards the
// file's content and starts it again, so no copies pile up.
spdlog::sink_ptr make_capped_file_sink(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace cairnote::core
