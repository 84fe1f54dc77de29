/*
 * Answers requests on the application's own scheme from the compiled-in table of brotli streams.
 * serve_page_request strips the query, fragment, scheme and host from the URL, leniently
 * percent-decodes the path and tries four candidate keys in turn. Each key is found by binary
 * search in the sorted table and decompressed whole. The first that decodes becomes the response:
 * it is typed by extension or by sniffing its first bytes, gets an origin header, and HTML keys
 * also get the content security policy with the table's script hashes added. If no candidate
 * decodes, the answer is a plain 404.
 */
#include "context/embedded_files.hpp"

#include <algorithm>
#include <array>

#include <brotli/decode.h>
#include <fmt/format.h>

#include "context/security_policy.hpp"
#include "core/logging.hpp"
#include "core/unicode.hpp"

namespace cairnote::context {

namespace {

spdlog::logger& log() { return core::logger("cairnote_lib::context"); }

// Maps one hex digit of either case to 0..15 and anything else to -1; both decoders treat -1 as
// "not a hex digit".
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Page paths are only looked up, never opened, so a stray "%" is kept as it stands.
std::string percent_decode_lenient(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "%" needs two characters after it. At the end of the text, or before a non-hex pair
        // such as "%zz", it is copied as a plain character.
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    // The decoded bytes may not be valid UTF-8, so the result goes through core::lossy_utf8 before
    // it is used as a table key.
    return core::lossy_utf8(out);
}

// Only the last path segment counts, so a dot in a folder name is ignored. A name with no dot, or
// only a leading dot such as ".hidden", has no extension. Example: "/a.b/c.tar.gz" gives
// "c.tar.gz" after the slash, then "gz".
std::string_view extension_of(std::string_view key) {
    auto slash = key.rfind('/');
    auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

struct TypeByExtension {
    std::string_view extension;
    std::string_view type;
};

// The four kinds the built interface is made of come first; the others are the usual web types.
constexpr std::array kTypesByExtension = std::to_array<TypeByExtension>({
    {"html", "text/html"},
    {"js", "text/javascript"},
    {"css", "text/css"},
    {"svg", "image/svg+xml"},
    {"mjs", "text/javascript"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"txt", "text/plain"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"bmp", "image/bmp"},
    {"ico", "image/vnd.microsoft.icon"},
    {"avif", "image/avif"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"wasm", "application/wasm"},
    {"pdf", "application/pdf"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
});

std::optional<std::string_view> sniff_type(std::string_view bytes) {
    struct Magic {
        std::string_view prefix;
        std::string_view type;
    };
    // Prefixes are tried in table order and the first match wins. The wasm entry is given an
    // explicit length of 4 because its prefix starts with a NUL byte, and a plain literal would
    // become an empty view that matches everything.
    static constexpr Magic kMagic[] = {
        {"\x89PNG\r\n\x1a\n", "image/png"}, {"\xff\xd8\xff", "image/jpeg"},   {"GIF87a", "image/gif"},
        {"GIF89a", "image/gif"},            {"%PDF-", "application/pdf"},     {"BM", "image/bmp"},
        {"wOF2", "font/woff2"},             {"wOFF", "font/woff"},            {std::string_view("\0asm", 4), "application/wasm"},
    };
    for (const auto& magic : kMagic)
        if (bytes.starts_with(magic.prefix)) return magic.type;
    // The WebP form is checked on its own: it needs "RIFF" at the start and "WEBP" at offset 8,
    // and the four bytes between are not compared, so at least twelve bytes are required.
    if (bytes.size() >= 12 && bytes.substr(0, 4) == "RIFF" && bytes.substr(8, 4) == "WEBP") return "image/webp";
    return std::nullopt;
}

// Splits at each ";", trims spaces at both ends and drops empty parts. Example: "a; ;b;" yields
// "a" and "b". The views point into the caller's text, which must outlive them.
std::vector<std::string_view> split_directives(std::string_view policy) {
    std::vector<std::string_view> out;
    while (!policy.empty()) {
        auto end = policy.find(';');
        auto part = policy.substr(0, end);
        while (part.starts_with(' ')) part.remove_prefix(1);
        while (part.ends_with(' ')) part.remove_suffix(1);
        if (!part.empty()) out.push_back(part);
        if (end == std::string_view::npos) break;
        policy.remove_prefix(end + 1);
    }
    return out;
}

}  // namespace

bool is_app_page_url(std::string_view url) {
    if (!url.starts_with(kAppOrigin)) return false;
    auto rest = url.substr(kAppOrigin.size());
    return rest.empty() || rest.front() == '/';
}

const EmbeddedFile* find_embedded_file(const EmbeddedFileTable& table, std::string_view key) {
    // lower_bound is only correct because `files` is sorted by key. It returns the first key not
    // less than the wanted one, and anything but an exact hit counts as absent.
    auto found = std::ranges::lower_bound(table.files, key, {}, &EmbeddedFile::key);
    if (found == table.files.end() || found->key != key) return nullptr;
    return &*found;
}

std::optional<std::string> decompress_embedded_file(const EmbeddedFile& file) {
    // The unique_ptr destroys the decoder on every return path, including the failure returns
    // inside the loop.
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) return std::nullopt;
    std::string out;
    const uint8_t* next_in = file.brotli.data();
    std::size_t available_in = file.brotli.size();
    std::array<uint8_t, 64 * 1024> chunk;
    while (true) {
        uint8_t* next_out = chunk.data();
        std::size_t available_out = chunk.size();
        auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out,
                                                    &next_out, nullptr);
        // Whatever the decoder wrote this round is appended before the result is judged. It fills
        // the chunk even when it then reports that it needs more output room.
        out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
        // Success with input still left means there are bytes after the stream's end; this counts
        // as damage rather than being ignored.
        if (result == BROTLI_DECODER_RESULT_SUCCESS) return available_in == 0 ? std::optional(std::move(out)) : std::nullopt;
        // Only a full chunk asks for more output room; the loop goes on with the same 64 KiB
        // array, which is empty again because its bytes were already appended.
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        // An error, or a stream that ends before its last block.
        return std::nullopt;
    }
}

std::string page_security_policy(const EmbeddedFileTable& table, std::string_view page_key) {
    // Global hashes come first, then the hashes of every page entry whose name equals the key;
    // several matching entries all contribute.
    std::vector<std::string_view> sources(table.script_hashes.begin(), table.script_hashes.end());
    for (const auto& page : table.page_hashes)
        if (page.page == page_key) sources.insert(sources.end(), page.hashes.begin(), page.hashes.end());

    std::string out;
    for (auto directive : split_directives(kContentSecurityPolicy)) {
        if (!out.empty()) out += "; ";
        out += directive;
        // Sources are added only to a directive that starts with "script-src", and only when there
        // are any. With no hashes the policy is sent exactly as configured. Example: "script-src
        // 'self'" with hash H becomes "script-src 'self' H".
        if (directive.starts_with("script-src") && !sources.empty()) {
            bool has_self = directive.find("'self'") != std::string_view::npos;
            if (!has_self) out += " 'self'";
            for (auto source : sources) fmt::format_to(std::back_inserter(out), " {}", source);
        }
    }
    return out;
}

// The first four table entries, the interface's own kinds, are decided by extension alone. Any
// other key is sniffed first, so a known signature wins over the extension; only then are the full
// table and finally the octet-stream default used. Example: "logo.png" holding JPEG bytes is sent
// as image/jpeg, while "app.js" is text/javascript whatever it holds.
std::string content_type_for(std::string_view key, std::string_view bytes) {
    auto extension = extension_of(key);
    for (std::size_t i = 0; i < 4; ++i)
        if (kTypesByExtension[i].extension == extension) return std::string(kTypesByExtension[i].type);
    if (auto sniffed = sniff_type(bytes)) return std::string(*sniffed);
    for (const auto& entry : kTypesByExtension)
        if (entry.extension == extension) return std::string(entry.type);
    return "application/octet-stream";
}

// The strict form: a "%" with fewer than two characters after it, or followed by a non-hex pair,
// makes the whole text fail. Unlike the page decoder, the result gets no UTF-8 repair.
std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

SchemeResponse serve_page_request(const EmbeddedFileTable& table, std::string_view url) {
    // The cut at the first "?" or "#" happens before decoding, so an encoded "%3F" stays part of
    // the path.
    auto path = url.substr(0, url.find_first_of("?#"));
    // The scheme and host: everything up to the first "/" after "scheme://".
    if (auto scheme_end = path.find("://"); scheme_end != std::string_view::npos) {
        path.remove_prefix(scheme_end + 3);
        auto slash = path.find('/');
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash);
    }
    // One trailing slash is dropped, so "/notes/" and "/notes" try the same candidates.
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string decoded = percent_decode_lenient(path);
    // An empty path means the start page. Otherwise a leading slash is removed, because each
    // candidate adds its own. Example: "/notes" gives "notes".
    std::string wanted = decoded.empty() ? "index.html" : decoded.substr(decoded[0] == '/' ? 1 : 0);

