/*
 * Reads and writes single rows of the app_config key-value table. Each AppState form takes the
 * database lock and calls the matching core::Db form, so its statement runs under one hold. The
 * config commands add caller-facing rules: a missing key becomes not_found and an empty key is
 * refused.
 */
#include "services/settings.hpp"

#include <fmt/format.h>

namespace cairnote::services {

namespace {

AppError missing_key(std::string_view key) { return AppError::not_found(fmt::format("配置项 '{}' 不存在", key)); }

}  // namespace

Result<std::optional<std::string>> get_config_value(AppState& state, std::string_view key) {
    auto db = TRY(state.lock_db());
    return get_config_value(*db, key);
}

Result<std::optional<std::string>> get_config_value(core::Db& db, std::string_view key) {
    auto statement = TRY(db.prepare("SELECT value FROM app_config WHERE key = ?1"));
    // A bind failure reads as a missing key, not as an error.
    if (!statement.bind_all(key)) return std::nullopt;
    auto has_row = statement.step();
    // A step error and an empty result both give no value.
    if (!has_row || !*has_row) return std::nullopt;
    auto value = statement.row().text(0);
    // If column 0 cannot be read as text, the key also reads as missing.
    if (!value) return std::nullopt;
    return std::move(*value);
}

Unit set_config_value(AppState& state, std::string_view key, std::string_view value) {
    auto db = TRY(state.lock_db());
    return set_config_value(*db, key, value);
}

Unit set_config_value(core::Db& db, std::string_view key, std::string_view value) {
    // This is an upsert: for an existing key, only value and updated_at change. The time is the
    // local time.
    TRY(db.execute("INSERT INTO app_config (key, value, updated_at) VALUES (?1, ?2, datetime('now', 'localtime')) "
                   "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
                   key, value));
    return {};
}

Result<bool> delete_config_value(AppState& state, std::string_view key) {
    auto db = TRY(state.lock_db());
    // execute returns the number of affected rows, so more than zero means the key existed.
    return TRY(db->execute("DELETE FROM app_config WHERE key = ?1", key)) > 0;
}

Result<std::vector<model::AppConfig>> get_all_config(AppState& state) {
    auto db = TRY(state.lock_db());
    return db->query_all("SELECT key, value FROM app_config ORDER BY key", model::app_config_from_row);
}

Result<std::string> get_config(AppState& state, std::string_view key) {
    auto value = TRY(get_config_value(state, key));
    if (!value) return fail(missing_key(key));
    return std::move(*value);
}

Unit set_config(AppState& state, std::string_view key, std::string_view value) {
    // The empty-key rule lives only here, and set_config_value itself accepts an empty key.
    if (key.empty()) return fail(AppError::invalid_input("配置键不能为空"));
    return set_config_value(state, key, value);
}

Unit delete_config(AppState& state, std::string_view key) {
    // Lock and statement errors propagate through TRY. A false result, meaning no row was deleted,
    // becomes not_found.
    if (!TRY(delete_config_value(state, key))) return fail(missing_key(key));
    return {};
}

}  // namespace cairnote::services
