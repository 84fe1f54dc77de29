#pragma once
// A loopback HTTP server that answers from a script: each request gets the next scripted
// response, written byte for byte, and is recorded with its head and body. A script can pause
// between pieces, wait at a gate the test opens, hold the connection open (a stalled stream)
// or cut it off mid-body (a broken stream). One request per connection.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace cairnote::testing {

struct RecordedRequest {
    std::string method;
    std::string target;  // the path and query as sent
    std::string head;    // the request line and headers exactly as received
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
    std::string body;

    // The value of the first header of that name (compared without case).
    std::optional<std::string> header(std::string_view name) const;
};

class ScriptedResponse {
public:
    // A whole response with a Content-Length.
    static ScriptedResponse text(int status, std::string_view body, std::string_view content_type = "text/plain");
    // Status line and headers of a chunked response; add the body with chunk() and end it with end().
    static ScriptedResponse chunked(int status, std::string_view content_type);
    // Anything at all, as raw bytes.
    static ScriptedResponse raw(std::string bytes);

    ScriptedResponse& chunk(std::string_view bytes);               // one chunk of a chunked body
    ScriptedResponse& chunks(const std::vector<std::string>& pieces);
    ScriptedResponse& end();                                       // the closing empty chunk
    ScriptedResponse& send(std::string bytes);                     // raw bytes
    ScriptedResponse& pause(std::chrono::milliseconds gap);        // lets the client read what came before
    ScriptedResponse& gate();                                      // waits for open_gate()
    ScriptedResponse& hold();                                      // stays open until the client goes away
    // After the steps, the connection is closed; without end() a chunked body is thereby cut off.

    struct Step {
        enum class Kind { Send, Pause, Gate, Hold } kind;
        std::string bytes;
        std::chrono::milliseconds gap{0};
    };
    const std::vector<Step>& steps() const { return steps_; }

private:
    std::vector<Step> steps_;
};

class ScriptedHttpServer {
public:
    ScriptedHttpServer();
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    int port() const { return port_; }
    std::string url() const;  // "http://127.0.0.1:PORT"

    // Responses are used in the order queued; with none left a request gets 404.
    void enqueue(ScriptedResponse response);
    std::vector<RecordedRequest> requests() const;
    // Waits until `count` requests have arrived; false on time-out.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // Releases every response waiting at a gate, now and later.
    void open_gate();
    // Connections whose client went away while the script held them or waited at a gate.
    std::size_t abandoned_connections() const;

private:
    void accept_loop();
    void serve(int fd);
    bool wait_while_open(int fd, bool for_gate);

    int listen_fd_ = -1;
    int port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<ScriptedResponse> queue_;
    std::vector<RecordedRequest> requests_;
    bool gate_open_ = false;
    bool stopping_ = false;
    std::size_t abandoned_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> connections_;
};

}  // namespace cairnote::testing
