#pragma once
// Base64 with the standard alphabet ("+" and "/") and "=" padding, as the interface and the sync
// package exchange it. Decoding is strict, so that one byte sequence has exactly one text: the
// padding must be present, the bits after the last byte must be zero, and nothing else (white
// space, line breaks, a data-URL prefix) may appear.

#include <string>
#include <string_view>

#include "core/json_read.hpp"

namespace cairnote::core {

// The base64 text of the bytes, without line breaks.
std::string base64_encode(std::string_view bytes);
// The bytes of a base64 text, or a description of the first fault found.
Parsed<std::string> base64_decode(std::string_view text);

}  // namespace cairnote::core
