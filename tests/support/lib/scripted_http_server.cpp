/*
 * Serves scripted HTTP answers on a loopback port so tests can drive a client through exact byte
 * sequences, delays and stalls. A `ScriptedResponse` is only a list of steps (send bytes, pause,
 * wait for the gate, hold) that `serve` plays later. Responses are queued by the test and taken in
 * the order requests arrive, one per connection. Each accepted connection runs on its own thread,
 * which reads one request, records it, and plays the next script, or a 404 when the queue is
 * empty. The queue, recorded requests, gate, stop flag and abandoned count share one mutex and one
 * condition variable, which wakes both test waits and gate or hold waits.
 */
#include "support/lib/scripted_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <fmt/format.h>

namespace cairnote::testing {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view reason(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 204: return "No Content";
        case 207: return "Multi-Status";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 418: return "I'm a teapot";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

// Loops over partial sends. `MSG_NOSIGNAL` makes a peer that has gone away return an error instead
// of raising SIGPIPE.
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

}  // namespace

// Header names compare case-insensitively, and the first match wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (lower(key) == lower(name)) return value;
    return std::nullopt;
}

// --- scripts ---------------------------------------------------------------------------------

ScriptedResponse ScriptedResponse::text(int status, std::string_view body, std::string_view content_type) {
    ScriptedResponse response;
    // The length comes from the body itself, and `Connection: close` keeps the client from reusing
    // the connection.
    response.send(fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                              status, reason(status), content_type, body.size(), body));
    return response;
}

ScriptedResponse ScriptedResponse::chunked(int status, std::string_view content_type) {
    ScriptedResponse response;
    // Sends only the head; the body follows through `chunk` and ends with `end`.
    response.send(fmt::format(
        "HTTP/1.1 {} {}\r\nContent-Type: {}\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n", status,
        reason(status), content_type));
    return response;
}

ScriptedResponse ScriptedResponse::raw(std::string bytes) {
    ScriptedResponse response;
    response.send(std::move(bytes));
    return response;
}

ScriptedResponse& ScriptedResponse::chunk(std::string_view bytes) {
    // The chunk size is written in hex, so 26 bytes give `1a`. An empty piece writes `0\r\n\r\n`,
    // which is the same terminator `end` sends.
    return send(fmt::format("{:x}\r\n{}\r\n", bytes.size(), bytes));
}

ScriptedResponse& ScriptedResponse::chunks(const std::vector<std::string>& pieces) {
    for (const auto& piece : pieces) chunk(piece);
    return *this;
}

ScriptedResponse& ScriptedResponse::end() { return send("0\r\n\r\n"); }

ScriptedResponse& ScriptedResponse::send(std::string bytes) {
    steps_.push_back({Step::Kind::Send, std::move(bytes), {}});
    return *this;
}

ScriptedResponse& ScriptedResponse::pause(std::chrono::milliseconds gap) {
    steps_.push_back({Step::Kind::Pause, {}, gap});
    return *this;
}

ScriptedResponse& ScriptedResponse::gate() {
    steps_.push_back({Step::Kind::Gate, {}, {}});
    return *this;
}

ScriptedResponse& ScriptedResponse::hold() {
    steps_.push_back({Step::Kind::Hold, {}, {}});
    return *this;
}

// --- server ----------------------------------------------------------------------------------

ScriptedHttpServer::ScriptedHttpServer() {
    // Binding to port 0 lets the kernel pick a free loopback port, which `getsockname` reads back
    // into `port_`.
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("scripted server: socket");
    int yes = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listen_fd_, 16) != 0)
        throw std::runtime_error("scripted server: bind");
    socklen_t length = sizeof address;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The acceptor starts only after the socket listens and the port is known.
    acceptor_ = std::thread([this] { accept_loop(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
    {
        std::lock_guard lock(mutex_);
        // `stopping_` is set and waiters are woken first, so gate and hold waits end. Shutting
        // down the listening socket then makes `accept4` fail, ending the accept loop. The
        // acceptor is joined before the swap, so no connection thread can be added after the list
        // is taken.
        stopping_ = true;
    }
    changed_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    ::close(listen_fd_);
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(mutex_);
        connections.swap(connections_);
    }
    for (auto& connection : connections) connection.join();
}

std::string ScriptedHttpServer::url() const { return fmt::format("http://127.0.0.1:{}", port_); }

void ScriptedHttpServer::enqueue(ScriptedResponse response) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(response));
}

