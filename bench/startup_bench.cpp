// Start-up of the desktop program against a bare WebKitGTK window, in one run: from starting the
// process to the page's first answered command. Both load the same embedded page through the same
// page scheme handler; the bare window answers the first command with an empty success, the program runs
// its whole start (single instance, logging, setup hook with "app.db", tray, dispatcher).
//
// Each iteration starts a fresh process of this same executable in one of two child modes and
// stops its clock when the child reports the first answer on file descriptor 3. The data folder
// is made by an untimed first start, as on every start but the very first. Without a DISPLAY the
// benchmark runs its own Xvfb and session bus.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/desktop_app.hpp"
#include "context/embedded_files.hpp"
#include "context/embedded_interface.hpp"
#include "platform/gtk/web_view.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kReportFd = 3;
const char* kProgramMode = "--as-program";
const char* kBareMode = "--as-bare-webview";

[[noreturn]] void report_and_exit() {
    char byte = 1;
    [[maybe_unused]] auto written = ::write(kReportFd, &byte, 1);
    ::_exit(0);
}

// --- the bare web view --------------------------------------------------------------------------

void bare_page_request(WebKitURISchemeRequest* request, gpointer) {
    cairnote::platform::gtk::finish_scheme_request(
        request, cairnote::context::serve_page_request(cairnote::context::embedded_interface(),
                                                       webkit_uri_scheme_request_get_uri(request)));
}

gboolean bare_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    JSCValue* envelope = jsc_value_new_string(jsc_value_get_context(value), "{\"ok\":true,\"value\":null}");
    webkit_script_message_reply_return_value(reply, envelope);
    g_object_unref(envelope);
    report_and_exit();
}

int run_bare_webview(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    WebKitWebContext* context = webkit_web_context_new();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "cairnote");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "cairnote");
    webkit_web_context_register_uri_scheme(context, "cairnote", bare_page_request, nullptr, nullptr);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    g_signal_connect(content, "script-message-with-reply-received::cairnote", G_CALLBACK(bare_message), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "cairnote", nullptr);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "cairnote://localhost/index.html");
    gtk_main();
    return 1;
}

// --- the parent: environment, children, timing --------------------------------------------------

struct Environment {
    fs::path root;
    std::vector<std::string> variables;
    std::vector<pid_t> helpers;  // Xvfb and the bus, when started here
};

Environment& environment() {
    static Environment env;
    return env;
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int report_fd,
            const fs::path& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (report_fd >= 0) posix_spawn_file_actions_adddup2(&actions, report_fd, kReportFd);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    args.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0].c_str(), &actions, &attributes, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return pid;
}

