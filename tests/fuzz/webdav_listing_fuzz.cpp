// The WebDAV listing parser: any answer a server sends to a PROPFIND (in any declared character
// set) must scan without a crash, a hang or undefined behaviour, and the names it yields must hold
// what the rest of the sync relies on.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/http.hpp"
#include "core/unicode.hpp"
#include "services/webdav.hpp"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    // The first line, when there is one, is the answer's Content-Type.
    std::optional<std::string> content_type;
    if (auto newline = input.find('\n'); newline != std::string_view::npos && newline < 80) {
        content_type = std::string(input.substr(0, newline));
        input.remove_prefix(newline + 1);
    }
    auto text = cairnote::core::http::body_text(input, content_type);
    auto names = cairnote::services::parse_webdav_listing(text);
    for (std::size_t i = 0; i < names.size(); ++i) {
        require(!names[i].empty());
        require(cairnote::core::is_valid_utf8(names[i]));
        if (i > 0) require(names[i - 1] < names[i]);
    }
    auto client = cairnote::services::webdav_client("https://dav.invalid/folder/", "user", "pw");
    for (const auto& snapshot : cairnote::services::list_sync_snapshots_filter(names)) {
        require(snapshot.filename.starts_with(cairnote::services::kSyncPackagePrefix));
        require(snapshot.filename.ends_with(cairnote::services::kSyncPackageSuffix));
        // Whatever the name, its URL is one file directly in the folder.
        auto url = cairnote::services::webdav_object_url(client, snapshot.filename);
        auto file = std::string_view(url).substr(client.base_url.size() + 1);
        require(file.find('/') == std::string_view::npos && file != "." && file != "..");
    }
    return 0;
}
