#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/sqlite.hpp"

namespace cairnote::model {

// One row of the settings table.
struct AppConfig {
    std::string key;
    std::string value;
};

inline Result<AppConfig> app_config_from_row(const core::Row& row) {
    return AppConfig{TRY(row.text(0)), TRY(row.text(1))};
}

inline nlohmann::ordered_json to_json(const AppConfig& config) {
    return {{"key", config.key}, {"value", config.value}};
}

}  // namespace cairnote::model
