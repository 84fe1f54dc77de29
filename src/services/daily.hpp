#pragma once
// Daily notes: one ordinary note marked as the note of a calendar day.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "model/records.hpp"

namespace cairnote::services {

// Checks a "YYYY-MM-DD" text without touching the database. Each part is read as a signed 32-bit
// number (so "+3" passes), the month must lie in 1-12 and the day in 1-31; the day is not held
// against the length of its month.
Unit validate_daily_date(std::string_view date);

// The day's live daily note, or none.
Result<std::optional<model::Note>> get_daily(AppState& state, std::string_view date);
// The day's live daily note, created under the same hold of the lock when there is none.
Result<model::Note> get_or_create_daily(AppState& state, std::string_view date);
// The days of a month that have a live daily note, latest first (once per note).
Result<std::vector<std::string>> list_daily_dates(AppState& state, std::int32_t year, std::int32_t month);

}  // namespace cairnote::services
