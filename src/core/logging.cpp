/*
 * Sends every named logger through one shared distributing sink held in a process-wide registry.
 * init_logging swaps only the sinks it installed itself, so loggers created earlier and extra
 * sinks added by tests keep working. The file sink keeps its file under a byte limit by truncating
 * it and starting again.
 */
#include "core/logging.hpp"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/details/null_mutex.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "core/paths.hpp"

namespace cairnote::core {

namespace {

class LevelFlag final : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
        std::string_view name;
        switch (msg.level) {
        case spdlog::level::trace: name = "TRACE"; break;
        case spdlog::level::debug: name = "DEBUG"; break;
        case spdlog::level::info: name = "INFO"; break;
        case spdlog::level::warn: name = "WARN"; break;
        // Levels above warn, critical and off, are written as ERROR.
        default: name = "ERROR"; break;
        }
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

std::unique_ptr<spdlog::formatter> line_formatter() {
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
    // Time fields come from UTC because the formatter is built with pattern_time_type::utc.
    formatter->add_flag<LevelFlag>('*').set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%*] %v");
    return formatter;
}

class CappedFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    CappedFileSink(std::filesystem::path path, std::size_t max_bytes) : path_(std::move(path)), max_bytes_(max_bytes) {
        // The log lies in the data folder, which may not exist yet: it is made private here too.
        (void)create_private_dir(path_.parent_path());
        // When the open fails, file_ stays null and sink_it_ tries again on every message.
        file_ = open_private(0);
        if (file_) {
            std::fseek(file_, 0, SEEK_END);
            // Appending goes on after the existing content, so its size counts toward the limit.
            size_ = static_cast<std::size_t>(std::ftell(file_));
        }
    }
    ~CappedFileSink() override {
        if (file_) std::fclose(file_);
    }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        // With max 40000, size 39990 and a 20-byte line, 40010 passes the limit: the file is
        // truncated, the line written, and size_ becomes 20. A line longer than the limit is still
        // written whole into the emptied file.
        if (size_ + line.size() > max_bytes_ || !file_) {
            if (file_) std::fclose(file_);
            file_ = open_private(O_TRUNC);
            size_ = 0;
        }
        if (!file_) return;
        // Counts the bytes fwrite reports, not the line's length, so a short write is not
        // overcounted.
        size_ += std::fwrite(line.data(), 1, line.size(), file_);
        std::fflush(file_);
    }
    void flush_() override {
        if (file_) std::fflush(file_);
    }

private:
    // The log names the user's notes and folders: it is readable by its owner only.
    std::FILE* open_private(int extra_flags) {
        // Mode 0600 applies only when the file is created; an existing file keeps its mode until
        // the fchmod below.
        int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | extra_flags, 0600);
        if (fd < 0) return nullptr;
        struct stat info {};
        // Masking with 07700 clears the group and other bits while keeping the owner and special
        // bits, so 0644 becomes 0600.
        if (::fstat(fd, &info) == 0 && (info.st_mode & 077) != 0) ::fchmod(fd, info.st_mode & 07700);
        std::FILE* file = ::fdopen(fd, "ab");
        // Closes the descriptor itself, since no FILE took it over.
        if (!file) ::close(fd);
        return file;
    }

    std::filesystem::path path_;
    std::size_t max_bytes_;
    std::FILE* file_ = nullptr;
    std::size_t size_ = 0;
};

struct Registry {
    std::mutex mutex;
    // All loggers share this one sink, so changing its children affects every logger already
    // created.
    std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
    // Only these are removed on a second init; sinks from add_log_sink are not listed here and
    // remain.
    std::vector<spdlog::sink_ptr> base;  // the sinks that init_logging installed
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
    bool initialised = false;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

void install_base_sinks(Registry& r, const LogOptions& options) {
    // Removing the old sinks first keeps a second init from writing each line twice.
    for (auto& sink : r.base) r.sinks->remove_sink(sink);
    r.base.clear();
    if (options.to_stdout) r.base.push_back(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    if (options.file) r.base.push_back(make_capped_file_sink(*options.file, options.max_file_bytes));
    for (auto& sink : r.base) {
        sink->set_formatter(line_formatter());
        r.sinks->add_sink(sink);
    }
    r.initialised = true;
}

}  // namespace

spdlog::sink_ptr make_capped_file_sink(const std::filesystem::path& path, std::size_t max_bytes) {
    auto sink = std::make_shared<CappedFileSink>(path, max_bytes);
    sink->set_formatter(line_formatter());
    return sink;
}

void init_logging(const LogOptions& options) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    install_base_sinks(r, options);
}

spdlog::logger& logger(std::string_view target) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // A logger asked for before init_logging gets stdout only, the default options; a later
    // init_logging replaces that.
    if (!r.initialised) install_base_sinks(r, LogOptions{});
    // The transparent comparator lets a string_view be looked up without building a string.
    auto found = r.loggers.find(target);
    if (found != r.loggers.end()) return *found->second;
    auto created = std::make_shared<spdlog::logger>(std::string(target), r.sinks);
    created->set_level(spdlog::level::info);
    // Each line at info and above is flushed at once.
    created->flush_on(spdlog::level::info);
    return *r.loggers.emplace(std::string(target), std::move(created)).first->second;
}

void add_log_sink(const spdlog::sink_ptr& sink) {
    sink->set_formatter(line_formatter());
    registry().sinks->add_sink(sink);
}

void remove_log_sink(const spdlog::sink_ptr& sink) { registry().sinks->remove_sink(sink); }

}  // namespace cairnote::core
