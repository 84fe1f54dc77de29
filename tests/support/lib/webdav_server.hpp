#pragma once
// A real WebDAV server for the sync suites: `rclone serve webdav` on a loopback port of its own
// choosing, serving a folder of the test with one user, over plain HTTP or over HTTPS with a
// certificate the test makes. The server process is stopped (by its id) when the value goes.

#include <filesystem>
#include <optional>
#include <string>

#include <sys/types.h>

namespace cairnote::testing {

struct TlsFiles {
    std::filesystem::path certificate;
    std::filesystem::path key;
};

// A self-signed certificate for 127.0.0.1 and localhost, made with openssl in `dir`.
TlsFiles make_self_signed_certificate(const std::filesystem::path& dir);

class WebDavServer {
public:
    WebDavServer(std::filesystem::path root, std::string user, std::string password,
                 std::optional<TlsFiles> tls = std::nullopt);
    ~WebDavServer();
    WebDavServer(const WebDavServer&) = delete;
    WebDavServer& operator=(const WebDavServer&) = delete;

    bool started() const { return !url_.empty(); }
    // "http://127.0.0.1:PORT" (or https), without a trailing "/"; empty when the start failed.
    const std::string& url() const { return url_; }
    const std::filesystem::path& root() const { return root_; }
    // What the server wrote, for a failure message.
    std::string log() const;

private:
    std::filesystem::path root_;
    std::filesystem::path log_file_;
    pid_t pid_ = -1;
    std::string url_;
};

}  // namespace cairnote::testing
