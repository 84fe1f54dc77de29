/*
 * Registers the AI commands. Each handler gets the app state through require_state, reads its
 * named arguments, calls the matching service and turns the result into a Reply; a TRY that fails
 * ends the handler with that error. The two streaming commands run inside with_cancel_entry, which
 * registers a stop flag under a key for the length of the call. The cancel commands call
 * cancel_ai_answer with that same key. A send is keyed by its conversation id, while every
 * write-assist request shares the single kWriteAssistCancelKey.
 */
#include "services/ai_chat.hpp"
#include "services/ai_models.hpp"
#include "services/ai_write.hpp"

#include "commands/areas.hpp"

namespace cairnote::commands {

namespace {

services::AiEmit emitter(const CommandContext& ctx) {
    // Captures ctx by reference; the emitter is used only inside the streaming call, which returns
    // before the command does.
    return [&ctx](std::string_view name, const nlohmann::ordered_json& payload) { ctx.emit(name, payload); };
}

// Runs a streamed answer with its stop flag registered under `key` for as long as it runs (or
// until a later request under the same key takes its place).
template <typename F>
Reply with_cancel_entry(AppState& state, std::int64_t key, F&& run) {
    // A failed registration answers with its display text, and run is never called.
    auto entry = services::register_ai_cancel(state, key);
    if (!entry) return std::unexpected(entry.error().display());
    // run executes synchronously, so the entry stays registered for the whole stream and is
    // removed only after it returns.
    Unit outcome = run(entry->receiver);
    // A failed removal answers in place of the outcome.
    if (auto removed = services::unregister_ai_cancel(state, key, *entry); !removed)
        return std::unexpected(removed.error().display());
    // Reached only when removal succeeded; the outcome's error, if any, becomes the reply.
    return to_reply(std::move(outcome));
}

}  // namespace

void register_ai_commands(Registry& r) {
    r.add("list_ai_models", [](const Args&, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "list_ai_models"));
        return to_reply(services::list_ai_models(*state));
    });
    r.add("create_ai_model", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "create_ai_model"));
        auto input = TRY(args.get_with("input", model::deserialize_ai_model_input));
        return to_reply(services::create_ai_model(*state, input));
    });
    r.add("update_ai_model", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "update_ai_model"));
        auto id = TRY(args.get<std::int64_t>("id"));
        auto input = TRY(args.get_with("input", model::deserialize_ai_model_input));
        return to_reply(services::update_ai_model(*state, id, input));
    });
    r.add("delete_ai_model", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "delete_ai_model"));
        auto id = TRY(args.get<std::int64_t>("id"));
        return to_reply(services::delete_ai_model(*state, id));
    });
    r.add("set_default_ai_model", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "set_default_ai_model"));
        auto id = TRY(args.get<std::int64_t>("id"));
        return to_reply(services::set_default_ai_model(*state, id));
    });
    r.add("list_ai_conversations", [](const Args&, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "list_ai_conversations"));
        return to_reply(services::list_ai_conversations(*state));
    });
    r.add("create_ai_conversation", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "create_ai_conversation"));
        // Both title and modelId may be absent and are passed on as empty optionals.
        auto title = TRY(args.get_optional<std::string>("title"));
        auto model_id = TRY(args.get_optional<std::int64_t>("modelId"));
        return to_reply(services::create_ai_conversation(*state, title, model_id));
    });
    r.add("delete_ai_conversation", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "delete_ai_conversation"));
        auto id = TRY(args.get<std::int64_t>("id"));
        return to_reply(services::delete_ai_conversation(*state, id));
    });
    r.add("rename_ai_conversation", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "rename_ai_conversation"));
        auto id = TRY(args.get<std::int64_t>("id"));
        auto title = TRY(args.get<std::string>("title"));
        return to_reply(services::rename_ai_conversation(*state, id, title));
    });
    r.add("update_ai_conversation_model", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "update_ai_conversation_model"));
        auto id = TRY(args.get<std::int64_t>("id"));
        auto model_id = TRY(args.get<std::int64_t>("modelId"));
        return to_reply(services::update_ai_conversation_model(*state, id, model_id));
    });
    r.add("list_ai_messages", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "list_ai_messages"));
        auto conversation_id = TRY(args.get<std::int64_t>("conversationId"));
        return to_reply(services::query_ai_messages(*state, conversation_id));
    });

    r.add("send_ai_message", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "send_ai_message"));
        auto conversation_id = TRY(args.get<std::int64_t>("conversationId"));
        auto message = TRY(args.get<std::string>("message"));
        // When useRag is absent it defaults to true.
        auto use_rag = TRY(args.get_optional<bool>("useRag")).value_or(true);
        // Keyed by conversation id, so cancel_ai_generation for the same id reaches this stream,
        // and streams for different conversations keep separate entries.
        return with_cancel_entry(*state, conversation_id, [&](const core::CancelChannel::Receiver& cancel) {
            return services::stream_chat_reply(*state, emitter(ctx), cancel, conversation_id, message, use_rag);
        });
    });
    r.add("cancel_ai_generation", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "cancel_ai_generation"));
        auto conversation_id = TRY(args.get<std::int64_t>("conversationId"));
        // Uses the same key the send registered, which is the conversation id.
        return to_reply(services::cancel_ai_answer(*state, conversation_id));
    });
    r.add("ai_write_assist", [](const Args& args, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "ai_write_assist"));
        auto action = TRY(args.get<std::string>("action"));
        auto selected_text = TRY(args.get<std::string>("selectedText"));
        // When context is absent it is passed as an empty string.
        auto context = TRY(args.get_optional<std::string>("context")).value_or("");
        return with_cancel_entry(
            *state, services::kWriteAssistCancelKey, [&](const core::CancelChannel::Receiver& cancel) {
                // stream_write_assist takes the cancel receiver as its last argument, unlike
                // stream_chat_reply, which takes it third.
                return services::stream_write_assist(*state, emitter(ctx), action, selected_text, context, cancel);
            });
    });
    r.add("cancel_ai_write_assist", [](const Args&, CommandContext& ctx) -> Reply {
        auto state = TRY(require_state(ctx, "cancel_ai_write_assist"));
        // Takes no arguments; the fixed key is all it needs.
        return to_reply(services::cancel_ai_answer(*state, services::kWriteAssistCancelKey));
    });
}

}  // namespace cairnote::commands
