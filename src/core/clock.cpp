/*
 * Formats a moment in local time through localtime_r and strftime.
 */
#include "core/clock.hpp"

namespace cairnote::core {

std::string local_time_text(std::time_t when, const char* format) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[128];
    // Output longer than 127 bytes returns 0, giving an empty string.
    std::size_t length = std::strftime(text, sizeof text, format, &local);
    return std::string(text, length);
}

}  // namespace cairnote::core
