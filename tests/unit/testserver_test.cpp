// Starts the built cairnote-testserver as a child process on a fresh data folder and talks to it
// over HTTP, as the browser tests do.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "context/security_policy.hpp"
#include "support/lib/test_support.hpp"

namespace cairnote {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Path of the built server program, passed to execv as argv[0], so it is run directly and no PATH
// search takes place.
const std::string kServerProgram = std::string(CAIRNOTE_BINARY_DIR) + "/tests/support/cairnote-testserver";

// The server as a child process, killed when the test ends however it ends.
class ServerProcess {
public:
    // Forks and execs the server with its standard output sent into a pipe whose read end the
    // parent keeps; standard input and standard error are inherited from the test. The constructor
    // does not wait for the server to be ready; callers learn that from first_line().
    explicit ServerProcess(const std::vector<std::string>& args) {
        int out[2];
        // O_CLOEXEC keeps both pipe ends out of the exec'd program. The dup2 in the child makes a
        // copy of the write end without that flag, so only standard output carries over the exec.
        if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        // The argv pointers point into kServerProgram and the caller's strings. Both are still
        // alive in the child's copy of memory when execv runs.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(kServerProgram.c_str()));
        for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            // Should the test itself die, the server goes with it.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            dup2(out[1], STDOUT_FILENO);
            // execv returns only on failure.
            execv(argv[0], argv.data());
            // _exit rather than exit, so the forked copy of the test runs no atexit handlers and
            // flushes no stdio buffers. Status 127 marks a failed exec.
            _exit(127);
        }
        // The parent must drop its write end: once the child exits, no write end is left open and
        // reads in first_line() see end of file instead of blocking for good.
        close(out[1]);
        stdout_fd_ = out[0];
    }
    // Kills and then reaps the child so no zombie remains. This is skipped when pid_ is -1, which
    // means wait_for_exit or terminate has already reaped it.
    ~ServerProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (stdout_fd_ >= 0) close(stdout_fd_);
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Standard output up to the end of its first line; empty when the server ended first.
    std::string first_line() {
        std::string line;
        char c;
        while (read(stdout_fd_, &c, 1) == 1 && c != '\n') line.push_back(c);
        return line;
    }

    // Sends SIGTERM and answers the exit status.
    int terminate() {
        kill(pid_, SIGTERM);
        return wait_for_exit();
    }

    // Blocks until the child ends and returns the raw waitpid status, for use with WIFEXITED and
    // WEXITSTATUS. Resetting pid_ keeps the destructor from signalling or waiting on a pid that
    // has already been reaped.
    int wait_for_exit() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
    int stdout_fd_ = -1;
};

// Each test gets a fresh temporary root. start() launches the server on root/data and connects a
// client to the port it reports. ipc() and post() dereference client, so start() must come first.
class TestServerTest : public ::testing::Test {
protected:
    void start(std::vector<std::string> extra = {}) {
        // Port 0 lets the server choose a free port; the real number is known only from its first
        // line of output.
        std::vector<std::string> args{"--data-dir", (root / "data").string(), "--port", "0"};
        args.insert(args.end(), extra.begin(), extra.end());
        server = std::make_unique<ServerProcess>(args);
        // Blocks until the server prints its first line. If the server exits first, the line is
        // empty and the assertion below shows that empty text.
        std::string line = server->first_line();
        const std::string prefix = "listening on http://127.0.0.1:";
        ASSERT_TRUE(line.starts_with(prefix)) << "the server said: " << line;
        port = std::stoi(line.substr(prefix.size()));
        client = std::make_unique<httplib::Client>("127.0.0.1", port);
        // Paths are sent already encoded, as the page's client encodes them.
        client->set_url_encode(false);
        client->set_read_timeout(60s);
    }

    // POST /__ipc/<command>: the envelope.
    Json ipc(const std::string& encoded_command, const Json& args = Json::object()) {
        auto response = client->Post("/__ipc/" + encoded_command, args.dump(), "application/json");
        if (!response) return {{"transport", httplib::to_string(response.error())}};
        EXPECT_EQ(response->status, 200) << encoded_command;
        return Json::parse(response->body);
    }

    // Returns only the HTTP status, or -1 when no response came. The body is sent exactly as
    // given, so malformed JSON can be posted on purpose.
    int post(const std::string& path, const std::string& body) {
        auto response = client->Post(path, body, "application/json");
        return response ? response->status : -1;
    }

