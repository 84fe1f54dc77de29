#pragma once
// Time stamps the program writes itself (the database writes its own with datetime()).

#include <ctime>
#include <string>

namespace cairnote::core {

// `when` in the machine's local time, formatted with strftime's `format`.
std::string local_time_text(std::time_t when, const char* format);
inline std::string local_time_text(const char* format) { return local_time_text(std::time(nullptr), format); }

}  // namespace cairnote::core