void stop_group(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

std::string read_line(int fd) {
    std::string line;
    pollfd entry{fd, POLLIN, 0};
    while (line.find('\n') == std::string::npos && ::poll(&entry, 1, 20000) > 0) {
        char buffer[256];
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

// Starts a helper that announces itself with one line on descriptor 3.
std::string start_helper(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {};
    pid_t pid = spawn(argv, env, fds[1], environment().root / (fs::path(argv[0]).filename().string() + ".log"));
    ::close(fds[1]);
    std::string line = pid > 0 ? read_line(fds[0]) : "";
    ::close(fds[0]);
    if (pid > 0) environment().helpers.push_back(pid);
    return line;
}

bool prepare_environment() {
    Environment& env = environment();
    char pattern[] = "/tmp/cairnote-startup-XXXXXX";
    if (!::mkdtemp(pattern)) return false;
    env.root = pattern;
    for (auto folder : {"home", "data", "config", "cache", "run"}) fs::create_directories(env.root / folder);
    fs::permissions(env.root / "run", fs::perms::owner_all);
    std::vector<std::string> inherited;
    for (char** entry = environ; *entry; ++entry) inherited.emplace_back(*entry);

    std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS") ? std::getenv("DBUS_SESSION_BUS_ADDRESS") : "";
    if (display.empty()) {
        std::string number = start_helper({"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}, inherited);
        if (number.empty()) return false;
        display = ":" + number;
    }
    if (bus.empty()) bus = start_helper({"dbus-daemon", "--session", "--nofork", "--print-address=3"}, inherited);
    env.variables = {
        "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
        "HOME=" + (env.root / "home").string(),
        "XDG_DATA_HOME=" + (env.root / "data").string(),
        "XDG_CONFIG_HOME=" + (env.root / "config").string(),
        "XDG_CACHE_HOME=" + (env.root / "cache").string(),
        "XDG_RUNTIME_DIR=" + (env.root / "run").string(),
        "DISPLAY=" + display,
        "DBUS_SESSION_BUS_ADDRESS=" + bus,
        "GDK_BACKEND=x11",
        "NO_AT_BRIDGE=1",
        "LANG=C.UTF-8",
    };
    return true;
}

void clean_environment() {
    Environment& env = environment();
    for (pid_t pid : env.helpers) stop_group(pid);
    std::error_code ignored;
    if (!env.root.empty()) fs::remove_all(env.root, ignored);
}

// One start of a child mode; the time to its report, or none when it never reported.
std::optional<double> time_start(const char* mode) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    std::string self = fs::read_symlink("/proc/self/exe").string();
    auto started = Clock::now();
    pid_t pid = spawn({self, mode}, environment().variables, fds[1], environment().root / "children.log");
    ::close(fds[1]);
    std::optional<double> seconds;
    pollfd entry{fds[0], POLLIN, 0};
    char byte = 0;
    if (pid > 0 && ::poll(&entry, 1, 60000) > 0 && ::read(fds[0], &byte, 1) == 1)
        seconds = std::chrono::duration<double>(Clock::now() - started).count();
    ::close(fds[0]);
    if (pid > 0) stop_group(pid);
    return seconds;
}

std::map<std::string, std::vector<double>>& samples() {
    static std::map<std::string, std::vector<double>> all;
    return all;
}

void measure(benchmark::State& state, const char* mode) {
    for (auto _ : state) {
        auto seconds = time_start(mode);
        if (!seconds) {
            state.SkipWithError("the child never answered a command");
            return;
        }
        state.SetIterationTime(*seconds);
        samples()[mode].push_back(*seconds);
    }
}

void BM_ProgramToFirstAnsweredCommand(benchmark::State& state) { measure(state, kProgramMode); }
void BM_BareWebViewToFirstAnsweredCommand(benchmark::State& state) { measure(state, kBareMode); }

// Short repetitions, interleaved at random (see main), so that a change in the machine's load
// during the run falls on both sides alike.
BENCHMARK(BM_ProgramToFirstAnsweredCommand)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5);
BENCHMARK(BM_BareWebViewToFirstAnsweredCommand)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5);

double median(std::vector<double> values) {
    std::ranges::sort(values);
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], kProgramMode) == 0) {
        char* program_argv[] = {argv[0], nullptr};
        return cairnote::app::run(1, program_argv, {.on_first_reply = [] { report_and_exit(); }});
    }
    if (argc >= 2 && std::strcmp(argv[1], kBareMode) == 0) return run_bare_webview(argc, argv);

    if (!prepare_environment()) {
        std::fprintf(stderr, "startup_bench: no display and no Xvfb to start\n");
        return 1;
    }
    // The first start of all makes the data folder and migrates "app.db"; it is not measured.
    if (!time_start(kProgramMode)) {
        std::fprintf(stderr, "startup_bench: the program did not start; see %s\n",
                     (environment().root / "children.log").c_str());
        clean_environment();
        return 1;
    }
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    double program = median(samples()[kProgramMode]), bare = median(samples()[kBareMode]);
    if (program > 0 && bare > 0)
        std::printf("median to first answered command: program %.0f ms, bare web view %.0f ms, ratio %.2f\n",
                    program * 1000, bare * 1000, program / bare);
    clean_environment();
    return 0;
}