    // Members are destroyed in reverse order: client, then server (which kills and reaps the
    // child), then root. The data folder is therefore removed only after the server is gone.
    testing::TempDir root;
    std::unique_ptr<ServerProcess> server;
    int port = 0;
    std::unique_ptr<httplib::Client> client;
};

TEST_F(TestServerTest, SetsUpTheDataFolderAndRunsApplicationCommands) {
    start();
    for (const char* part : {"app.db", "qv_assets/images", "pdfs", "sources"})
        EXPECT_TRUE(std::filesystem::exists(root / "data" / part)) << part;

    auto all = ipc("get_all_config");
    ASSERT_EQ(all["ok"], true) << all.dump();
    std::vector<std::string> keys;
    for (const auto& row : all["value"]) keys.push_back(row["key"]);
    // Keys are compared in the order the server lists them.
    EXPECT_EQ(keys, (std::vector<std::string>{"language", "sidebar_collapsed", "theme"}));

    EXPECT_EQ(ipc("set_config", {{"key", "theme"}, {"value", "dark"}}), Json::parse(R"({"ok":true,"value":null})"));
    EXPECT_EQ(ipc("get_config", {{"key", "theme"}}), Json::parse(R"({"ok":true,"value":"dark"})"));
    EXPECT_EQ(ipc("get_config", {{"key", 5}}),
              Json::parse(R"({"ok":false,"error":"invalid args `key` for command `get_config`: invalid type: integer `5`, expected a string"})"));
    EXPECT_EQ(ipc("no_such_command"), Json::parse(R"({"ok":false,"error":"Command no_such_command not found"})"));
    // The command name is percent-encoded by hand: %3A is ':' and %7C is '|', as the error text
    // shows. set_url_encode(false) sends it unchanged.
    EXPECT_EQ(ipc("plugin%3Awindow%7Cset_title", {{"label", "main"}, {"value", "x"}}),
              Json::parse(R"({"ok":false,"error":"plugin:window|set_title not allowed"})"));
    EXPECT_EQ(post("/__ipc/get_all_config", "{not json"), 400);
}

TEST_F(TestServerTest, NotesSurviveTheRoundTripThroughTheServer) {
    start();
    auto created = ipc("create_note", {{"input", {{"title", "周计划"}, {"content", "# 周计划\n- [ ] 写报告"}}}});
    ASSERT_EQ(created["ok"], true) << created.dump();
    auto id = created["value"]["id"];
    ASSERT_TRUE(id.is_number_integer()) << created.dump();

    auto read = ipc("get_note", {{"id", id}});
    ASSERT_EQ(read["ok"], true) << read.dump();
    EXPECT_EQ(read["value"]["title"], "周计划");
    EXPECT_EQ(read["value"]["content"], "# 周计划\n- [ ] 写报告");
    // A note created without a folder reads back with a null folder_id.
    EXPECT_TRUE(read["value"]["folder_id"].is_null());
    EXPECT_EQ(ipc("create_note", {{"input", {{"title", "  "}, {"content", ""}}}}),
              Json::parse(R"({"ok":false,"error":"参数无效: 笔记标题不能为空"})"));
}

TEST_F(TestServerTest, AnswersOnlyItsOwnLoopbackNames) {
    start();
    struct Case {
        std::string host;
        int status;
    } cases[] = {
        {fmt::format("127.0.0.1:{}", port), 200},
        {fmt::format("localhost:{}", port), 200},
        {fmt::format("attacker.example:{}", port), 403},
        {fmt::format("127.0.0.1:{}", port + 1), 403},
        {"127.0.0.1", 403},
        {"localhost", 403},
    };
    for (const auto& c : cases) {
        // The explicit Host header replaces the one the client would send.
        auto response = client->Get("/__fake/calls", {{"Host", c.host}});
        ASSERT_TRUE(response) << c.host;
        EXPECT_EQ(response->status, c.status) << c.host;
    }
    auto command = client->Post("/__ipc/get_all_config", {{"Host", "attacker.example"}}, "{}", "application/json");
    ASSERT_TRUE(command);
    EXPECT_EQ(command->status, 403);
}

