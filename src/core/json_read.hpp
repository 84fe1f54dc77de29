#pragma once
// Reading command arguments and input records from parsed JSON, with the reader messages the
// interface has always received ("invalid type: string \"1\", expected i64", "missing field
// `title`", ...). Errors are plain texts: the dispatcher frames them with the key and command.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace cairnote::core {

using Json = nlohmann::json;  // arguments: object keys in byte order
template <typename T>
using Parsed = std::expected<T, std::string>;

// How a JSON value is named in messages: `string "x"`, "integer `5`", "floating point `1.5`",
// "boolean `true`", "null", "map", "sequence".
std::string describe_json(const Json& value);
std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_value(const Json& value, std::string_view expected);

// Integer kinds that carry their range and their name in messages.
struct Size {  // a count or page number: 0 and up
    std::uint64_t value = 0;
};

Parsed<std::int64_t> read_json_i64(const Json& value);
Parsed<std::int32_t> read_json_i32(const Json& value);
Parsed<std::uint64_t> read_size(const Json& value);
Parsed<std::uint64_t> read_json_u64(const Json& value);
Parsed<std::uint32_t> read_json_u32(const Json& value);
Parsed<bool> read_bool(const Json& value);
Parsed<std::string> read_string(const Json& value);

// read_json<T>: the reader for each argument type.
template <typename T>
struct JsonReader;

template <>
struct JsonReader<std::int64_t> {
    static Parsed<std::int64_t> read(const Json& v) { return read_json_i64(v); }
};
template <>
struct JsonReader<std::int32_t> {
    static Parsed<std::int32_t> read(const Json& v) { return read_json_i32(v); }
};
template <>
struct JsonReader<std::uint64_t> {
    static Parsed<std::uint64_t> read(const Json& v) { return read_json_u64(v); }
};
template <>
struct JsonReader<std::uint32_t> {
    static Parsed<std::uint32_t> read(const Json& v) { return read_json_u32(v); }
};
template <>
struct JsonReader<Size> {
    static Parsed<Size> read(const Json& v) {
        auto size = read_size(v);
        if (!size) return std::unexpected(size.error());
        return Size{*size};
    }
};
template <>
struct JsonReader<bool> {
    static Parsed<bool> read(const Json& v) { return read_bool(v); }
};
template <>
struct JsonReader<std::string> {
    static Parsed<std::string> read(const Json& v) { return read_string(v); }
};
template <typename T>
struct JsonReader<std::vector<T>> {
    static Parsed<std::vector<T>> read(const Json& v) {
        if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& element : v) {
            auto item = JsonReader<T>::read(element);
            if (!item) return std::unexpected(item.error());
            out.push_back(std::move(*item));
        }
        return out;
    }
};
// An optional value: null is "not given".
template <typename T>
struct JsonReader<std::optional<T>> {
    static Parsed<std::optional<T>> read(const Json& v) {
        if (v.is_null()) return std::optional<T>{};
        auto item = JsonReader<T>::read(v);
        if (!item) return std::unexpected(item.error());
        return std::optional<T>(std::move(*item));
    }
};

template <typename T>
Parsed<T> read_json(const Json& value) {
    return JsonReader<T>::read(value);
}

// One field of an input record: its key, whether it must be present, and how its value is stored.
struct RecordField {
    std::string_view key;
    bool required;
    std::function<Parsed<void>(const Json&)> read;
};

template <typename T>
inline constexpr bool is_optional_v = false;
template <typename T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

// A field read into `target`; a std::optional target makes it optional.
template <typename T>
RecordField field(std::string_view key, T& target) {
    return RecordField{key, !is_optional_v<T>, [&target](const Json& v) -> Parsed<void> {
                           auto read = read_json<T>(v);
                           if (!read) return std::unexpected(read.error());
                           target = std::move(*read);
                           return {};
                       }};
}

// Reads a record from an object (keys walked in byte order, unknown ones ignored, then the first
// missing required field in table order), from an array of exactly one value per field, or fails.
Parsed<void> read_record(const Json& value, std::string_view name, const std::vector<RecordField>& fields);

}  // namespace cairnote::core
