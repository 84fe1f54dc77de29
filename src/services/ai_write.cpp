/*
 * Builds the chat request for a writing action and streams the default model's answer as events.
 * write_assist_prompt picks the system prompt, build_write_assist_messages lays out the turns, and
 * stream_write_assist sends them and forwards each piece.
 */
#include "services/ai_write.hpp"

#include <fmt/format.h>

#include "core/unicode.hpp"
#include "services/ai_models.hpp"

namespace cairnote::services {

std::string_view write_assist_prompt(std::string_view action) {
    if (action == "continue")
        return "你是一个写作助手。请根据上下文和已有内容，自然地续写下去。只输出续写内容，不要重复已有内容。使用中文。";
    if (action == "summarize") return "你是一个写作助手。请对以下文本进行简洁的总结概括。使用中文。";
    if (action == "rewrite")
        return "你是一个写作助手。请改写以下文本，使其表达更加流畅、专业。保持原意不变。只输出改写后的内容。使用中文。";
    if (action == "translate_en") return "你是一个翻译助手。请将以下文本翻译为英文。只输出翻译结果。";
    if (action == "translate_zh") return "你是一个翻译助手。请将以下文本翻译为中文。只输出翻译结果。";
    if (action == "expand") return "你是一个写作助手。请对以下文本进行扩展，补充更多细节和论述。使用中文。";
    if (action == "shorten") return "你是一个写作助手。请精简以下文本，保留核心信息，减少冗余。使用中文。";
    return "你是一个写作助手。请按照用户的要求处理文本。使用中文。";
}

std::vector<ChatMessage> build_write_assist_messages(std::string_view action, std::string_view selected_text,
                                                     std::string_view context) {
    std::vector<ChatMessage> messages{{"system", std::string(write_assist_prompt(action))}};
    // Tested before the tags are removed: a context of bare markup still adds the turn.
    if (!context.empty()) {
        auto prepared = strip_html_tags(context);
        // The context is cut after stripping, so up to 500 characters of text go in. The fixed
        // assistant reply keeps user and assistant turns alternating before the selection.
        messages.push_back(
            {"user", fmt::format("以下是笔记的上下文内容（供参考）：\n{}", core::char_slice(prepared, 0, 500))});
        messages.push_back({"assistant", "好的，我已了解上下文。请提供需要处理的文本。"});
    }
    messages.push_back({"user", strip_html_tags(selected_text)});
    return messages;
}

Unit stream_write_assist(AppState& state, const AiEmit& emit, std::string_view action, std::string_view selected_text,
                         std::string_view context, const core::CancelChannel::Receiver& cancel) {
    auto model = TRY(get_default_ai_model(state));
    auto messages = build_write_assist_messages(action, selected_text, context);
    // Both handlers hold emit by reference and are called only during stream_provider_reply below.
    ReplySink sink{
        .on_token = [&](const std::string& piece) { emit("ai-write:token", piece); },
        .on_stream_error = [&](const std::string& text) { emit("ai-write:error", text); },
    };
    auto reply = stream_provider_reply(model, messages, sink, cancel);
    // A failure returns without ai-write:done, after any pieces already emitted. A cancelled reply
    // still counts as success and emits it.
    if (!reply) return fail(AppError::custom(reply.error()));
    emit("ai-write:done", "");
    return {};
}

}  // namespace cairnote::services
