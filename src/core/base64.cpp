/*
 * Converts bytes to base64 text and back with the standard alphabet and "=" padding. Encoding
 * packs three bytes into a 24-bit group and emits four 6-bit symbols, padding a short tail.
 * Decoding first scans every symbol against a 256-entry table, then checks length and padding,
 * then unpacks groups of four. A short final group must leave its unused bits zero.
 */
#include "core/base64.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace cairnote::core {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Symbol values run 0 to 63, so 0xFF cannot be mistaken for one.
constexpr std::uint8_t kInvalid = 0xFF;

// Every byte maps to its 6-bit value, or kInvalid when it is not in the alphabet ("=" included).
constexpr std::array<std::uint8_t, 256> kDecodeTable = [] {
    std::array<std::uint8_t, 256> table{};
    table.fill(kInvalid);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}();

std::string invalid_symbol(std::size_t offset, unsigned char byte) {
    return fmt::format("Invalid symbol {}, offset {}.", byte, offset);
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    // Four symbols per started group of three bytes: 4 bytes reserve 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto byte = [&](std::size_t at) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t group = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        out.push_back(kAlphabet[group >> 18 & 63]);
        out.push_back(kAlphabet[group >> 12 & 63]);
        out.push_back(kAlphabet[group >> 6 & 63]);
        out.push_back(kAlphabet[group & 63]);
    }
    // One leftover byte 0x41 gives group 0x410000, symbols 16 and 16, then "==".
    if (std::size_t rest = bytes.size() - i; rest > 0) {
        std::uint32_t group = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
        out.push_back(kAlphabet[group >> 18 & 63]);
        out.push_back(kAlphabet[group >> 12 & 63]);
        out.push_back(rest == 2 ? kAlphabet[group >> 6 & 63] : '=');
        out.push_back('=');
    }
    return out;
}

Parsed<std::string> base64_decode(std::string_view text) {
    // Padding may only close the text: one "=" after three symbols, or two after two.
    std::size_t padding = 0;
    if (text.ends_with("==")) padding = 2;
    else if (text.ends_with("=")) padding = 1;
    // A third trailing "=" stays among the symbols and fails the table check below.
    const std::size_t symbols = text.size() - padding;

    for (std::size_t i = 0; i < symbols; ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (kDecodeTable[byte] == kInvalid) return std::unexpected(invalid_symbol(i, byte));
    }
    // A remainder of 1 can never be valid; 2 or 3 means padding is missing.
    if (text.size() % 4 != 0) {
        if (text.size() % 4 == 1) return std::unexpected(std::string("Invalid input length."));
        return std::unexpected(std::string("Invalid padding"));
    }

    std::string out;
    out.reserve(symbols / 4 * 3 + 2);
    std::size_t i = 0;
    auto value = [&](std::size_t at) {
        return static_cast<std::uint32_t>(kDecodeTable[static_cast<unsigned char>(text[at])]);
    };
    for (; i + 4 <= symbols; i += 4) {
        std::uint32_t group = value(i) << 18 | value(i + 1) << 12 | value(i + 2) << 6 | value(i + 3);
        out.push_back(static_cast<char>(group >> 16));
        out.push_back(static_cast<char>(group >> 8 & 0xFF));
        out.push_back(static_cast<char>(group & 0xFF));
    }
    if (std::size_t rest = symbols - i; rest > 0) {
        // Two symbols carry one byte and four spare bits, three carry two bytes and two spare
        // bits; spare bits must be zero, or two texts would decode to the same bytes.
        std::uint32_t group = value(i) << 18 | value(i + 1) << 12 | (rest == 3 ? value(i + 2) << 6 : 0);
        // Two symbols fill bits 23–12 and the byte uses 23–16, so bits 15–12 are spare; three
        // symbols leave bits 7–6.
        const std::uint32_t spare = rest == 2 ? group & 0xFFFF : group & 0xFF;
        if (spare != 0) {
            std::size_t last = i + rest - 1;
            return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.",
                                               static_cast<unsigned char>(text[last]), last));
        }
        out.push_back(static_cast<char>(group >> 16));
        if (rest == 3) out.push_back(static_cast<char>(group >> 8 & 0xFF));
    }
    return out;
}

}  // namespace cairnote::core
