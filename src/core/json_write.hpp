#pragma once
// Writing JSON text directly, without building a tree first: the replies of records and of lists
// of records are written field by field into one string. Strings are escaped in the same pass that
// copies them, the way nlohmann's dump escapes them (the forms the interface has always received:
// UTF-8 kept as it is, "\n" and friends short, other control bytes as "\u00xx"); numbers and flags
// are written in place.

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace cairnote::core {

// Appends `text` as a quoted JSON string. Text that is not valid UTF-8 (never the case for text
// read by the strict column readers) has each bad sequence replaced by U+FFFD, as dump(replace) does.
void append_json_string(std::string& out, std::string_view text);

class JsonWriter;

// A record that writes itself: `write_json(JsonWriter&, const T&)`, found next to the record.
template <typename T>
concept JsonRecord = requires(JsonWriter& out, const T& record) { write_json(out, record); };

class JsonWriter {
public:
    JsonWriter() = default;
    explicit JsonWriter(std::size_t expected_bytes) { text_.reserve(expected_bytes); }
    // Writes into `buffer`, emptied first: its memory is used again.
    explicit JsonWriter(std::string buffer) : text_(std::move(buffer)) { text_.clear(); }

    JsonWriter& begin_object() { return open('{'); }
    JsonWriter& end_object() { return close('}'); }
    JsonWriter& begin_array() { return open('['); }
    JsonWriter& end_array() { return close(']'); }

    // An object key. Keys are the records' own field names: plain ASCII, written as they stand.
    JsonWriter& key(std::string_view name) {
        separate();
        text_ += '"';
        text_ += name;
        text_ += "\":";
        need_comma_ = false;
        return *this;
    }

    JsonWriter& string(std::string_view text) {
        separate();
        append_json_string(text_, text);
        return *this;
    }
    JsonWriter& number(std::int64_t value);
    JsonWriter& number(std::uint64_t value);
    JsonWriter& boolean(bool value) {
        separate();
        text_ += value ? "true" : "false";
        return *this;
    }
    JsonWriter& null() {
        separate();
        text_ += "null";
        return *this;
    }
    // A free-form value, dumped compact (bad UTF-8 replaced).
    JsonWriter& tree(const nlohmann::ordered_json& value);
    JsonWriter& tree(const nlohmann::json& value);

    // Any value: flags, integers, text, optionals (absent as null), vectors (as arrays), trees and
    // records that write themselves.
    template <typename T>
    JsonWriter& value(const T& value);

    template <typename T>
    JsonWriter& field(std::string_view name, const T& field_value) {
        key(name);
        return value(field_value);
    }

    const std::string& text() const { return text_; }
    std::string take() { return std::move(text_); }

private:
    void separate() {
        if (need_comma_) text_ += ',';
        need_comma_ = true;
    }
    JsonWriter& open(char bracket) {
        separate();
        text_ += bracket;
        need_comma_ = false;
        return *this;
    }
    JsonWriter& close(char bracket) {
        text_ += bracket;
        need_comma_ = true;
        return *this;
    }

    std::string text_;
    bool need_comma_ = false;
};

namespace json_write_detail {
template <typename T>
inline constexpr bool is_optional = false;
template <typename T>
inline constexpr bool is_optional<std::optional<T>> = true;
template <typename T>
inline constexpr bool is_vector = false;
template <typename T, typename A>
inline constexpr bool is_vector<std::vector<T, A>> = true;
}  // namespace json_write_detail

template <typename T>
JsonWriter& JsonWriter::value(const T& value) {
    using namespace json_write_detail;
    if constexpr (std::is_same_v<T, bool>) {
        return boolean(value);
    } else if constexpr (std::is_same_v<T, std::nullptr_t> || std::is_same_v<T, std::nullopt_t>) {
        return null();
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        return number(static_cast<std::int64_t>(value));
    } else if constexpr (std::is_integral_v<T>) {
        return number(static_cast<std::uint64_t>(value));
    } else if constexpr (std::is_same_v<T, nlohmann::ordered_json> || std::is_same_v<T, nlohmann::json>) {
        return tree(value);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        return string(value);
    } else if constexpr (is_optional<T>) {
        return value ? this->value(*value) : null();
    } else if constexpr (is_vector<T>) {
        begin_array();
        for (const auto& item : value) this->value(item);
        return end_array();
    } else {
        static_assert(JsonRecord<T>, "no JSON form for this type");
        write_json(*this, value);
        return *this;
    }
}

// The compact JSON text of any value the writer takes.
template <typename T>
std::string to_json_text(const T& value) {
    JsonWriter out;
    out.value(value);
    return out.take();
}

// A record's form as a JSON tree, for the callers that keep values (event payloads, files that are
// written pretty): the written text read back, so the record's form is defined once.
template <JsonRecord T>
nlohmann::ordered_json to_json(const T& record) {
    return nlohmann::ordered_json::parse(to_json_text(record));
}

}  // namespace cairnote::core
