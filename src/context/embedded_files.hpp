#pragma once
// The interface's files as the program carries them: each one brotli stream made when the program
// is built, looked up by its path in the built interface folder ("/index.html"). The page handler
// answers the web view's requests on the application's own scheme from this table and sends the
// page with the content security policy and the hashes of the embedded scripts.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/files.hpp"

namespace cairnote::context {

// The application's own scheme; the window "main" starts at kAppStartUrl.
inline constexpr std::string_view kAppScheme = "cairnote";
inline constexpr std::string_view kAppOrigin = "cairnote://localhost";
inline constexpr std::string_view kAppStartUrl = "cairnote://localhost/index.html";

// True for a page served on the application's own scheme and host; only such a page may call
// commands, and the web view navigates nowhere else.
bool is_app_page_url(std::string_view url);

struct EmbeddedFile {
    std::string_view key;                   // "/" + the path inside the built interface folder
    std::span<const unsigned char> brotli;  // one stream, 22-bit window
};

// The page's own inline scripts and styles; the built page has none, but the table keeps the slot.
struct PageHashes {
    std::string_view page;
    std::span<const std::string_view> hashes;
};

struct EmbeddedFileTable {
    std::span<const EmbeddedFile> files;         // sorted by key
    std::span<const std::string_view> script_hashes;  // "'sha256-<base64>'", one per script file
    std::span<const PageHashes> page_hashes;
};

const EmbeddedFile* find_embedded_file(const EmbeddedFileTable& table, std::string_view key);

// The uncompressed bytes; none when the stream is damaged.
std::optional<std::string> decompress_embedded_file(const EmbeddedFile& file);

// The configured policy with the page's script sources added to script-src: 'self' (when the
// directive lacks it), then the global script hashes and the page's own. Other directives stay.
std::string page_security_policy(const EmbeddedFileTable& table, std::string_view page_key);

// The content type by the key's extension; for an unknown extension the bytes decide, then
// "application/octet-stream".
std::string content_type_for(std::string_view key, std::string_view bytes);

// "%XX" sequences to bytes; none when a "%" is not followed by two hex digits.
std::optional<std::string> percent_decode(std::string_view text);

struct SchemeResponse {
    int status = 200;
    std::string content_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // A served file is streamed from the open file instead of `body`, so a large attachment is
    // never held in memory whole: `file_size` bytes from the start of `file`.
    std::shared_ptr<core::UniqueFd> file;
    std::uint64_t file_size = 0;
};

// One request of the page scheme: "cairnote://localhost/<path>[?query][#fragment]". An unknown
// path answers the page, so the interface's router starts at its home route.
SchemeResponse serve_page_request(const EmbeddedFileTable& table, std::string_view url);

}  // namespace cairnote::context
