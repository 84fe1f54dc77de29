/*
 * Reads and writes the ai_models and ai_conversations tables and lists a conversation's
 * ai_messages. Each call takes the database lock from the shared state for its own statements. The
 * two SELECT column lists are kept once and reused, because the row readers expect their columns
 * in that order. Calls that return the written row release the lock before calling get_ai_model,
 * which locks again. For the same reason, create_ai_conversation looks up the default model before
 * it locks.
 */
#include "services/ai_models.hpp"

#include <fmt/format.h>

namespace cairnote::services {

namespace {

// The column order must match model::ai_model_from_row; every model query appends its WHERE or
// ORDER BY to this text.
constexpr std::string_view kSelectModel =
    "SELECT id, name, provider, api_url, api_key, model_id, is_default, created_at\n             FROM ai_models";
// The same rule holds here for model::ai_conversation_from_row.
constexpr std::string_view kSelectConversation = "SELECT id, title, model_id, created_at, updated_at FROM ai_conversations";

}  // namespace

Result<std::vector<model::AiModel>> list_ai_models(AppState& state) {
    auto db = TRY(state.lock_db());
    // is_default DESC puts the flagged model (value 1) before the rest, which follow in creation
    // order.
    return db->query_all(fmt::format("{} ORDER BY is_default DESC, created_at", kSelectModel), model::ai_model_from_row);
}

Result<model::AiModel> create_ai_model(AppState& state, const model::AiModelInput& input) {
    std::int64_t id = 0;
    {
        auto db = TRY(state.lock_db());
        TRY(db->execute("INSERT INTO ai_models (name, provider, api_url, api_key, model_id)\n             "
                        "VALUES (?1, ?2, ?3, ?4, ?5)",
                        input.name, input.provider, input.api_url, input.api_key, input.model_id));
        // The id is taken while the lock is still held, so it belongs to this insert. The block
        // then ends, freeing the lock for get_ai_model.
        id = db->last_insert_rowid();
    }
    return get_ai_model(state, id);
}

Result<model::AiModel> update_ai_model(AppState& state, std::int64_t id, const model::AiModelInput& input) {
    {
        auto db = TRY(state.lock_db());
        TRY(db->execute("UPDATE ai_models SET name = ?1, provider = ?2, api_url = ?3, api_key = ?4, model_id = ?5\n"
                        "             WHERE id = ?6",
                        input.name, input.provider, input.api_url, input.api_key, input.model_id, id));
    }
    // An id with no row changes nothing above and fails here, when the read-back finds no row.
    return get_ai_model(state, id);
}

Unit delete_ai_model(AppState& state, std::int64_t id) {
    auto db = TRY(state.lock_db());
    TRY(db->execute("DELETE FROM ai_models WHERE id = ?1", id));
    return {};
}

Unit set_default_ai_model(AppState& state, std::int64_t id) {
    auto db = TRY(state.lock_db());
    // Clearing every flag first leaves at most one default. With models 1 (default) and 2, setting
    // 2 leaves only 2 flagged.
    TRY(db->execute("UPDATE ai_models SET is_default = 0"));
    TRY(db->execute("UPDATE ai_models SET is_default = 1 WHERE id = ?1", id));
    return {};
}

Result<std::vector<model::AiConversation>> list_ai_conversations(AppState& state) {
    auto db = TRY(state.lock_db());
    return db->query_all(fmt::format("{} ORDER BY updated_at DESC", kSelectConversation),
                         model::ai_conversation_from_row);
}

Result<model::AiConversation> create_ai_conversation(AppState& state, const std::optional<std::string>& title,
                                                     std::optional<std::int64_t> model_id) {
    // A given empty title is kept as it is; only a missing title becomes the default one.
    std::string chosen_title = title.value_or(std::string(kNewConversationTitle));
    // The default model is looked up before the lock below is taken, since get_default_ai_model
    // locks for itself. With no default and no id given, its no-row error is returned and nothing
    // is inserted.
    std::int64_t chosen_model = model_id ? *model_id : TRY(get_default_ai_model(state)).id;
    auto db = TRY(state.lock_db());
    TRY(db->execute("INSERT INTO ai_conversations (title, model_id) VALUES (?1, ?2)", chosen_title, chosen_model));
    // The read-back uses last_insert_rowid under the same lock, so the row returned is the one
    // just inserted.
    return db->query_row(fmt::format("{} WHERE id = ?1", kSelectConversation), model::ai_conversation_from_row,
                         db->last_insert_rowid());
}

Unit delete_ai_conversation(AppState& state, std::int64_t id) {
    auto db = TRY(state.lock_db());
    TRY(db->execute("DELETE FROM ai_conversations WHERE id = ?1", id));
    return {};
}

Unit rename_ai_conversation(AppState& state, std::int64_t id, const std::string& title) {
    auto db = TRY(state.lock_db());
    TRY(db->execute("UPDATE ai_conversations SET title = ?1, updated_at = datetime('now', 'localtime') WHERE id = ?2",
                    title, id));
    return {};
}

Unit update_ai_conversation_model(AppState& state, std::int64_t id, std::int64_t model_id) {
    auto db = TRY(state.lock_db());
    auto changed = TRY(db->execute(
        "UPDATE ai_conversations SET model_id = ?1, updated_at = datetime('now', 'localtime') WHERE id = ?2", model_id,
        id));
    // execute returns the number of changed rows, and zero means no conversation had this id.
    // Rename and delete, by contrast, succeed silently on an unknown id.
    if (changed == 0) return fail(AppError::custom(fmt::format("对话 {} 不存在", id)));
    return {};
}

Result<model::AiModel> get_default_ai_model(AppState& state) {
    auto db = TRY(state.lock_db());
    // LIMIT 1 takes whichever flagged row the database returns first.
    return db->query_row(fmt::format("{} WHERE is_default = 1 LIMIT 1", kSelectModel), model::ai_model_from_row);
}

Result<model::AiModel> get_ai_model(AppState& state, std::int64_t id) {
    auto db = TRY(state.lock_db());
    return db->query_row(fmt::format("{} WHERE id = ?1", kSelectModel), model::ai_model_from_row, id);
}

Result<std::vector<model::AiMessage>> query_ai_messages(AppState& state, std::int64_t conversation_id) {
    auto db = TRY(state.lock_db());
    return db->query_all(
        "SELECT id, conversation_id, role, content, references_json, created_at\n"
        "             FROM ai_messages WHERE conversation_id = ?1 ORDER BY created_at",
        model::ai_message_from_row, conversation_id);
}

}  // namespace cairnote::services
