#include "testserver/server.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>

#include <unistd.h>

#include <fmt/format.h>
#include <httplib.h>

#include "commands/areas.hpp"
#include "context/embedded_files.hpp"
#include "context/security_policy.hpp"
#include "core/files.hpp"
#include "platform/fake/fake_desktop.hpp"
#include "platform/router.hpp"
#include "context/updater_settings.hpp"
#include "core/allocator.hpp"
#include "services/app_setup.hpp"
#include "services/sync_install.hpp"
#include "services/updater.hpp"
#include "testserver/event_stream.hpp"

namespace cairnote::testserver {

namespace {

using namespace std::chrono_literals;
using core::Json;

// The areas whose calls /__fake/calls reports: what the page asked of the desktop.
bool is_reported_area(std::string_view key) {
    for (std::string_view area : {"window", "opener", "autostart", "process", "notification", "dialog"})
        if (key.starts_with(fmt::format("plugin:{}|", area))) return true;
    return false;
}

// The file under `root` that a request path names, looked up like the program's page handler:
// the path, the path with ".html", the path's "index.html", then the page itself. Nothing
// outside `root` is ever answered, whatever the path or the links inside the folder say.
std::optional<std::filesystem::path> find_static_file(const std::filesystem::path& root, std::string path) {
    if (path.ends_with('/')) path.pop_back();
    while (path.starts_with('/')) path.erase(0, 1);
    std::vector<std::string> candidates;
    if (!path.empty()) candidates = {path, path + ".html", path + "/index.html"};
    candidates.push_back("index.html");
    for (const auto& candidate : candidates) {
        if (candidate.find('\0') != std::string::npos) continue;
        std::filesystem::path relative = std::filesystem::path(candidate).lexically_normal();
        if (relative.is_absolute() || (!relative.empty() && *relative.begin() == "..")) continue;
        std::error_code error;
        auto file = std::filesystem::canonical(root / relative, error);
        if (error || !std::filesystem::is_regular_file(file, error)) continue;
        auto inside = file.lexically_relative(root);
        if (inside.empty() || *inside.begin() == "..") continue;
        return file;
    }
    return std::nullopt;
}

// The body of a POST as JSON; an empty body is `empty`.
std::optional<Json> json_body(const httplib::Request& request, Json empty) {
    if (request.body.empty()) return empty;
    try {
        return Json::parse(request.body);
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

// A body sent as it is, whatever encodings the client accepts. The library compresses a body set
// whole (brotli at its slowest level when the browser offers it: about a second for the megabyte
// reply of a long note) but not one given through a provider of known length. On loopback the
// compression only costs, and the program's own command channel has none.
void send_shared(httplib::Response& response, std::shared_ptr<std::string> body, const std::string& type) {
    response.set_content_provider(body->size(), type,
                                  [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                      return sink.write(body->data() + offset, length);
                                  });
}

void send_plain(httplib::Response& response, std::string body, const std::string& type) {
    send_shared(response, std::make_shared<std::string>(std::move(body)), type);
}

// A command's envelope; once it has been sent, a large reply's buffer serves the next one, as the
// program's window gives it back.
void send_envelope(httplib::Response& response, std::string envelope) {
    std::shared_ptr<std::string> body(new std::string(std::move(envelope)), [](std::string* sent) {
        core::keep_reply_buffer(std::move(*sent));
        delete sent;
    });
    send_shared(response, std::move(body), "application/json");
}

void refuse(httplib::Response& response, int status, std::string text) {
    response.status = status;
    response.set_content(std::move(text), "text/plain; charset=utf-8");
}

// The updater asks the built-in endpoints unless the environment names others (a loopback update
// server of a browser test), and installs into a folder of the data folder, never into anything
// of the server's own: CAIRNOTE_TEST_UPDATE_ENDPOINTS (addresses separated by blanks),
// CAIRNOTE_TEST_UPDATE_PUBKEY, CAIRNOTE_TEST_UPDATE_INSTALL_DIR. Like the program's own folder,
// the install folder is updated only when it is a release tree (it holds "cairnote-release").
services::UpdaterSettings update_settings() {
    services::UpdaterSettings settings{{context::kUpdateEndpoints.begin(), context::kUpdateEndpoints.end()},
                                       std::string(context::kUpdatePublicKey)};
    if (const char* endpoints = std::getenv("CAIRNOTE_TEST_UPDATE_ENDPOINTS")) {
        settings.endpoints.clear();
        std::istringstream words{std::string(endpoints)};
        for (std::string word; words >> word;) settings.endpoints.push_back(word);
    }
    if (const char* pubkey = std::getenv("CAIRNOTE_TEST_UPDATE_PUBKEY")) settings.pubkey = pubkey;
    return settings;
}

// A count from 1 in the variable, or none.
std::optional<unsigned> count_variable(const char* name) {
    const char* text = std::getenv(name);
    if (!text || !*text) return std::nullopt;
    char* end = nullptr;
    unsigned long n = std::strtoul(text, &end, 10);
    if (*end != '\0' || n == 0 || n > 1000000) return std::nullopt;
    return static_cast<unsigned>(n);
}

// The crash campaign's failing installations: CAIRNOTE_TEST_SYNC_INSTALL_FAULT=N refuses the Nth
// file system change of every sync import's installation in this run (not the start's own
// recovery), as a disk that refuses a rename would.
std::optional<services::InstallFault> sync_install_fault() {
    auto n = count_variable("CAIRNOTE_TEST_SYNC_INSTALL_FAULT");
    if (!n) return std::nullopt;
    return services::InstallFault{.refuse_at = *n};
}

// The crash campaign's kill at every step: CAIRNOTE_TEST_SYNC_KILL_AT_STEP=N kills the server with
// SIGKILL just before the Nth file-system step of the sync imports of this run (not the start's
// own recovery), from making the staging folder to the last step of the import's end. The step is
// named on standard error first.
void kill_at_sync_step() {
    auto n = count_variable("CAIRNOTE_TEST_SYNC_KILL_AT_STEP");
    if (!n) return;
    services::observe_import_steps([n = *n, seen = std::make_shared<std::atomic<unsigned>>(0)](std::string_view step) {
        if (++*seen != n) return;
        auto line = fmt::format("killed before sync import step {}: {}\n", n, step);
        (void)!::write(STDERR_FILENO, line.data(), line.size());
        ::raise(SIGKILL);
    });
}

std::filesystem::path update_install_dir(const std::filesystem::path& data_dir) {
    if (const char* dir = std::getenv("CAIRNOTE_TEST_UPDATE_INSTALL_DIR")) return dir;
    return data_dir / "update-install";
}

}  // namespace

struct TestServer::Parts {
    explicit Parts(const ServerOptions& options)
        : data_dir(options.data_dir), fakes(options.data_dir), port(options.port) {}

    std::filesystem::path data_dir;
    std::optional<std::filesystem::path> static_root;
    std::shared_ptr<AppState> state;
    platform::fake::FakeDesktop fakes;
    EventStream events;
    std::unique_ptr<commands::Dispatcher> dispatcher;
    std::unique_ptr<platform::CommandRouter> router;
    std::unique_ptr<services::UpdateService> updater;

    std::mutex calls_mutex;
    Json calls = Json::array();

    httplib::Server http;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::atomic<bool> run_started{false};
    std::atomic<bool> run_finished{false};
};

TestServer::TestServer(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

TestServer::~TestServer() {
    // The dispatcher's threads finish their queued work before the parts they reach go away.
    parts_->router.reset();
    parts_->updater.reset();
    parts_->dispatcher.reset();
}

std::expected<std::unique_ptr<TestServer>, std::string> TestServer::create(const ServerOptions& options) {
    // As the program does with its own folder: an update of the install folder that a kill cut
    // off is completed or undone before anything else.
    services::recover_interrupted_update(update_install_dir(options.data_dir));

    auto parts = std::make_unique<Parts>(options);
    if (options.static_dir) {
        std::error_code error;
        auto root = std::filesystem::canonical(*options.static_dir, error);
        if (error || !std::filesystem::is_directory(root, error))
            return std::unexpected("--static is not a folder: " + core::path_text(*options.static_dir));
        parts->static_root = root;
    }

    // The launch arguments hold no Markdown file: the server is never started with one.
    std::vector<std::string> launch_args{"cairnote-testserver"};
    auto state = services::prepare_app_state(options.data_dir, launch_args);
    if (!state) return std::unexpected("setting up the data folder failed: " + state.error().display());
    parts->state = *state;
    services::override_install_fault(sync_install_fault());
    kill_at_sync_step();

    // A close request hides the window, as the program's window hook does.
    auto& window = parts->fakes.window;
    window.on_close_request([&window] { (void)window.hide(); });

    parts->dispatcher = std::make_unique<commands::Dispatcher>(
        commands::default_registry(), commands::CommandContext{parts->state, &parts->events, options.data_dir});
    parts->router = std::make_unique<platform::CommandRouter>(*parts->dispatcher, parts->fakes.desktop());
    parts->updater = std::make_unique<services::UpdateService>(update_settings(), CAIRNOTE_VERSION,
                                                              update_install_dir(options.data_dir));
    parts->router->serve_updates(*parts->updater, parts->events);
    parts->router->observe_platform_calls([raw = parts.get()](std::string_view key, const Json& args) {
        if (!is_reported_area(key)) return;
        std::lock_guard lock(raw->calls_mutex);
        raw->calls.push_back({{"cmd", key}, {"args", args}});
    });

    std::unique_ptr<TestServer> server(new TestServer(std::move(parts)));
    server->install_routes();
    return server;
}

void TestServer::install_routes() {
    Parts& p = *parts_;
    // Each open event stream holds a worker for as long as the page lives.
    p.http.new_task_queue = [] { return new httplib::ThreadPool(32); };
    // Small answers go out at once: with Nagle's algorithm on, each one that follows another on a
    // kept-alive connection waited for the page's delayed acknowledgement (about 40 ms).
    p.http.set_tcp_nodelay(true);

    // Only requests addressed to this server by its loopback name: a page of another site that
    // resolves its own name to 127.0.0.1 sends its own Host and is refused.
    p.http.set_pre_routing_handler([&p](const httplib::Request& request, httplib::Response& response) {
        auto host = request.get_header_value("Host");
        if (host == fmt::format("127.0.0.1:{}", p.port) || host == fmt::format("localhost:{}", p.port))
            return httplib::Server::HandlerResponse::Unhandled;
        refuse(response, 403, "this server answers only 127.0.0.1 and localhost on its own port");
        return httplib::Server::HandlerResponse::Handled;
    });

    p.http.Post(R"(/__ipc/(.+))", [&p](const httplib::Request& request, httplib::Response& response) {
        auto args = json_body(request, Json::object());
        if (!args) return refuse(response, 400, "the argument object is not JSON");
        auto answer = std::make_shared<std::promise<commands::Reply>>();
        auto reply = answer->get_future();
        p.router->route(request.matches[1].str(), std::move(*args), platform::kMainWindowLabel,
                        [answer](commands::Reply r) { answer->set_value(std::move(r)); });
        std::string body = commands::envelope(reply.get());
        // The events the command emitted go out first: on a busy machine the stream's thread
        // could otherwise write them after this answer, and the page would see them late.
        p.events.wait_sent(2s);
        send_envelope(response, std::move(body));
    });

    p.http.Get("/__events", [&p](const httplib::Request&, httplib::Response& response) {
        auto subscriber = p.events.subscribe();
        response.set_header("Cache-Control", "no-cache");
        response.set_chunked_content_provider(
            "text/event-stream",
            [subscriber, idle = std::chrono::steady_clock::now()](std::size_t, httplib::DataSink& sink) mutable {
                if (auto chunk = subscriber->next(250ms)) {
                    idle = std::chrono::steady_clock::now();
                    bool written = sink.write(chunk->data(), chunk->size());
                    subscriber->sent();
                    return written;
                }
                if (subscriber->ended()) {
                    sink.done();
                    return true;
                }
                // A comment now and then finds a page that has gone away.
                if (std::chrono::steady_clock::now() - idle > 15s) {
                    idle = std::chrono::steady_clock::now();
                    static constexpr std::string_view kKeepAlive = ": keep-alive\n\n";
                    return sink.write(kKeepAlive.data(), kKeepAlive.size());
                }
                return true;
            },
            [&p, subscriber](bool) { p.events.unsubscribe(subscriber); });
    });

    p.http.Post(R"(/__emit/(.+))", [&p](const httplib::Request& request, httplib::Response& response) {
        auto name = request.matches[1].str();
        if (!platform::is_valid_event_name(name)) return refuse(response, 400, "invalid event name");
        auto payload = json_body(request, nullptr);
        if (!payload) return refuse(response, 400, "the payload is not JSON");
        p.fakes.events.deliver(name, *payload);
        response.status = 204;
    });

    p.http.Post("/__fake/event", [&p](const httplib::Request& request, httplib::Response& response) {
        auto body = json_body(request, nullptr);
        if (!body || !body->is_object() || !(*body)["name"].is_string())
            return refuse(response, 400, R"(expected {"name":…,"payload":…})");
        auto name = (*body)["name"].get<std::string>();
        if (!platform::is_valid_event_name(name)) return refuse(response, 400, "invalid event name");
        p.events.emit(name, commands::Value(body->value("payload", Json(nullptr))));
        response.status = 204;
    });

    p.http.Post("/__fake/dialog", [&p](const httplib::Request& request, httplib::Response& response) {
        auto body = json_body(request, nullptr);
        if (!body || !body->is_object() || !(*body)["kind"].is_string() || !body->contains("answer"))
            return refuse(response, 400, R"(expected {"kind":…,"answer":…})");
        auto kind = platform::fake::parse_dialog_kind((*body)["kind"].get<std::string>());
        if (!kind) return refuse(response, 400, "kind is one of open, save, ask, confirm, message");
        if (auto queued = p.fakes.dialogs.queue_answer(*kind, (*body)["answer"]); !queued)
            return refuse(response, 400, queued.error());
        response.status = 204;
    });

    p.http.Get("/__fake/calls", [&p](const httplib::Request&, httplib::Response& response) {
        std::lock_guard lock(p.calls_mutex);
        response.set_content(p.calls.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
    });

    p.http.Get(R"(/.*)", [&p](const httplib::Request& request, httplib::Response& response) {
        if (!p.static_root) return refuse(response, 404, "no --static folder");
        auto file = find_static_file(*p.static_root, request.path);
        if (!file) return refuse(response, 404, "not found");
        auto bytes = core::read_file_bytes(*file);
        if (!bytes) return refuse(response, 500, bytes.error().display());
        // Typed and guarded as the program's page handler does: the policy goes with pages only.
        auto type = context::content_type_for(file->native(), *bytes);
        if (file->extension() == ".html")
            response.set_header("Content-Security-Policy", std::string(context::kContentSecurityPolicy));
        send_plain(response, std::move(*bytes), type);
    });
}

std::expected<int, std::string> TestServer::bind() {
    int port = parts_->port;
    int bound = -1;
    if (port == 0) bound = parts_->http.bind_to_any_port("127.0.0.1");
    else if (parts_->http.bind_to_port("127.0.0.1", port)) bound = port;
    if (bound <= 0) return std::unexpected(fmt::format("cannot listen on 127.0.0.1:{}", port));
    parts_->port = bound;
    return bound;
}

bool TestServer::run() {
    parts_->run_started = true;
    bool served = parts_->stopping || parts_->http.listen_after_bind();
    parts_->run_finished = true;
    return served;
}

void TestServer::stop() {
    parts_->stopping = true;
    parts_->events.close();
    // The server ignores stop() until it has started listening; wait for that when run() is on
    // its way, so a stop that arrives in between is not lost.
    while (parts_->run_started && !parts_->run_finished) {
        if (parts_->http.is_running()) {
            parts_->http.stop();
            return;
        }
        std::this_thread::sleep_for(5ms);
    }
}

}  // namespace cairnote::testserver