TEST_F(TestServerTest, StreamsBackendEventsInOrder) {
    start();
    std::promise<void> opened;
    std::promise<std::vector<std::string>> received;
    // The reader thread has its own client because the stream holds its connection open.
    // Server-sent events are split on blank lines, and only the text after a "data: " prefix is
    // kept.
    std::thread reader([&] {
        httplib::Client stream("127.0.0.1", port);
        stream.set_read_timeout(60s);
        std::string buffer;
        std::vector<std::string> events;
        bool open = false;
        stream.Get("/__events", [&](const char* data, std::size_t size) {
            buffer.append(data, size);
            // One chunk may hold several messages or only part of one, so all complete messages
            // are taken out and any remainder waits in buffer for the next chunk.
            for (auto end = buffer.find("\n\n"); end != std::string::npos; end = buffer.find("\n\n")) {
                std::string message = buffer.substr(0, end);
                buffer.erase(0, end + 2);
                if (message.starts_with("data: ")) events.push_back(message.substr(6));
            }
            // The stream counts as open on its first chunk, so the events below are posted only
            // once the server has sent something. If it sends nothing, the 30 s wait fails.
            if (!open) {
                open = true;
                opened.set_value();
            }
            // Returning false once three events have arrived ends the Get, which lets the thread
            // deliver its result.
            return events.size() < 3;
        });
        received.set_value(events);
    });
    ASSERT_EQ(opened.get_future().wait_for(30s), std::future_status::ready);

    EXPECT_EQ(post("/__fake/event", R"({"name":"tray:new-note","payload":null})"), 204);
    EXPECT_EQ(post("/__fake/event", R"({"name":"open-md-file","payload":"笔记\n一.md"})"), 204);
    EXPECT_EQ(post("/__fake/event", R"({"name":"app:always-on-top-changed","payload":true})"), 204);
    // A body without a name is refused with 400 and never reaches the stream, as the expected list
    // of three shows.
    EXPECT_EQ(post("/__fake/event", R"({"payload":true})"), 400);
    auto events = received.get_future();
    ASSERT_EQ(events.wait_for(30s), std::future_status::ready);
    reader.join();
    EXPECT_EQ(events.get(), (std::vector<std::string>{
                                R"({"name":"tray:new-note","payload":null})",
                                R"({"name":"open-md-file","payload":"笔记\n一.md"})",
                                R"({"name":"app:always-on-top-changed","payload":true})",
                            }));
}

