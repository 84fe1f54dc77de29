/*
 * Stores, lists, updates and deletes note templates. Each command takes the database lock itself.
 * Create and update release it before reading the row back through get_template_by_id, which locks
 * again. Names are checked for blankness before any lock is taken.
 */
#include "services/templates.hpp"

#include <fmt/format.h>

#include "core/unicode.hpp"

namespace cairnote::services {

namespace {

// The column order must match what model::note_template_from_row reads.
constexpr std::string_view kSelectTemplate =
    "SELECT id, name, description, content, created_at FROM note_templates";

Unit require_template_name(std::string_view name) {
    if (core::is_blank(name)) return fail(AppError::invalid_input("模板名称不能为空"));
    return {};
}

// Used by update and delete to report an unknown id.
AppError missing_template(std::int64_t id) { return AppError::not_found(fmt::format("模板 {} 不存在", id)); }

}  // namespace

Result<model::NoteTemplate> get_template_by_id(AppState& state, std::int64_t id) {
    auto db = TRY(state.lock_db());
    return db->query_row(fmt::format("{} WHERE id = ?1", kSelectTemplate), model::note_template_from_row, id);
}

Result<std::vector<model::NoteTemplate>> list_templates(AppState& state) {
    auto db = TRY(state.lock_db());
    return db->query_all(fmt::format("{} ORDER BY id", kSelectTemplate), model::note_template_from_row);
}

Result<model::NoteTemplate> create_template(AppState& state, const model::NoteTemplateInput& input) {
    TRY(require_template_name(input.name));
    // Declared outside the block so the id outlives the lock guard, which is released at the
    // block's closing brace.
    std::int64_t id = 0;
    {
        auto db = TRY(state.lock_db());
        TRY(db->execute("INSERT INTO note_templates (name, description, content) VALUES (?1, ?2, ?3)", input.name,
                        input.description, input.content));
        id = db->last_insert_rowid();
    }
    // The read-back takes the lock again: it is not re-entrant.
    return get_template_by_id(state, id);
}

Result<model::NoteTemplate> update_template(AppState& state, std::int64_t id, const model::NoteTemplateInput& input) {
    TRY(require_template_name(input.name));
    {
        auto db = TRY(state.lock_db());
        auto changed = TRY(db->execute(
            "UPDATE note_templates SET name = ?1, description = ?2, content = ?3 WHERE id = ?4", input.name,
            input.description, input.content, id));
        // No changed row means no template has the id, and this is answered before any read-back.
        if (changed == 0) return fail(missing_template(id));
    }
    return get_template_by_id(state, id);
}

Unit delete_template(AppState& state, std::int64_t id) {
    auto db = TRY(state.lock_db());
    // Deleting an unknown id fails as not found instead of succeeding quietly.
    if (TRY(db->execute("DELETE FROM note_templates WHERE id = ?1", id)) == 0) return fail(missing_template(id));
    return {};
}

}  // namespace cairnote::services
