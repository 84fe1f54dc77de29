/*
 * Builds AppError's display and debug texts and turns OS error numbers into text of the form
 * "<text> (os error N)".
 */
#include "core/app_error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace cairnote {

std::string os_error_text(int error_number) {
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    return fmt::format("{} (os error {})", text, error_number);
}

AppError AppError::io_errno(int error_number) { return io(os_error_text(error_number)); }

// Codes in the system or generic category carry errno values, so they are worded like the
// operating system. Other categories keep their own message as a plain I/O text.
AppError AppError::io(const std::error_code& code) {
    if (code.category() == std::system_category() || code.category() == std::generic_category())
        return io_errno(code.value());
    return io(code.message());
}

std::string AppError::display() const {
    switch (kind_) {
    case Kind::Io: return "IO 错误: " + message_;
    case Kind::Database: return "数据库错误: " + message_;
    case Kind::Json: return "JSON 解析错误: " + message_;
    case Kind::Zip: return "ZIP 错误: " + message_;
    case Kind::NotFound: return "未找到: " + message_;
    case Kind::InvalidInput: return "参数无效: " + message_;
    case Kind::Custom: return message_;
    }
    // Reached only for a kind value outside the enumerators.
    return message_;
}

std::string AppError::debug() const {
    static constexpr const char* names[] = {"Io", "Database", "Json", "Zip", "NotFound", "InvalidInput", "Custom"};
    // The array is indexed by the Kind value, so its names must stay in the enum's declaration
    // order.
    return fmt::format("{}({})", names[static_cast<int>(kind_)], message_);
}

}  // namespace cairnote