// One queued dialog answer is used up by the first open call, so the second returns null. The call
// record includes the refused opener call but leaves out the store load.
TEST_F(TestServerTest, FakeDialogAnswersReachThePageAndCallsAreRecorded) {
    start();
    EXPECT_EQ(post("/__fake/dialog", R"({"kind":"open","answer":"/home/me/读书笔记.md"})"), 204);
    Json open_args = Json::parse(R"({"options":{"multiple":false,"directory":false,"filters":[{"name":"Markdown","extensions":["md","markdown"]}]}})");
    EXPECT_EQ(ipc("plugin%3Adialog%7Copen", open_args), Json::parse(R"({"ok":true,"value":"/home/me/读书笔记.md"})"));
    // Nothing queued: the user cancelled.
    EXPECT_EQ(ipc("plugin%3Adialog%7Copen", open_args), Json::parse(R"({"ok":true,"value":null})"));
    EXPECT_EQ(ipc("plugin%3Awindow%7Cminimize", {{"label", "main"}}), Json::parse(R"({"ok":true,"value":null})"));
    EXPECT_EQ(ipc("plugin%3Aopener%7Copen_url", {{"url", "file:///etc/passwd"}}),
              Json::parse(R"({"ok":false,"error":"Not allowed to open url file:///etc/passwd"})"));
    // The store is not a desktop call and is left out of the record.
    EXPECT_EQ(ipc("plugin%3Astore%7Cload", {{"path", "settings.json"}}), Json::parse(R"({"ok":true,"value":1})"));

    // The three rejected bodies are a non-string answer, an unknown kind, and a missing answer.
    for (const char* bad : {R"({"kind":"open","answer":3})", R"({"kind":"colour","answer":null})", R"({"kind":"open"})"})
        EXPECT_EQ(post("/__fake/dialog", bad), 400) << bad;

    auto calls = client->Get("/__fake/calls");
    ASSERT_TRUE(calls);
    Json expected = Json::array({
        {{"cmd", "plugin:dialog|open"}, {"args", open_args}},
        {{"cmd", "plugin:dialog|open"}, {"args", open_args}},
        {{"cmd", "plugin:window|minimize"}, {"args", {{"label", "main"}}}},
        {{"cmd", "plugin:opener|open_url"}, {"args", {{"url", "file:///etc/passwd"}}}},
    });
    EXPECT_EQ(Json::parse(calls->body), expected);

    // /__emit takes an encoded event name in the path and a JSON body. A name containing a space,
    // or a body that is not JSON, is refused.
    EXPECT_EQ(post("/__emit/ui%3Aalways-on-top-changed", "true"), 204);
    EXPECT_EQ(post("/__emit/ui%20always", "true"), 400);
    EXPECT_EQ(post("/__emit/ui%3Aalways-on-top-changed", "{oops"), 400);
}

// Files under the static folder are served with their content type; query strings are ignored. Any
// other path, including an encoded "..", falls back to index.html. Only HTML responses carry the
// security policy header.
TEST_F(TestServerTest, ServesTheStaticFolderUnderThePolicyAndNothingOutsideIt) {
    auto site = root / "site";
    testing::write_file(site / "index.html", "<!doctype html><div id=\"root\"></div>");
    testing::write_file(site / "assets" / "index-abc.js", "export {};");
    testing::write_file(site / "assets" / "index-abc.css", "body{}");
    testing::write_file(root / "secret.txt", "not for the page");
    // The link points outside the site, and the case below expects index.html rather than the
    // linked file's content.
    std::filesystem::create_symlink(root / "secret.txt", site / "link.txt");
    start({"--static", site.string()});

    struct Case {
        const char* path;
        const char* body;
        const char* type;
        bool policy;
    } cases[] = {
        {"/", "<!doctype html><div id=\"root\"></div>", "text/html", true},
        {"/index.html", "<!doctype html><div id=\"root\"></div>", "text/html", true},
        {"/notes/12", "<!doctype html><div id=\"root\"></div>", "text/html", true},
        {"/assets/index-abc.js", "export {};", "text/javascript", false},
        {"/assets/index-abc.css?v=1", "body{}", "text/css", false},
        {"/%2e%2e/secret.txt", "<!doctype html><div id=\"root\"></div>", "text/html", true},
        {"/link.txt", "<!doctype html><div id=\"root\"></div>", "text/html", true},
    };
    for (const auto& c : cases) {
        auto response = client->Get(c.path);
        ASSERT_TRUE(response) << c.path;
        EXPECT_EQ(response->status, 200) << c.path;
        EXPECT_EQ(response->body, c.body) << c.path;
        EXPECT_EQ(response->get_header_value("Content-Type"), c.type) << c.path;
        EXPECT_EQ(response->get_header_value("Content-Security-Policy"),
                  c.policy ? std::string(context::kContentSecurityPolicy) : "")
            << c.path;
    }
}

TEST_F(TestServerTest, SendsCommandRepliesUncompressedWhateverTheBrowserOffers) {
    start();
    // Without automatic decompression, a compressed reply would show up as a Content-Encoding
    // header and a body that fails JSON parsing.
    client->set_decompress(false);
    auto response = client->Post("/__ipc/get_all_config", {{"Accept-Encoding", "gzip, deflate, br, zstd"}}, "{}",
                                 "application/json");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->get_header_value("Content-Encoding"), "");
    EXPECT_EQ(Json::parse(response->body)["ok"], true) << response->body;
}

TEST_F(TestServerTest, EndsCleanlyOnTerminationWithAStreamOpen) {
    start();
    std::promise<void> opened;
    std::thread reader([&] {
        httplib::Client stream("127.0.0.1", port);
        stream.set_read_timeout(60s);
        bool open = false;
        // The receiver always returns true, so Get ends only when the server closes the
        // connection. That lets join() below return after terminate().
        stream.Get("/__events", [&](const char*, std::size_t) {
            if (!open) {
                open = true;
                opened.set_value();
            }
            return true;
        });
    });
    ASSERT_EQ(opened.get_future().wait_for(30s), std::future_status::ready);
    // SIGTERM arrives while the event stream is still connected; the server must still exit
    // normally with status 0.
    int status = server->terminate();
    reader.join();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Each command line here lacks something or holds a bad value: no arguments, no data folder, a
// data folder without a value, a non-numeric port, or an unknown option. Each must print nothing
// and exit with status 2.
TEST(TestServerArgumentsTest, RefusesAnIncompleteCommandLine) {
    for (std::vector<std::string> args : {std::vector<std::string>{}, {"--port", "0"}, {"--data-dir"},
                                          {"--data-dir", "/tmp/x", "--port", "http"}, {"--data-dir", "/tmp/x", "--colour", "red"}}) {
        // wait_for_exit below resets pid_, so the destructor only closes the pipe.
        ServerProcess server(args);
        EXPECT_EQ(server.first_line(), "");
        int status = server.wait_for_exit();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << fmt::format("{}", fmt::join(args, " "));
    }
}

}  // namespace
}  // namespace cairnote
