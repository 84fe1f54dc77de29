#pragma once
// Time stamps the program writes itself (the database writes its own with datetime()).

#include <ctime>
#include <string>

namespace cairnote::core {

// `when` in the machine's local time, formatted with strftime's `format`.
std::string local_time_text(std::time_t when, const char* format);
inline std::string local_time_text(const char* format) { return local_time_text(std::time(nullptr), format); }

// The form of the time stamps the program puts in its own records ("exportedAt" of a sync
// manifest, "finishedAt" of a sync result): local time, "2024-05-01T08:30:00", no zone.
inline constexpr const char* kLocalStampFormat = "%Y-%m-%dT%H:%M:%S";
inline std::string local_time_stamp() { return local_time_text(kLocalStampFormat); }

}  // namespace cairnote::core
