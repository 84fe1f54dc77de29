#pragma once
// The one error type of the application. Its display text is exactly what the interface shows.

#include <string>
#include <string_view>
#include <system_error>

namespace cairnote {

class AppError {
public:
    enum class Kind { Io, Database, Json, Zip, NotFound, InvalidInput, Custom };

    static AppError io(std::string message) { return {Kind::Io, std::move(message)}; }
    // An I/O error from an errno value, worded like the operating system: "<text> (os error N)".
    static AppError io_errno(int error_number);
    static AppError io(const std::error_code& code);
    static AppError database(std::string message) { return {Kind::Database, std::move(message)}; }
    static AppError json(std::string message) { return {Kind::Json, std::move(message)}; }
    static AppError zip(std::string message) { return {Kind::Zip, std::move(message)}; }
    static AppError not_found(std::string message) { return {Kind::NotFound, std::move(message)}; }
    static AppError invalid_input(std::string message) { return {Kind::InvalidInput, std::move(message)}; }
    static AppError custom(std::string message) { return {Kind::Custom, std::move(message)}; }

    Kind kind() const { return kind_; }
    // The payload's own text: the wrapped error's message or the variant's text.
    const std::string& message() const { return message_; }
    // The text the interface receives: the Chinese prefix and the payload.
    std::string display() const;
    // Variant name with the payload in parentheses, for logs written by developers.
    std::string debug() const;
    // The first four variants wrap a library error; the text variants have no source.
    bool has_source() const { return kind_ <= Kind::Zip; }

    bool operator==(const AppError&) const = default;

private:
    AppError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    Kind kind_;
    std::string message_;
};

// The text the operating system gives an errno value, as "<text> (os error N)".
std::string os_error_text(int error_number);

inline constexpr std::string_view kPoisonedLockText = "poisoned lock: another task failed inside";

}  // namespace cairnote
