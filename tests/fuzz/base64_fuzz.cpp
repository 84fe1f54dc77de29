// Strict base64: decoding never crashes, whatever it is given, and what decodes is exactly the
// canonical text (encoding the bytes again gives the input back); any bytes survive the round.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    if (auto decoded = cairnote::core::base64_decode(input); decoded) {
        if (cairnote::core::base64_encode(*decoded) != input) std::abort();
    }
    auto encoded = cairnote::core::base64_encode(input);
    auto round = cairnote::core::base64_decode(encoded);
    if (!round || *round != input) std::abort();
    return 0;
}