    // The candidates are tried in order. Example: "notes" tries "/notes", "/notes.html",
    // "/notes/index.html", then "/index.html", so an unknown route falls back to the start page.
    const std::string candidates[] = {"/" + wanted, "/" + wanted + ".html", "/" + wanted + "/index.html",
                                      "/index.html"};
    for (const auto& key : candidates) {
        const EmbeddedFile* file = find_embedded_file(table, key);
        std::optional<std::string> bytes = file ? decompress_embedded_file(*file) : std::nullopt;
        // A missing key and a damaged stream are handled alike: both are logged and the next
        // candidate is tried.
        if (!bytes) {
            log().info("asset `{}` not found", key);
            continue;
        }
        SchemeResponse response;
        response.content_type = content_type_for(key, *bytes);
        response.body = std::move(*bytes);
        response.headers.emplace_back("Access-Control-Allow-Origin", std::string(kAppOrigin));
        // Only HTML keys carry the policy, and it is built for that key so its page hashes are
        // included.
        if (key.ends_with(".html"))
            response.headers.emplace_back("Content-Security-Policy", page_security_policy(table, key));
        return response;
    }
    // Reached only when even "/index.html" is absent or fails to decode.
    return SchemeResponse{.status = 404, .content_type = "text/plain", .body = "not found", .headers = {}, .file = nullptr, .file_size = 0};
}

}  // namespace cairnote::context
