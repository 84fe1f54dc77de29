#pragma once
// HTTP requests over libcurl, one transfer per request: the status and headers first, then the
// body read piece by piece as it arrives, with a stop flag that interrupts a blocked read at once.
// TLS peers are always verified against the system's CA store; the environment's proxy settings
// apply unless a request asks to go direct. Redirects are never followed, so credentials go only
// to the host they were given for. No time-out is set unless a request names one: a caller either
// stops a stalled transfer through its stop flag or bounds it with a stall limit.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/signals.hpp"

namespace cairnote::core::http {

struct BasicAuth {
    std::string username;
    std::string password;
};

struct Request {
    std::string method = "GET";  // any method: GET, POST, PUT, PROPFIND, ...
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    std::optional<BasicAuth> basic_auth;
    bool direct = false;  // true: no proxy at all, neither configured nor from the environment
    // 0: no limit. Connecting (name lookup, TCP and TLS handshakes) may take this long.
    long connect_timeout_seconds = 0;
    // 0: no limit. A transfer that moves no byte in either direction for this long is given up
    // (Failure::Kind::Timeout).
    long stall_seconds = 0;
    // Follows up to ten redirects, to https addresses only; off: a redirect is the response.
    bool follow_https_redirects = false;
};

// A URL as text made fit for the request line: blanks, control characters, non-ASCII characters
// (as their UTF-8 bytes) and the characters a URL may not hold are percent-encoded; everything
// else, "%" included, stays as written.
std::string escape_url(std::string_view url);
// One path segment percent-encoded: only letters, digits and "-._~" stay, so the result can
// never step into another folder ("/", "%2F" and ".." are all encoded).
std::string encode_path_segment(std::string_view segment);

// Why a transfer failed, in libcurl's own words.
struct Failure {
    enum class Kind {
        Connect,  // name lookup, refused or unreachable peer, TLS handshake
        Timeout,
        Other,
    };
    Kind kind = Kind::Other;
    std::string description;

    bool is_connect_or_timeout() const { return kind != Kind::Other; }
};

// "404 Not Found"; a code without a standard reason phrase reads "599 <unknown status code>".
std::string status_text(long code);

// A response body as text, decoded by the charset its Content-Type names (UTF-8 when none is
// named or the name is unknown); bytes that do not decode become U+FFFD.
std::string body_text(std::string_view bytes, const std::optional<std::string>& content_type);

// One request in flight. Open sends it and waits for the response headers; read then hands out
// the body as it comes.
class Transfer {
public:
    // With a stop flag, a service that never answers can still be left: the transfer then comes
    // back stopped, without a status.
    static std::expected<std::unique_ptr<Transfer>, Failure> open(const Request& request,
                                                                  const CancelChannel::Receiver* cancel = nullptr);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    bool stopped() const { return stopped_; }
    long status() const { return status_; }
    bool success() const { return status_ >= 200 && status_ <= 299; }
    // Header names in lower case; a repeated header keeps its last value.
    const std::map<std::string, std::string>& headers() const { return headers_; }
    std::optional<std::string> header(std::string_view lower_case_name) const;

    enum class ReadOutcome { Bytes, End, Cancelled };
    struct Piece {
        ReadOutcome outcome = ReadOutcome::End;
        std::string bytes;
    };
    // Waits for whichever comes first: body bytes, the end of the body, or the stop flag set.
    // A failure while receiving is the error.
    std::expected<Piece, Failure> read(const CancelChannel::Receiver* cancel = nullptr);
    // The rest of the body as one text.
    std::expected<std::string, Failure> read_all();

private:
    struct Handles;
    Transfer();
    std::expected<void, Failure> pump(int wait_ms);  // one round of poll and perform
    Failure failure_of(int code) const;

    std::unique_ptr<Handles> handles_;
    long status_ = 0;
    bool headers_done_ = false;
    bool finished_ = false;
    bool stopped_ = false;
    bool follow_redirects_ = false;
    int result_ = 0;
    std::string pending_;
    std::map<std::string, std::string> headers_;
    char error_buffer_[256] = {};

    friend std::size_t transfer_write(char*, std::size_t, std::size_t, void*);
    friend std::size_t transfer_header(char*, std::size_t, std::size_t, void*);
};

// Sends a request and reads its whole body: for short exchanges (WebDAV listings, uploads).
struct Response {
    long status = 0;
    std::map<std::string, std::string> headers;
    std::string body;
};
std::expected<Response, Failure> fetch(const Request& request);

}  // namespace cairnote::core::http
