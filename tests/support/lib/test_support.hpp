#pragma once
// Shared pieces of the test suites: temporary folders, captured log lines, fresh databases.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "core/app_state.hpp"
#include "core/files.hpp"
#include "core/sqlite.hpp"

namespace cairnote::testing {

// A fresh folder under the system's temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Records every log line (formatted as the application writes them) while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::vector<std::string> lines() const;
    // Only the message part of each line written under `target`.
    std::vector<std::string> messages(const std::string& target) const;

private:
    class Sink;
    std::shared_ptr<Sink> sink_;
};

// While it lives, no file of this process may grow past `bytes`: a write beyond fails with EFBIG,
// as it would on a full disk (the signal the kernel sends for it is ignored meanwhile).
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    std::uint64_t previous_soft_;
    void (*previous_handler_)(int);
};

// While it lives, the renames that put entries in place work as on a file system that cannot
// exchange two names.
class NoExchangeScope {
public:
    NoExchangeScope() { core::EntryMoves::pretend_no_exchange(true); }
    ~NoExchangeScope() { core::EntryMoves::pretend_no_exchange(false); }
    NoExchangeScope(const NoExchangeScope&) = delete;
    NoExchangeScope& operator=(const NoExchangeScope&) = delete;
};

// Unwraps a Result in a test, failing loudly with the error's display text.
template <typename T>
T expect_ok(Result<T> result, const char* what = "") {
    if (!result) throw std::runtime_error(std::string(what) + ": " + result.error().display());
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// A migrated "app.db" in `dir`, and the shared state around it.
core::Db open_test_database(const std::filesystem::path& dir);
std::shared_ptr<AppState> make_test_state(const std::filesystem::path& dir);

// Writes a whole file (creating parents); reads one back.
void write_file(const std::filesystem::path& path, std::string_view content);
std::string read_file(const std::filesystem::path& path);

// A path in single quotes, for the shell commands the suites run on their own temporary files.
std::string quoted(const std::filesystem::path& path);

}  // namespace cairnote::testing
