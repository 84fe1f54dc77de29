#pragma once
// The two chat protocols the assistant speaks, both streamed: a local Ollama service ("/api/chat",
// one JSON object per line) and OpenAI-compatible chat completions (server-sent "data: " lines).
// Failures are plain texts for the user; the callers wrap them as errors.

#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http.hpp"
#include "core/signals.hpp"
#include "model/records.hpp"

namespace cairnote::services {

struct ChatMessage {
    std::string role;  // "system", "user" or "assistant"
    std::string content;
};

struct ReplySink {
    std::function<void(const std::string&)> on_token;         // every answer piece, in order
    std::function<void(const std::string&)> on_stream_error;  // the stream broke while being read
};

struct ProviderReply {
    std::string text;  // every piece joined
    bool cancelled = false;
};

// How long a request may wait on the network before it is given up, so that a connection lost
// while the machine slept never holds a worker for good.
struct ProviderLimits {
    // Name lookup, TCP and TLS: a local service answers at once, a remote one within seconds.
    long connect_seconds = 30;
    // No byte at all for this long, in either direction. The wait for the first piece counts
    // too, and a local model may first have to be read from disk and then read a long prompt
    // (the notes drawn on) on a CPU before it answers: minutes. Ten minutes leave room for that.
    long stall_seconds = 600;
};

// Streams the answer of `model` to `messages`. Stops at the first wait after the flag is set,
// also while the body of an error answer is read.
std::expected<ProviderReply, std::string> stream_provider_reply(const model::AiModel& model,
                                                                const std::vector<ChatMessage>& messages,
                                                                const ReplySink& sink,
                                                                const core::CancelChannel::Receiver& cancel,
                                                                const ProviderLimits& limits = {});

// "ollama", or one of the four chat-completion services.
bool is_supported_provider(std::string_view provider);

// {"messages":[{"content":…,"role":…}],"model":…,"stream":true}, keys in byte order.
std::string chat_request_body(std::string_view model_id, const std::vector<ChatMessage>& messages);
std::string ollama_chat_url(std::string_view api_url);
std::string chat_completions_url(std::string_view api_url);
std::string ollama_error_text(std::string_view address, const core::http::Failure& failure);
std::string provider_error_message(long status, std::string_view body);

// Drops everything from a "<" up to and including the next ">", and any ">" outside a tag.
// Entities stay as written.
std::string strip_html_tags(std::string_view text);

// Cuts a byte stream into lines at "\n". A line is handed out only once complete, so a character
// whose bytes arrive in two pieces is decoded whole.
class LineSplitter {
public:
    // The complete lines that `bytes` finishes, without their "\n", decoded as UTF-8.
    std::vector<std::string> feed(std::string_view bytes);
    // What is left after the last "\n", decoded.
    std::string rest() const;

private:
    std::string buffer_;
};

}  // namespace cairnote::services