std::vector<RecordedRequest> ScriptedHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool ScriptedHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // Counts all requests recorded since construction, not just new ones.
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void ScriptedHttpServer::open_gate() {
    {
        std::lock_guard lock(mutex_);
        // The gate stays open once opened, so every later gate step passes at once.
        gate_open_ = true;
    }
    changed_.notify_all();
}

std::size_t ScriptedHttpServer::abandoned_connections() const {
    std::lock_guard lock(mutex_);
    return abandoned_;
}

void ScriptedHttpServer::accept_loop() {
    for (;;) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;  // shut down
        // `stopping_` is checked under the same lock that guards `connections_`. A connection
        // accepted during shutdown is therefore closed rather than given a thread the destructor
        // would miss.
        std::lock_guard lock(mutex_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

// True when the wait ended because the gate opened; false when the client left or the server stops.
bool ScriptedHttpServer::wait_while_open(int fd, bool for_gate) {
    // Checks every 10 ms for a stop or an open gate, then peeks at the socket. A readable socket
    // whose peek returns 0 or an error means the client closed, which counts as abandoned.
    // Readable data that is not a close just continues the wait. A hold waits only for a stop or a
    // departing client.
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (changed_.wait_for(lock, std::chrono::milliseconds(10),
                                  [&] { return stopping_ || (for_gate && gate_open_); }))
                return !stopping_;
        }
        pollfd watch{fd, POLLIN, 0};
        if (::poll(&watch, 1, 0) > 0) {
            char byte;
            if (::recv(fd, &byte, 1, MSG_PEEK) <= 0) {
                std::lock_guard lock(mutex_);
                ++abandoned_;
                return false;
            }
        }
    }
}

void ScriptedHttpServer::serve(int fd) {
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    std::string received;
    char buffer[8192];
    std::size_t head_end = std::string::npos;
    // Reads until the blank line ending the head. Body bytes that came in the same reads stay in
    // `received`.
    while ((head_end = received.find("\r\n\r\n")) == std::string::npos) {
        auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            ::close(fd);
            return;
        }
        received.append(buffer, static_cast<std::size_t>(n));
    }

    RecordedRequest request;
    request.head = received.substr(0, head_end + 4);
    std::size_t line_end = request.head.find("\r\n");
    // The request line is split at its first two spaces: `GET /dav/a HTTP/1.1` gives method `GET`
    // and target `/dav/a`.
    std::string_view request_line(request.head.data(), line_end);
    auto first = request_line.find(' ');
    auto second = request_line.find(' ', first + 1);
    request.method = std::string(request_line.substr(0, first));
    request.target = std::string(request_line.substr(first + 1, second - first - 1));
    std::size_t content_length = 0;
    // Each header line is split at its first colon, with leading spaces dropped from the value.
    for (std::size_t at = line_end + 2; at < head_end;) {
        std::size_t end = request.head.find("\r\n", at);
        std::string_view line(request.head.data() + at, end - at);
        auto colon = line.find(':');
        std::string name(line.substr(0, colon));
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        if (lower(name) == "content-length") content_length = std::strtoull(std::string(value).c_str(), nullptr, 10);
        request.headers.emplace_back(std::move(name), std::string(value));
        at = end + 2;
    }
    request.body = received.substr(head_end + 4);
    // Reads until the declared length is reached or the peer stops sending. A short body is
    // recorded as it is.
    while (request.body.size() < content_length) {
        auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.body.append(buffer, static_cast<std::size_t>(n));
    }

    std::optional<ScriptedResponse> response;
    {
        std::lock_guard lock(mutex_);
        // The request is recorded and waiters are woken before the script plays.
        // `wait_for_requests` therefore sees it even while a gate or hold keeps the response open.
        requests_.push_back(request);
        if (!queue_.empty()) {
            response = std::move(queue_.front());
            queue_.pop_front();
        }
    }
    changed_.notify_all();
    if (!response) response = ScriptedResponse::text(404, "no scripted response");

    for (const auto& step : response->steps()) {
        bool go_on = true;
        switch (step.kind) {
            case ScriptedResponse::Step::Kind::Send: go_on = send_all(fd, step.bytes); break;
            case ScriptedResponse::Step::Kind::Pause: std::this_thread::sleep_for(step.gap); break;
            case ScriptedResponse::Step::Kind::Gate: go_on = wait_while_open(fd, true); break;
            case ScriptedResponse::Step::Kind::Hold: go_on = wait_while_open(fd, false); break;
        }
        // Playback stops as soon as a send fails, or a wait ends without the gate opening.
        if (!go_on) break;
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

}  // namespace cairnote::testing
