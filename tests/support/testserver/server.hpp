#pragma once
// The loopback test server: the real backend (data folder, database, dispatcher, platform router)
// with fake platform parts, reached over HTTP on 127.0.0.1 by the browser tests and by suites
// that drive the whole program as a process.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace cairnote::testserver {

struct ServerOptions {
    std::filesystem::path data_dir;
    int port = 0;  // 0: a free one
    std::optional<std::filesystem::path> static_dir;
};

class TestServer {
public:
    // Prepares the data folder as the program does and builds the backend; the error text says
    // what failed.
    static std::expected<std::unique_ptr<TestServer>, std::string> create(const ServerOptions& options);
    ~TestServer();

    // Binds 127.0.0.1 and answers the port bound.
    std::expected<int, std::string> bind();
    // Serves until stop(); false when serving could not start.
    bool run();
    // Ends the event streams and the server; may be called from any thread, also before run().
    void stop();

private:
    struct Parts;
    explicit TestServer(std::unique_ptr<Parts> parts);
    void install_routes();

    std::unique_ptr<Parts> parts_;
};

}  // namespace cairnote::testserver
