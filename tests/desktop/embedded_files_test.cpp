// The embedded interface and the page scheme: the table the build made from the built interface,
// the answers to page requests (fallbacks, types, the policy with the script hashes), and the
// check that only the application's own page may call commands.

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "context/embedded_files.hpp"
#include "context/embedded_interface.hpp"
#include "desktop/desktop_support.hpp"
#include "support/lib/test_support.hpp"

namespace cairnote {
namespace {

namespace fs = std::filesystem;
using context::SchemeResponse;

// The folder of the built interface, set by the build through CAIRNOTE_FRONTEND_DIST.
const fs::path kDist = CAIRNOTE_FRONTEND_DIST;

std::string header(const SchemeResponse& response, std::string_view name) {
    for (const auto& [key, value] : response.headers)
        if (key == name) return value;
    return {};
}

// Only whether the header is present, whatever its value; pages carry the policy and other files
// do not.
bool has_header(const SchemeResponse& response, std::string_view name) {
    return std::ranges::any_of(response.headers, [&](const auto& h) { return h.first == name; });
}

// A 32-byte SHA-256 digest gives 44 base64 characters with padding; EVP_EncodeBlock writes them
// plus a NUL and returns 44, so the 64-byte buffer is cut back to the text and wrapped as a quoted
// CSP source.
std::string sha256_source(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string base64(64, '\0');
    base64.resize(static_cast<std::size_t>(
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest, static_cast<int>(length))));
    return "'sha256-" + base64 + "'";
}

// The built interface as it lies on disk, by key.
std::map<std::string, std::string> built_files() {
    // Keys are "/" plus the path below kDist with forward slashes, for example "/assets/app.js";
    // the map keeps them sorted, which also fixes the order of the script hashes in the next test.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(kDist))
        if (entry.is_regular_file()) files["/" + fs::relative(entry.path(), kDist).generic_string()] = testing::read_file(entry.path());
    return files;
}

TEST(EmbeddedInterfaceTest, HoldsEveryBuiltFileByteForByte) {
    const auto& table = context::embedded_interface();
    auto on_disk = built_files();
    ASSERT_FALSE(on_disk.empty());
    EXPECT_EQ(table.files.size(), on_disk.size());
    for (const auto& [key, bytes] : on_disk) {
        const context::EmbeddedFile* file = context::find_embedded_file(table, key);
        ASSERT_NE(file, nullptr) << key;
        // The stored stream may exceed the original by fewer than 16 bytes, which covers
        // incompressible files.
        EXPECT_LT(file->brotli.size(), bytes.size() + 16) << key;
        auto unpacked = context::decompress_embedded_file(*file);
        ASSERT_TRUE(unpacked) << key;
        EXPECT_TRUE(*unpacked == bytes) << key;
    }
}

// The hashes of every .js and .mjs file must follow 'self' in key order under script-src, and no
// other directive may list them.
TEST(EmbeddedInterfaceTest, PagePolicyListsSelfAndTheHashOfEveryScriptUnderScriptSrcOnly) {
    std::string script_sources;
    for (const auto& [key, bytes] : built_files())
        if (key.ends_with(".js") || key.ends_with(".mjs")) script_sources += " " + sha256_source(bytes);
    ASSERT_FALSE(script_sources.empty());
    std::string expected = "default-src 'self'; "
                           "script-src 'self'" + script_sources + "; "
                           "style-src 'self' 'unsafe-inline'; "
                           "img-src 'self' asset: http://asset.localhost data: blob:; "
                           "connect-src 'self' http://localhost:* https://*; "
                           "font-src 'self' data:";
    auto page = context::serve_page_request(context::embedded_interface(), "cairnote://localhost/");
    EXPECT_EQ(header(page, "Content-Security-Policy"), expected);
}

// The last .css and .js keys in sorted order are picked; a stylesheet must exist.
TEST(EmbeddedInterfaceTest, AnswersPageRequestsFromTheTable) {
    const auto& table = context::embedded_interface();
    auto on_disk = built_files();
    std::string stylesheet, script;
    // Root, empty path, an interface route and a query with fragment all answer with index.html
    // and the policy; files such as scripts, styles and the icon come without it, and every answer
    // carries the origin header.
    for (const auto& [key, bytes] : on_disk) {
        if (key.ends_with(".css")) stylesheet = key;
        if (key.ends_with(".js")) script = key;
    }
    ASSERT_FALSE(stylesheet.empty());
    struct Case {
        std::string name;
        std::string url;
        std::string key;
        std::string type;
        bool policy;
    } cases[] = {
        {"root", "cairnote://localhost/", "/index.html", "text/html", true},
        {"empty path", "cairnote://localhost", "/index.html", "text/html", true},
        {"page by name", "cairnote://localhost/index.html", "/index.html", "text/html", true},
        {"route of the interface", "cairnote://localhost/notes/42", "/index.html", "text/html", true},
        {"query and fragment", "cairnote://localhost/?from=tray#/daily", "/index.html", "text/html", true},
        {"stylesheet", "cairnote://localhost" + stylesheet, stylesheet, "text/css", false},
        {"script", "cairnote://localhost" + script, script, "text/javascript", false},
        {"page icon", "cairnote://localhost/cairnote.svg", "/cairnote.svg", "image/svg+xml", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto response = context::serve_page_request(table, c.url);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.content_type, c.type);
        EXPECT_TRUE(response.body == on_disk.at(c.key));
        EXPECT_EQ(has_header(response, "Content-Security-Policy"), c.policy);
        EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), "cairnote://localhost");
    }
}

