/*
 * Turns parsed nlohmann::json values into checked integers, booleans, strings and records, giving
 * each failure as error text in the returned value. Every message is built by invalid_type or
 * invalid_value around describe_json, which names the JSON kind and quotes scalar values. The
 * integer readers check whether a number is stored signed or unsigned before converting, so an
 * out-of-range number is reported rather than wrapped. read_record drives a list of field readers
 * over either an object, matched by key, or an array, matched by position.
 */
#include "core/json_read.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace cairnote::core {

namespace {

// Floats are shown like the reader always did: a whole number keeps its ".0".
std::string float_text(double value) {
    // A whole finite value below 1e16 in size keeps one decimal, so 3.0 reads "3.0" rather than
    // "3"; fractions, larger magnitudes, NaN and infinity use fmt's shortest form.
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e16) return fmt::format("{:.1f}", value);
    return fmt::format("{}", value);
}

}  // namespace

// Scalars are quoted with their value; strings are dumped again as JSON so quotes and control
// characters appear escaped. Containers are named only by kind, and the default covers the binary
// kind.
std::string describe_json(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case Json::value_t::string: return fmt::format("string {}", Json(value.get<std::string>()).dump());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "bytes";
    }
}

// For a value of the wrong JSON kind, e.g. true read as an integer gives "invalid type: boolean
// `true`, expected i64".
std::string invalid_type(const Json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_json(value), expected);
}

// For a value of the right kind but out of range, e.g. -1 read as usize gives "invalid value:
// integer `-1`, expected usize".
std::string invalid_value(const Json& value, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", describe_json(value), expected);
}

Parsed<std::int64_t> read_json_i64(const Json& value) {
    // nlohmann counts an unsigned number as an integer too, so it is excluded here and
    // range-checked below: 9223372036854775808 exceeds the i64 maximum and is refused rather than
    // wrapped.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::unexpected(invalid_value(value, "i64"));
        return static_cast<std::int64_t>(u);
    }
    return std::unexpected(invalid_type(value, "i64"));
}

// Both storage kinds are bounded: an unsigned value up to 2147483647, a signed one within
// -2147483648 to 2147483647; a float fails as a type error even when whole, e.g. 3.0.
Parsed<std::int32_t> read_json_i32(const Json& value) {
    if (!value.is_number_integer()) return std::unexpected(invalid_type(value, "i32"));
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
            return std::unexpected(invalid_value(value, "i32"));
        return static_cast<std::int32_t>(u);
    }
    auto i = value.get<std::int64_t>();
    if (i < std::numeric_limits<std::int32_t>::min() || i > std::numeric_limits<std::int32_t>::max())
        return std::unexpected(invalid_value(value, "i32"));
    return static_cast<std::int32_t>(i);
}

Parsed<std::uint64_t> read_size(const Json& value) {
    if (!value.is_number_integer()) return std::unexpected(invalid_type(value, "usize"));
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    auto i = value.get<std::int64_t>();
    // A negative number is the right kind but out of range, so it is an invalid value rather than
    // an invalid type.
    if (i < 0) return std::unexpected(invalid_value(value, "usize"));
    return static_cast<std::uint64_t>(i);
}

Parsed<std::uint64_t> read_json_u64(const Json& value) {
    if (!value.is_number_integer()) return std::unexpected(invalid_type(value, "u64"));
    // Negative values are refused before get<std::uint64_t>, which would otherwise turn -1 into
    // 18446744073709551615.
    if (!value.is_number_unsigned() && value.get<std::int64_t>() < 0) return std::unexpected(invalid_value(value, "u64"));
    return value.get<std::uint64_t>();
}

Parsed<std::uint32_t> read_json_u32(const Json& value) {
    if (!value.is_number_integer()) return std::unexpected(invalid_type(value, "u32"));
    if (!value.is_number_unsigned() && value.get<std::int64_t>() < 0) return std::unexpected(invalid_value(value, "u32"));
    auto u = value.get<std::uint64_t>();
    // The negative case is already refused above, so only the upper bound 4294967295 remains to
    // check.
    if (u > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(invalid_value(value, "u32"));
    return static_cast<std::uint32_t>(u);
}

Parsed<bool> read_bool(const Json& value) {
    if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
    return value.get<bool>();
}

Parsed<std::string> read_string(const Json& value) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return value.get<std::string>();
}

// Accepts a struct in either form: an object, whose keys are matched to fields by name, or an
// array, whose elements go to the fields in order. Object keys naming no field are skipped, and
// the first failing field reader's error is returned unchanged.
Parsed<void> read_record(const Json& value, std::string_view name, const std::vector<RecordField>& fields) {
    if (value.is_object()) {
        // seen marks each field whose key appeared, so required fields still unmarked after the
        // loop are reported as missing.
        std::vector<bool> seen(fields.size(), false);
        // nlohmann::json keeps object keys sorted by byte order, the order fields are read in.
        for (const auto& [key, element] : value.items()) {
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].key != key) continue;
                auto read = fields[i].read(element);
                if (!read) return read;
                seen[i] = true;
                break;
            }
        }
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (fields[i].required && !seen[i]) return std::unexpected(fmt::format("missing field `{}`", fields[i].key));
        return {};
    }
    if (value.is_array()) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            // An array shorter than the field list fails at the first missing position, e.g. two
            // elements for three fields gives "invalid length 2, expected struct X with 3
            // elements"; a longer array fails only after every field was read.
            if (i >= value.size())
                return std::unexpected(fmt::format("invalid length {}, expected struct {} with {} elements", i, name,
                                                   fields.size()));
            auto read = fields[i].read(value[i]);
            if (!read) return read;
        }
        if (value.size() > fields.size())
            return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
        return {};
    }
    // Anything else, e.g. a number or a string, is a type error naming the struct.
    return std::unexpected(invalid_type(value, fmt::format("struct {}", name)));
}

}  // namespace cairnote::core
