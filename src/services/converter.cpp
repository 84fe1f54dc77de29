#include "services/converter.hpp"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/files.hpp"
#include "core/http.hpp"
#include "core/logging.hpp"
#include "core/unicode.hpp"
#include "services/attachments.hpp"

extern char** environ;

namespace cairnote::services {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Enough for any message LibreOffice prints; a run that prints more is still drained, not kept.
constexpr std::size_t kCapturedOutputLimit = 1 << 20;

// The spawn attributes and file actions, released on every way out.
class SpawnSetup {
public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions);
        ::posix_spawnattr_destroy(&attributes);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

// A started program, leader of its own process group. Whatever way the caller leaves, the group
// is not left running and the leader is reaped.
class ChildGroup {
public:
    explicit ChildGroup(pid_t pid) : pid_(pid) {}
    ~ChildGroup() {
        if (pid_ > 0) {
            kill_group();
            wait();
        }
    }
    ChildGroup(const ChildGroup&) = delete;
    ChildGroup& operator=(const ChildGroup&) = delete;

    void kill_group() { ::kill(-pid_, SIGKILL); }
    // The wait status once the leader has ended, without waiting for it.
    std::optional<int> ended() {
        int status = 0;
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_ || (done < 0 && errno == ECHILD)) {
            pid_ = -1;
            return status;
        }
        return std::nullopt;
    }
    int wait() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_;
};

struct Pipe {
    core::UniqueFd read{-1};
    core::UniqueFd write{-1};
};

Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(AppError::io_errno(errno));
    return Pipe{core::UniqueFd(fds[0]), core::UniqueFd(fds[1])};
}

