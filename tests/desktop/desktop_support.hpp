#pragma once
// What the desktop suites share: a recorder of the backend's events, environment variables set
// for one test, brotli streams made in a test, and the processes they start (the program itself,
// and a private X server and session bus for it). Every process is put in its own group and
// ended with that group; each also dies with the test process, so a crashed test leaves nothing
// running.

#include <brotli/encode.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "commands/dispatcher.hpp"
#include "platform/dialogs.hpp"

extern char** environ;

namespace cairnote::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A standing question that records what it was asked and what was done with it ("ask",
// "forward", "withdraw"); the test answers it.
class RecordingQuestion final : public platform::StandingQuestion {
public:
    void ask(const platform::MessageDialogOptions& options, std::function<void(bool)> answer) override {
        if (answer_) return;
        answer_ = std::move(answer);
        asked.push_back(options);
        log.push_back("ask");
    }
    bool is_open() const override { return static_cast<bool>(answer_); }
    void bring_forward() override { log.push_back("forward"); }
    void withdraw() override {
        answer_ = nullptr;
        log.push_back("withdraw");
    }
    void answer(bool ok) { std::exchange(answer_, nullptr)(ok); }

    std::vector<std::string> log;
    std::vector<platform::MessageDialogOptions> asked;

private:
    std::function<void(bool)> answer_;
};

// The events the backend sent, as (name, payload text), in order.
class RecordingEvents final : public commands::EventSink {
public:
    void emit(std::string_view name, const commands::Value& payload) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(name), payload.dump());
    }
    std::vector<std::pair<std::string, std::string>> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> events_;
};

// Sets (or, with nothing, removes) an environment variable until the end of the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// One brotli stream of the bytes, as the build stores interface files.
inline std::vector<unsigned char> brotli_stream(std::string_view bytes) {
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64);
    std::size_t size = out.size();
    BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, bytes.size(), reinterpret_cast<const uint8_t*>(bytes.data()),
                          &size, out.data());
    out.resize(size);
    return out;
}

// Waiting is bounded so that a broken start fails the test instead of hanging it; nothing is
// asserted about how long anything took.
inline constexpr auto kPatience = 45s;

inline bool eventually(const std::function<bool()>& condition, std::chrono::seconds patience = kPatience) {
    auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return condition();
}

// The path of a program as the shell would find it on PATH.
inline std::string find_program(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= path.size();) {
        auto end = path.find(':', start);
        auto candidate = fs::path(path.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return name;
}

// A child in its own process group, ended with everything it started when the test is done. It
// is also killed when the test process itself dies, so that no program outlives a crashed test.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& cwd,
                 const fs::path& output, std::optional<int> pass_fd = std::nullopt) {
        std::string program = find_program(argv[0]);
        std::vector<char*> args, envp;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        args.push_back(nullptr);
        envp.push_back(nullptr);
        pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("cannot start " + argv[0]);
        if (pid_ == 0) {
            // Only async-signal-safe calls between fork and exec.
            ::setpgid(0, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(127);
            int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (out < 0 || ::chdir(cwd.c_str()) != 0) ::_exit(127);
            ::dup2(out, 1);
            ::dup2(out, 2);
            if (pass_fd && *pass_fd != 3) ::dup2(*pass_fd, 3);
            if (pass_fd) ::fcntl(3, F_SETFD, 0);
            ::execve(program.c_str(), args.data(), envp.data());
            ::_exit(127);
        }
        ::setpgid(pid_, pid_);
    }
    ~ChildProcess() {
        if (!exited_) {
            ::kill(-pid_, SIGTERM);
            if (!wait_exit(5s)) {
                ::kill(-pid_, SIGKILL);
                wait_exit(5s);
            }
        }
        // Whatever the group still holds (helper processes of the web view) goes too.
        ::kill(-pid_, SIGKILL);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running() {
        if (exited_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            exited_ = true;
            status_ = status;
        }
        return !exited_;
    }
    // The exit status, once the process has ended within the time given.
    std::optional<int> wait_exit(std::chrono::seconds patience) {
        if (!eventually([&] { return !running(); }, patience)) return std::nullopt;
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    }

private:
    pid_t pid_ = -1;
    bool exited_ = false;
    int status_ = 0;
};

// Starts a helper that prints one line on file descriptor 3 once it is ready (the display number
// of Xvfb, the address of the bus), and gives that line.
inline std::pair<std::unique_ptr<ChildProcess>, std::string> start_announcing(const std::vector<std::string>& argv,
                                                                     const fs::path& log) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) env.emplace_back(*entry);
    auto child = std::make_unique<ChildProcess>(argv, env, fs::temp_directory_path(), log, fds[1]);
    ::close(fds[1]);
    std::string line;
    pollfd entry{fds[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && ::poll(&entry, 1, 20000) > 0) {
        char buffer[256];
        ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.empty()) throw std::runtime_error("helper did not start: " + argv[0]);
    return {std::move(child), line};
}

// A private X server and session bus for one test.
struct TestDisplay {
    std::unique_ptr<ChildProcess> xvfb;
    std::unique_ptr<ChildProcess> bus;
    std::string display;      // ":N"
    std::string bus_address;

    static TestDisplay start(const fs::path& logs) {
        TestDisplay started;
        auto [xvfb, number] = start_announcing(
            {"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"}, logs / "xvfb.log");
        started.xvfb = std::move(xvfb);
        started.display = ":" + number;
        auto [bus, address] = start_announcing({"dbus-daemon", "--session", "--nofork", "--print-address=3"}, logs / "dbus.log");
        started.bus = std::move(bus);
        started.bus_address = address;
        return started;
    }

    // Points this process (its GTK and WebKit) at the display and the bus, without the
    // accessibility bridge, and gives it home, data and cache folders of its own below `root`.
    void use_in_this_process(const fs::path& root) const {
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_address.c_str(), 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        for (auto [name, folder] : {std::pair{"HOME", "home"}, {"XDG_DATA_HOME", "share"}, {"XDG_CACHE_HOME", "cache"}}) {
            fs::create_directories(root / folder);
            ::setenv(name, (root / folder).c_str(), 1);
        }
    }
};

}  // namespace cairnote::testing
