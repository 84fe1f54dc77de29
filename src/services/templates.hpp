#pragma once
// Note templates: named pieces of note content. The backend only stores them; nothing links a
// note to the template it came from.

#include <cstdint>
#include <vector>

#include "core/app_state.hpp"
#include "model/inputs.hpp"
#include "model/records.hpp"

namespace cairnote::services {

// One template. Takes the database lock itself, so it is never called with the lock held; a
// missing row is the database's "Query returned no rows", not a NotFound.
Result<model::NoteTemplate> get_template_by_id(AppState& state, std::int64_t id);

// Oldest first (ascending id).
Result<std::vector<model::NoteTemplate>> list_templates(AppState& state);
// The name is checked trimmed but stored exactly as sent.
Result<model::NoteTemplate> create_template(AppState& state, const model::NoteTemplateInput& input);
// Replaces name, description and content; id and created_at stay.
Result<model::NoteTemplate> update_template(AppState& state, std::int64_t id, const model::NoteTemplateInput& input);
Unit delete_template(AppState& state, std::int64_t id);

}  // namespace cairnote::services
