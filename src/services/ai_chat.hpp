#pragma once
// Answering a question in a stored conversation: the question is stored, related notes are
// gathered, the conversation goes to its model with a shorter history whenever the model says
// it is too long, and the answer streams out as events before it is stored. Also the registry
// of stop flags through which a running answer (chat or writing assistant) is stopped.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_state.hpp"
#include "core/signals.hpp"
#include "model/records.hpp"
#include "services/ai_provider.hpp"

namespace cairnote::services {

// How the assistant's events leave the service; a failed emission changes nothing.
using AiEmit = std::function<void(std::string_view name, const nlohmann::ordered_json& payload)>;

// The registry key of the writing assistant; chat answers use their conversation id.
inline constexpr std::int64_t kWriteAssistCancelKey = -1;

// A running answer's stop flag: the end it watches, and which registry entry is its own.
struct AiCancelEntry {
    core::CancelChannel::Receiver receiver;
    // Only identifies the entry: the registry keeps the one owning reference, so that replacing
    // the entry closes the channel.
    std::weak_ptr<core::CancelChannel::Sender> sender;
};

// Puts a fresh stop flag under `key`, replacing (and closing) an earlier one.
Result<AiCancelEntry> register_ai_cancel(AppState& state, std::int64_t key);
// Removes the entry under `key` when it is still the one `entry` made. A request that ends after
// a later one took its key leaves the later one's flag in place, so that one can still be stopped.
Unit unregister_ai_cancel(AppState& state, std::int64_t key, const AiCancelEntry& entry);
// Sets the flag under `key`, when there is one.
Unit cancel_ai_answer(AppState& state, std::int64_t key);

inline constexpr std::string_view kChatSystemPrompt =
    "你是一个Cairnote助手，帮助用户回答问题。请使用中文回答，回答要准确、简洁。\n\n原则：\n"
    "1. 只根据已知信息作答，不要编造事实。\n2. 不确定或信息不足时，请明确说明，不要强行给出结论。";

// The system text: the prompt, and with retrieved notes the relevance rules and the notes.
std::string chat_system_text(std::string_view note_context);
// The request of one attempt: the system message (not for "claude") and the last `window`
// messages of the history, from its first question on, with runs of one role cut to their last.
std::vector<ChatMessage> build_chat_messages(std::string_view provider, const std::string& system_text,
                                             const std::vector<model::AiMessage>& history, std::size_t window);
// The conversation's title after a question: white space collapsed, at most 24 characters and "…".
std::string chat_title(std::string_view question);

// The windows of history tried in turn while the model reports the conversation too long.
inline constexpr std::size_t kHistoryWindows[] = {20, 10, 4, 0};

Unit stream_chat_reply(AppState& state, const AiEmit& emit, const core::CancelChannel::Receiver& cancel,
                       std::int64_t conversation_id, const std::string& question, bool use_rag);

}  // namespace cairnote::services
