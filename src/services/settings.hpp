#pragma once
// User settings: rows of the app_config table, read and written one value at a time. The helpers
// on `AppState` take the database lock themselves for their one statement, so callers must not
// hold it; the forms on `core::Db` run under the caller's lock, inside its transaction.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "model/app_config.hpp"

namespace cairnote::services {

// The value of a key, or none. Only a poisoned lock or a statement that cannot be prepared is an
// error; any other failure reads as a missing key.
Result<std::optional<std::string>> get_config_value(AppState& state, std::string_view key);
// Inserts or replaces a value, stamping updated_at; created_at of an existing row is kept.
Unit set_config_value(AppState& state, std::string_view key, std::string_view value);
// True when a row was deleted.
Result<bool> delete_config_value(AppState& state, std::string_view key);

Result<std::optional<std::string>> get_config_value(core::Db& db, std::string_view key);
Unit set_config_value(core::Db& db, std::string_view key, std::string_view value);

// Bodies of the settings commands.
Result<std::vector<model::AppConfig>> get_all_config(AppState& state);
Result<std::string> get_config(AppState& state, std::string_view key);
Unit set_config(AppState& state, std::string_view key, std::string_view value);
Unit delete_config(AppState& state, std::string_view key);

}  // namespace cairnote::services
