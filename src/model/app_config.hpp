#pragma once

#include <string>

#include "core/json_write.hpp"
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

inline void write_json(core::JsonWriter& out, const AppConfig& config) {
    out.begin_object().field("key", config.key).field("value", config.value).end_object();
}

// Every record's form as a JSON tree: `model::to_json(record)`.
using core::to_json;

}  // namespace cairnote::model
