#pragma once
// The built-in self-update settings: the three endpoints that serve "update.json", in the order
// they are tried, and the minisign public key every update package must be signed with (base64
// of the whole public key file).

#include <array>
#include <string_view>

namespace cairnote::context {

inline constexpr std::array<std::string_view, 3> kUpdateEndpoints = {
    "https://cairnote-releases.objects.velmora.example/cairnote/update.json",
    "https://code.velmora.example/velmora/cairnote-releases/raw/main/update.json",
    "https://mirror.velmora.example/velmora/cairnote-releases/raw/main/update.json",
};

inline constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRUY0QzAxNjA1NkRGRDk3QQpSV1I2MmQ5V1lBRk03NFlyU0FXYTJmRDE2d2p5aFU1ZGhKY0ZoY2ViNWhLNG9QV29vdXpCYVAwNQo=";

}  // namespace cairnote::context
