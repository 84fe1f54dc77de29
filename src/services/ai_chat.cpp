/*
 * Stores each question and answer of a conversation and drives one answer from end to end.
 * stream_chat_reply reads the conversation's model, gathers related notes when asked, and stores
 * the question. It then sends the history through build_chat_messages with each window of
 * kHistoryWindows in turn, until the provider stops reporting a context-length failure. Tokens and
 * stream errors leave through the emit callback as they arrive, and the finished or stopped answer
 * is stored afterwards. A registry in the shared state maps a key to the sender of a stop channel,
 * so cancel_ai_answer can reach the receiver that a running request watches.
 */
#include "services/ai_chat.hpp"

#include <fmt/format.h>

#include "core/logging.hpp"
#include "core/unicode.hpp"
#include "services/ai_models.hpp"
#include "services/ai_retrieval.hpp"

namespace cairnote::services {

namespace {

// The logger target under which each attempt and each shortened-history retry is reported.
constexpr std::string_view kLogTarget = "cairnote_lib::services::ai";

// Writes the row and reads it back through last_insert_rowid under the same lock. No other write
// can come between the two, so the returned record carries the id and created_at that the database
// assigned.
Result<model::AiMessage> insert_ai_message(AppState& state, std::int64_t conversation_id, std::string_view role,
                                           std::string_view content, const std::optional<std::string>& references) {
    auto db = TRY(state.lock_db());
    TRY(db->execute("INSERT INTO ai_messages (conversation_id, role, content, references_json)\n"
                    "             VALUES (?1, ?2, ?3, ?4)",
                    conversation_id, role, content, references));
    return db->query_row(
        "SELECT id, conversation_id, role, content, references_json, created_at\n"
        "             FROM ai_messages WHERE id = ?1",
        model::ai_message_from_row, db->last_insert_rowid());
}

// Moves the conversation up in the most-recently-active order; it is called after each stored
// message.
Unit touch_ai_conversation(AppState& state, std::int64_t conversation_id) {
    auto db = TRY(state.lock_db());
    TRY(db->execute("UPDATE ai_conversations SET updated_at = datetime('now', 'localtime') WHERE id = ?1",
                    conversation_id));
    return {};
}

// Used only to take back a stored question whose request failed, so a failed question leaves no
// row behind.
Unit delete_ai_message(AppState& state, std::int64_t id) {
    auto db = TRY(state.lock_db());
    TRY(db->execute("DELETE FROM ai_messages WHERE id = ?1", id));
    return {};
}

// Only a conversation that still has the default title is named; every failure is ignored.
void set_chat_title(AppState& state, std::int64_t conversation_id, std::string_view question) {
    // The title comes from this answer's question. The update below only touches a conversation
    // still titled with the default, so after the first answered question, or after a rename,
    // later questions change nothing.
    auto title = chat_title(question);
    // A question made only of white space collapses to nothing, and the default title is then
    // kept.
    if (title.empty()) return;
    auto db = state.lock_db();
    if (!db) return;
    (void)(*db)->execute(
        "UPDATE ai_conversations\n             SET title = ?1, updated_at = datetime('now', 'localtime')\n"
        "             WHERE id = ?2 AND title = '新对话'",
        title, conversation_id);
}

// Both codes are matched as substrings anywhere in the provider's error text. Either one sends
// stream_chat_reply on to a shorter history window instead of failing.
bool is_context_length_failure(std::string_view text) {
    return text.find("context_length_exceeded") != std::string_view::npos ||
           text.find("convert_request_failed") != std::string_view::npos;
}

// Note ids become a JSON array for the references column, so {3, 7} gives "[3,7]". No ids store
// NULL rather than "[]".
std::optional<std::string> references_json(const std::vector<std::int64_t>& ids) {
    if (ids.empty()) return std::nullopt;
    return nlohmann::json(ids).dump();
}

}  // namespace

// The entry keeps the receiver and a weak reference to the sender, taken before the sender moves
// into the registry. unregister_ai_cancel uses it later to tell whether the registered sender is
// still this one.
Result<AiCancelEntry> register_ai_cancel(AppState& state, std::int64_t key) {
    auto [sender, receiver] = core::CancelChannel::open();
    AiCancelEntry entry{std::move(receiver), sender};
    auto registry = TRY(state.ai_cancel_tokens.lock());
    // The registry holds the only reference: removing the entry closes the channel.
    (*registry)[key] = std::move(sender);
    return entry;
}

Unit unregister_ai_cancel(AppState& state, std::int64_t key, const AiCancelEntry& entry) {
    auto registry = TRY(state.ai_cancel_tokens.lock());
    // A replaced entry's sender is gone, so its weak reference no longer matches anything.
    auto own = entry.sender.lock();
    // Erases only when the weak reference still resolves to the very pointer stored. For example,
    // request A registers key 5, request B replaces it, and A, finishing later, finds B's sender
    // under 5 and leaves it in place.
    if (auto it = registry->find(key); it != registry->end() && own && it->second == own) registry->erase(it);
    return {};
}

Unit cancel_ai_answer(AppState& state, std::int64_t key) {
    auto registry = TRY(state.ai_cancel_tokens.lock());
    // Only sets the flag. The entry stays until the answering request unregisters it, and an
    // unknown key is not an error.
    if (auto it = registry->find(key); it != registry->end()) it->second->set(true);
    return {};
}

// With an empty note context (retrieval off), only the base prompt is sent. Otherwise the
// relevance rules and the note text follow it after blank lines.
std::string chat_system_text(std::string_view note_context) {
    if (note_context.empty()) return std::string(kChatSystemPrompt);
    return fmt::format(
        "{}\n\n接下来会提供检索到的笔记片段。请先判断这些笔记是否真的与用户问题相关：\n"
        "· 若相关：基于笔记内容回答，必要时引用标题。\n"
        "· 若不相关（例如笔记内容与用户问的主题明显无关）：请直接回答「未在笔记中找到相关内容」，不要从无关笔记里拼凑答案。\n\n{}",
        kChatSystemPrompt, note_context);
}

std::vector<ChatMessage> build_chat_messages(std::string_view provider, const std::string& system_text,
                                             const std::vector<model::AiMessage>& history, std::size_t window) {
    std::vector<ChatMessage> messages;
    // That service takes no system message in the message list.
    if (provider != "claude") messages.push_back({"system", system_text});
    // The window counts messages, not question-answer pairs. With 25 stored messages and window
    // 20, the start is index 5; a history no longer than the window starts at 0.
    std::size_t start = history.size() >= window ? history.size() - window : 0;
    // Moves the start forward to the first user message, so the request never opens with an
    // assistant reply. If no user message follows, the start stays where the window put it.
    for (std::size_t i = start; i < history.size(); ++i) {
        if (history[i].role == "user") {
            start = i;
            break;
        }
    }
    // Starting from "system" means the first history message, a user one, is never taken for a
    // repeat.
    std::string previous_role = "system";
    // For user A, user B, assistant C, the request carries user B and then assistant C.
    for (std::size_t i = start; i < history.size(); ++i) {
        const auto& message = history[i];
        // Of several messages in a row with one role (a question left without an answer), only
        // the last is sent: the services expect the roles to alternate.
        if (message.role == previous_role && !messages.empty()) messages.pop_back();
        messages.push_back({message.role, message.content});
        previous_role = message.role;
    }
    return messages;
}

// Counts code points, not bytes, so a 30-character question keeps its first 24 characters and gets
// "…" appended.
std::string chat_title(std::string_view question) {
    std::u32string collapsed;
    bool in_space = false;
    for (char32_t c : core::to_u32(question)) {
        if (core::is_white_space(c)) {
            in_space = true;
            continue;
        }
        // A space is written only before a following visible character and never first. This trims
        // leading and trailing white space and turns each inner run into one space.
        if (in_space && !collapsed.empty()) collapsed.push_back(U' ');
        in_space = false;
        collapsed.push_back(c);
    }
    if (collapsed.size() > 24) return core::to_utf8(collapsed.substr(0, 24)) + "…";
    return core::to_utf8(collapsed);
}

Unit stream_chat_reply(AppState& state, const AiEmit& emit, const core::CancelChannel::Receiver& cancel,
                       std::int64_t conversation_id, const std::string& question, bool use_rag) {
    // The model id is read in its own block so that the database lock is released before
    // get_ai_model, which takes the lock itself.
    std::int64_t model_id = 0;
    {
        auto db = TRY(state.lock_db());
        model_id = TRY(db->query_row("SELECT model_id FROM ai_conversations WHERE id = ?1", core::read_i64,
                                     conversation_id));
    }
    auto model = TRY(get_ai_model(state, model_id));

    NoteContext context;
    // Retrieval runs before the question is stored, so a retrieval failure leaves no question row.
    if (use_rag) {
        auto notes = TRY(find_related_notes(state, question));
        context = build_note_context(notes);
    }

    // Storing the question first makes query_ai_messages return it as the last history message. A
    // provider failure below deletes it again.
    auto stored_question = TRY(insert_ai_message(state, conversation_id, "user", question,
                                                 references_json(context.note_ids)));
    TRY(touch_ai_conversation(state, conversation_id));
    auto history = TRY(query_ai_messages(state, conversation_id));
    auto system_text = chat_system_text(context.text);

    // Pieces leave as "ai:token" and mid-stream read failures as "ai:error". Both lambdas capture
    // emit by reference, and emit outlives every attempt.
    ReplySink sink{
        .on_token = [&](const std::string& piece) { emit("ai:token", piece); },
        .on_stream_error = [&](const std::string& text) { emit("ai:error", text); },
    };
    auto& log = core::logger(kLogTarget);
    std::optional<ProviderReply> reply;
    std::string last_failure;
    // For example, a conversation too long at 20 and at 10 messages is sent with its last 4. Only
    // a context-length failure moves on to the next window.
    for (std::size_t window : kHistoryWindows) {
        auto messages = build_chat_messages(model.provider, system_text, history, window);
        log.info("AI Request: model={}, messages={}, max_history={}", model.model_id, messages.size(), window);
        // No request is made for a provider the assistant does not speak; the question stays.
        if (!is_supported_provider(model.provider))
            return fail(AppError::custom(fmt::format("不支持的模型提供商: {}", model.provider)));
        auto attempt = stream_provider_reply(model, messages, sink, cancel);
        if (attempt) {
            reply = std::move(*attempt);
            break;
        }
        // Any other failure ends the answer at once, with the provider's text as the error.
        if (!is_context_length_failure(attempt.error())) {
            (void)delete_ai_message(state, stored_question.id);
            return fail(AppError::custom(attempt.error()));
        }
        log.warn("API 请求失败(max_history={}), 尝试减少历史: {}", window, attempt.error());
        last_failure = attempt.error();
    }
    // Reached only when every window, 0 included, failed for length. The question is removed and
    // the last length failure is returned.
    if (!reply) {
        (void)delete_ai_message(state, stored_question.id);
        return fail(AppError::custom(last_failure));
    }

    // A stopped answer still stores whatever text had arrived, and it also ends with the
    // conversation-id event below.
    if (reply->cancelled) emit("ai:done", "cancelled");
    // The answer is stored only after streaming ends. If storing fails, the question stays without
    // an answer, and build_chat_messages later cuts such a lone question out of its run.
    TRY(insert_ai_message(state, conversation_id, "assistant", reply->text, std::nullopt));
    TRY(touch_ai_conversation(state, conversation_id));
    set_chat_title(state, conversation_id, question);
    emit("ai:done", conversation_id);
    return {};
}

}  // namespace cairnote::services