int poll_timeout_ms(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// A folder of its own for one conversion: made by mkdtemp (mode 0700, a fresh name) so no other
// user can plant or link the file that is read back, and removed with its content afterwards.
class ConversionFolder {
public:
    static Result<ConversionFolder> create() {
        std::error_code error;
        auto temp = fs::temp_directory_path(error);
        if (error) return fail(AppError::io(error));
        std::string pattern = (temp / "qv_doc_convert-XXXXXX").native();
        if (!::mkdtemp(pattern.data())) return fail(AppError::io_errno(errno));
        return ConversionFolder(fs::path(std::move(pattern)));
    }
    ConversionFolder(ConversionFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    ConversionFolder& operator=(ConversionFolder&&) = delete;
    ~ConversionFolder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    explicit ConversionFolder(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
};

}  // namespace

Result<ProgramRun> run_program(const std::string& program, const std::vector<std::string>& arguments,
                               std::chrono::seconds time_limit) {
    auto out = TRY(make_pipe());
    auto err = TRY(make_pipe());

    SpawnSetup setup;
    ::posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&setup.actions, out.write.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&setup.actions, err.write.get(), STDERR_FILENO);
    // Nothing else of this process (the database, sockets) is handed to the program.
    ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
    // A group of its own, so that a stop reaches every process the program started.
    ::posix_spawnattr_setpgroup(&setup.attributes, 0);
    sigset_t signals;
    sigemptyset(&signals);
    ::posix_spawnattr_setsigmask(&setup.attributes, &signals);
    sigaddset(&signals, SIGPIPE);
    ::posix_spawnattr_setsigdefault(&setup.attributes, &signals);
    ::posix_spawnattr_setflags(&setup.attributes,
                               POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawnp searches the program path only for a name without a slash.
    int started = ::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(), environ);
    if (started != 0) return fail(AppError::io_errno(started));
    ChildGroup child(pid);
    out.write.close();
    err.write.close();

    const auto deadline = Clock::now() + time_limit;
    ProgramRun run;
    pollfd fds[2] = {{out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}};
    std::string* captured[2] = {&run.out, &run.err};
    int open_pipes = 2;
    // Both pipes are read together until both end, so a program that fills one while we wait on
    // the other cannot stall.
    while (open_pipes > 0) {
        int timeout = poll_timeout_ms(deadline);
        if (timeout == 0) break;
        int ready = ::poll(fds, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return fail(AppError::io_errno(errno));
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[16 * 1024];
            ssize_t count = ::read(fds[i].fd, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) {
                fds[i].fd = -1;  // poll passes over negative descriptors
                --open_pipes;
                continue;
            }
            auto keep = std::min(static_cast<std::size_t>(count), kCapturedOutputLimit - captured[i]->size());
            captured[i]->append(buffer, keep);
        }
    }

    std::optional<int> status;
    while (!(status = child.ended())) {
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!status) {
        child.kill_group();
        child.wait();
        run.timed_out = true;
        return run;
    }
    if (WIFEXITED(*status)) {
        run.exited = true;
        run.exit_code = WEXITSTATUS(*status);
    }
    return run;
}

std::string find_soffice(const SofficeSearch& search) {
    // The probe's output is not used; only that the program starts and ends well.
    auto probe = run_program(search.program, {"--version"}, search.time_limit);
    if (probe && probe->succeeded()) return search.program;
    for (const auto& path : search.installed_paths)
        if (exists_at(path)) return core::path_text(path);
    return {};
}

model::ConverterKind DocConverter::detect_converter_kind() {
    std::call_once(detected_, [this] {
        auto& log = core::logger(kConverterLogTarget);
        program_ = find_soffice(search_);
        if (!program_.empty()) {
            kind_ = model::ConverterKind::LibreOffice;
            log.info("检测到 LibreOffice，将用于 .doc 转换");
        } else {
            kind_ = model::ConverterKind::None;
            log.warn("未检测到 .doc 转换器，.doc 文件将仅作为附件保存");
        }
    });
    return kind_;
}

model::ConverterDiagnostic DocConverter::diagnose() {
    auto found = find_soffice(search_);
    return model::ConverterDiagnostic{
        .libreOfficePath = found.empty() ? std::nullopt : std::optional<std::string>(std::move(found)),
        .comAttempts = {},
        .active = detect_converter_kind(),
    };
}

Result<std::string> DocConverter::convert_doc_to_docx_base64(std::string_view path_text) {
    const fs::path source(path_text);
    if (!exists_at(source)) return fail(AppError::not_found(fmt::format("源文件不存在: {}", path_text)));
    auto folder = TRY(ConversionFolder::create());

    switch (detect_converter_kind()) {
    case model::ConverterKind::WindowsCom: return fail(AppError::custom("WindowsCom 仅支持 Windows"));
    case model::ConverterKind::None:
        return fail(AppError::custom("未检测到 .doc 转换器，请安装 LibreOffice（需能运行 soffice 命令）"));
    case model::ConverterKind::LibreOffice: break;
    }
    // The program found by the detection: probing it again before every conversion would start
    // LibreOffice twice per document.
    const auto& program = program_;
    if (program.empty()) return fail(AppError::custom("LibreOffice 不可用"));

    // An absolute path starts with "/", so a file named like an option is never read as one.
    std::error_code error;
    auto absolute_source = fs::absolute(source, error);
    if (error) return fail(AppError::io(error));
    // LibreOffice hands its arguments to an instance already running on the same profile (the
    // user's own window, or another conversion), which converts nothing: each conversion gets a
    // profile of its own in its folder.
    std::string profile = "file://";
    for (const auto& segment : folder.path() / "profile") {
        if (segment == "/") continue;
        profile += "/" + core::http::encode_path_segment(segment.native());
    }
    auto run = run_program(program,
                           {"-env:UserInstallation=" + profile, "--headless", "--convert-to", "docx",
                            "--outdir", folder.path().native(), absolute_source.native()},
                           search_.time_limit);
    if (!run) return fail(AppError::custom(fmt::format("LibreOffice 启动失败: {}", run.error().message())));
    if (run->timed_out)
        return fail(AppError::custom(
            fmt::format("LibreOffice 转换失败: 转换超过 {} 秒未完成，已终止", search_.time_limit.count())));
    if (!run->succeeded())
        return fail(AppError::custom(fmt::format("LibreOffice 转换失败: {}", core::lossy_utf8(run->err))));

    auto stem = core::file_stem_bytes(source);
    if (!stem) return fail(AppError::custom("源文件名无效"));
    auto converted = folder.path() / (*stem + ".docx");
    auto bytes = core::read_file_bytes(converted);
    if (!bytes) return fail(AppError::custom(bytes.error().message()));
    return core::base64_encode(*bytes);
}

DocConverter& process_doc_converter() {
    static DocConverter converter;
    return converter;
}

}  // namespace cairnote::services
