/*
 * Implements the shared test helpers. A temporary folder is made with mkdtemp and, before removal,
 * its folders get owner permissions back. The soft file size limit is lowered for a scope with
 * SIGXFSZ ignored. A log sink keeps formatted lines in memory while it is registered with the
 * application's logging. Small file and database helpers turn a failed Result into an exception
 * through expect_ok. Each helper type puts back what it changed in its destructor, so its lifetime
 * is the scope of the effect.
 */
#include "support/lib/test_support.hpp"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include <csignal>

#include <sys/resource.h>
#include <unistd.h>

#include "core/logging.hpp"
#include "database/open.hpp"
#include "services/app_setup.hpp"

namespace cairnote::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cairnote-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is a mutable string.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Undo permission changes that tests make, so the folder can always be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // Symlinked folders are skipped, so nothing outside the temporary folder is touched.
        // owner_all is added to the existing bits, not set over them, and errors land in `ignored`
        // instead of being thrown from the destructor.
        if (it->is_directory(ignored) && !it->is_symlink(ignored))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path_, ignored);
}

FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("getrlimit failed");
    // Only the soft limit is changed and the hard limit stays. A request above the hard limit
    // makes setrlimit fail, and the constructor throws.
    previous_soft_ = limit.rlim_cur;
    // Left at its default, SIGXFSZ would end the process at the first write past the limit.
    // Ignored, that write fails with EFBIG instead.
    previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = bytes;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) throw std::runtime_error("setrlimit failed");
}

FileSizeLimit::~FileSizeLimit() {
    rlimit limit{};
    // The limits are read again so that only the soft value is put back and the hard one is left
    // as it now is.
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = previous_soft_;
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, previous_handler_);
}

class LogCapture::Sink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

protected:
    // base_sink calls this with its mutex_ already held, which is why lines() takes the same
    // mutex_ before copying.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t formatted;
        formatter_->format(msg, formatted);
        std::string line(formatted.data(), formatted.size());
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        lines_.push_back(std::move(line));
    }
    void flush_() override {}

private:
    std::vector<std::string> lines_;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) { core::add_log_sink(sink_); }
LogCapture::~LogCapture() { core::remove_log_sink(sink_); }

std::vector<std::string> LogCapture::lines() const { return sink_->lines(); }

std::vector<std::string> LogCapture::messages(const std::string& target) const {
    std::vector<std::string> out;
    // In a line like "...][sync][worker] started" with target "sync", the search for "] " starts
    // after the marker, so "started" is kept. Lines without the marker, or without a later "] ",
    // are skipped.
    std::string marker = "][" + target + "][";
    for (const auto& line : lines()) {
        auto at = line.find(marker);
        if (at == std::string::npos) continue;
        auto message = line.find("] ", at + marker.size());
        if (message != std::string::npos) out.push_back(line.substr(message + 2));
    }
    return out;
}

core::Db open_test_database(const std::filesystem::path& dir) {
    return expect_ok(database::open_app_database(dir / "app.db"), "open app.db");
}

std::shared_ptr<AppState> make_test_state(const std::filesystem::path& dir) {
    std::vector<std::string> args{"cairnote"};
    return expect_ok(services::prepare_app_state(dir, args), "prepare state");
}

void write_file(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    // Binary mode and an explicit size keep NUL bytes and line endings exactly as given.
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream buffer;
    // If the file cannot be opened, nothing is read and the result is an empty string, not an
    // error.
    buffer << in.rdbuf();
    return buffer.str();
}

std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

}  // namespace cairnote::testing
