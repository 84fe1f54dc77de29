#pragma once
// AI models and conversations as stored rows. Nothing here checks a model's values: a provider
// the assistant does not speak is stored as given and fails only when a request is made.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "model/inputs.hpp"
#include "model/records.hpp"

namespace cairnote::services {

inline constexpr std::string_view kNewConversationTitle = "新对话";

// The default model first, the others by creation time.
Result<std::vector<model::AiModel>> list_ai_models(AppState& state);
// A new model is never the default, not even the first one.
Result<model::AiModel> create_ai_model(AppState& state, const model::AiModelInput& input);
// Replaces all five fields (no key given clears the stored key); an unknown id fails at the read-back.
Result<model::AiModel> update_ai_model(AppState& state, std::int64_t id, const model::AiModelInput& input);
// Its conversations and their messages go with it. No other model becomes the default.
Unit delete_ai_model(AppState& state, std::int64_t id);
// Clears every flag, then sets this one: an unknown id leaves no default.
Unit set_default_ai_model(AppState& state, std::int64_t id);

// The most recently active first.
Result<std::vector<model::AiConversation>> list_ai_conversations(AppState& state);
// No title: "新对话". No model: the default one, whose absence fails before anything is written.
Result<model::AiConversation> create_ai_conversation(AppState& state, const std::optional<std::string>& title,
                                                     std::optional<std::int64_t> model_id);
Unit delete_ai_conversation(AppState& state, std::int64_t id);
Unit rename_ai_conversation(AppState& state, std::int64_t id, const std::string& title);
// A missing conversation is "对话 {id} 不存在".
Unit update_ai_conversation_model(AppState& state, std::int64_t id, std::int64_t model_id);

// These take the database lock themselves: never call them with it held. No row is the
// database's "Query returned no rows".
Result<model::AiModel> get_default_ai_model(AppState& state);
Result<model::AiModel> get_ai_model(AppState& state, std::int64_t id);
// Oldest first.
Result<std::vector<model::AiMessage>> query_ai_messages(AppState& state, std::int64_t conversation_id);

}  // namespace cairnote::services
