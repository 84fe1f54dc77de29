#pragma once
// The writing assistant: turns a selection into a new text (continue, summarise, rewrite,
// translate, expand, shorten) with the default model and streams it as events. Nothing is stored.

#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "core/signals.hpp"
#include "services/ai_chat.hpp"

namespace cairnote::services {

// The system prompt of an action; names are compared exactly, an unknown one gets the general prompt.
std::string_view write_assist_prompt(std::string_view action);
// The request: the prompt, the note's context (cut to 500 characters) when there is one, the selection.
std::vector<ChatMessage> build_write_assist_messages(std::string_view action, std::string_view selected_text,
                                                     std::string_view context);

Unit stream_write_assist(AppState& state, const AiEmit& emit, std::string_view action, std::string_view selected_text,
                         std::string_view context, const core::CancelChannel::Receiver& cancel);

}  // namespace cairnote::services