// --- the lookup rules on a table made here --------------------------------------------------------

TEST(PageSchemeTest, LooksUpThePathThenHtmlThenFolderIndexThenThePage) {
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
    // "/broken.js" holds bytes that are not a brotli stream, and one key is a non-ASCII name given
    // as raw UTF-8 bytes.
    std::vector<std::pair<std::string, std::vector<unsigned char>>> stored = {
        {"/about.html", testing::brotli_stream("about page")},
        {"/broken.js", {0x1b, 0xff, 0x00, 0x42}},  // not a brotli stream
        {"/docs/index.html", testing::brotli_stream("docs page")},
        {"/image.bin", testing::brotli_stream(png)},
        {"/index.html", testing::brotli_stream("the page")},
        {"/notes.txt", testing::brotli_stream("plain")},
        {"/\xe4\xb8\xad\xe6\x96\x87.txt", testing::brotli_stream("zhongwen")},
    };
    std::vector<context::EmbeddedFile> files;
    for (const auto& [key, bytes] : stored) files.push_back({key, bytes});
    std::ranges::sort(files, {}, &context::EmbeddedFile::key);
    const std::string_view hashes[] = {"'sha256-AAAA'"};
    // The hashes given here are what the policy's script-src lists, as the check after the loop
    // shows.
    context::EmbeddedFileTable table{files, hashes, {}};

    struct Case {
        std::string name;
        std::string url;
        std::string body;
        std::string type;
    } cases[] = {
        {"exact key", "cairnote://localhost/about.html", "about page", "text/html"},
        {"name without .html", "cairnote://localhost/about", "about page", "text/html"},
        {"folder", "cairnote://localhost/docs", "docs page", "text/html"},
        {"folder with slash", "cairnote://localhost/docs/", "docs page", "text/html"},
        {"percent-encoded name", "cairnote://localhost/%E4%B8%AD%E6%96%87.txt", "zhongwen", "text/plain"},
        {"query cut off", "cairnote://localhost/about?x=%zz#top", "about page", "text/html"},
        {"damaged stream falls back", "cairnote://localhost/broken.js", "the page", "text/html"},
        {"unknown file falls back", "cairnote://localhost/missing.png", "the page", "text/html"},
        {"dot segments are only names", "cairnote://localhost/../../etc/passwd", "the page", "text/html"},
        {"type from the content", "cairnote://localhost/image.bin", png, "image/png"},
    };
    // Lookup tries the path, then the path with ".html", then the folder's index.html, and finally
    // "/index.html"; a damaged stream or an unknown file also ends at the page, and ".." is
    // matched as a plain name, so "/../../etc/passwd" finds no key.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto response = context::serve_page_request(table, c.url);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, c.body);
        EXPECT_EQ(response.content_type, c.type);
        // The policy is present exactly when the answer is HTML.
        EXPECT_EQ(has_header(response, "Content-Security-Policy"), c.type == "text/html");
    }
    // The table's hashes follow 'self' directly and end at the directive's ';'.
    EXPECT_NE(header(context::serve_page_request(table, "cairnote://localhost/about"), "Content-Security-Policy")
                  .find("script-src 'self' 'sha256-AAAA';"),
              std::string::npos);
}

// An .html name wins even over PNG bytes, while a .jpg name loses to them; a known signature types
// a file with an unknown or missing extension, and unknown text with an unknown extension is
// application/octet-stream.
TEST(PageSchemeTest, ContentTypesByExtensionThenByContent) {
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8);
    struct Case {
        std::string key;
        std::string bytes;
        std::string type;
    } cases[] = {
        {"/a.html", png, "text/html"},  // the four kinds of the interface go by name alone
        {"/a.js", "", "text/javascript"},
        {"/a.css", "", "text/css"},
        {"/a.svg", "<svg/>", "image/svg+xml"},
        {"/a.json", "{}", "application/json"},
        {"/a.woff2", "wOF2....", "font/woff2"},
        {"/a.dat", "GIF89a..", "image/gif"},
        {"/a.jpg", png, "image/png"},  // the content wins over a wrong extension
        {"/a", std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "image/webp"},
        {"/a.unknown", "text", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(context::content_type_for(c.key, c.bytes), c.type) << c.key;
}

// Only the cairnote scheme with host exactly "localhost" and no port may call commands; path,
// query and fragment do not matter, while a longer host, a port, another scheme, about:blank and
// the empty string are refused.
TEST(PageSchemeTest, OnlyTheApplicationsOwnPageMayCallCommands) {
    struct Case {
        std::string url;
        bool allowed;
    } cases[] = {
        {"cairnote://localhost/index.html", true},
        {"cairnote://localhost/", true},
        {"cairnote://localhost", true},
        {"cairnote://localhost/#/notes", true},
        {"cairnote://localhost.evil.example/", false},
        {"cairnote://localhostx/", false},
        {"cairnote://localhost:8080/", false},
        {"cairnote://evil/", false},
        {"http://localhost/", false},
        {"https://cairnote.example/", false},
        {"asset://localhost/%2Fhome%2Fu%2Fa.html", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(context::is_app_page_url(c.url), c.allowed) << c.url;
}

}  // namespace
}  // namespace cairnote
