#pragma once
// The home dashboard and the about page: a greeting, the facts of this installation, the counters
// and the recent writing trend. Nothing here writes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "core/json_read.hpp"
#include "model/records.hpp"

namespace cairnote::services {

// The greeting that tests the command channel. Its one error is a plain text, sent without prefix.
core::Parsed<std::string> greet(std::string_view name);

// The system the program was built for, its version and its folders; an empty data folder (not
// resolved) reads "unknown". Neither folder is created or looked at.
model::SystemInfo get_system_info(const std::filesystem::path& data_dir);

// Today's date in the process's local time zone, "YYYY-MM-DD".
std::string local_date_today();

Result<model::DashboardStats> get_dashboard_stats(AppState& state);

// Notes and words per day of last edit, oldest first, from `days` (30 unless sent) days before
// today's local date. A negative count is not a valid date shift: the answer is empty.
Result<std::vector<model::DailyWritingStat>> get_writing_trend(AppState& state, std::optional<std::int32_t> days);

}  // namespace cairnote::services
