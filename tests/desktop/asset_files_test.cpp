// The asset scheme on real files: what lies inside the data folder is served, nothing else is,
// whether the path leaves the folder by "..", by a symbolic link or by a name that only starts
// like the folder's.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "context/asset_files.hpp"
#include "support/lib/test_support.hpp"

namespace cairnote {
namespace {

namespace fs = std::filesystem;

// What the page's assetUrl makes of a path: the whole path as one encoded component.
std::string asset_url(const std::string& path) {
    // The characters kept as they are, besides ASCII letters and digits, match what
    // encodeURIComponent leaves alone; every other byte, '/' and each byte of a multi-byte UTF-8
    // character included, becomes %XX, so "/a b" turns into "%2Fa%20b".
    static const std::string kUnreserved = "-_.!~*'()";
    std::string out(context::kAssetUrlPrefix);
    for (unsigned char c : path) {
        if (std::isalnum(c) || kUnreserved.find(static_cast<char>(c)) != std::string::npos) {
            out.push_back(static_cast<char>(c));
        } else {
            // One '%', two upper-case hex digits and the terminating NUL; c is unsigned, so it
            // never needs more than two digits.
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            out += escape;
        }
    }
    return out;
}

// Gives the first header whose name matches exactly (case counts), or an empty string when there
// is none, so a missing header fails the comparison instead of throwing.
std::string header(const context::SchemeResponse& response, std::string_view name) {
    for (const auto& [key, value] : response.headers)
        if (key == name) return value;
    return {};
}

// What a streamed response delivers: the open file's bytes from its start.
std::string streamed(const context::SchemeResponse& response) {
    // A marker that can never equal the PNG bytes, so a response without a file fails the
    // comparison.
    if (!response.file) return "<no file>";
    std::string bytes(response.file_size, '\0');
    // pread reads from offset 0 without moving the descriptor's position; a short read shrinks the
    // buffer and an error leaves it empty.
    auto n = ::pread(response.file->get(), bytes.data(), bytes.size(), 0);
    bytes.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return bytes;
}

class AssetSchemeTest : public ::testing::Test {
protected:
    // The layout covers each way out: a file outside the data folder holding kSecret, a sibling
    // "data-other" whose name begins with "data", a link from inside to that outside file, a link
    // to the image, and a linked folder under qv_assets that points outside.
    void SetUp() override {
        data = root / "data";
        // The image name is not ASCII and holds a blank, so both survive the encoding in asset_url
        // and the decoding in the scheme.
        image = data / "qv_assets" / "images" / "7" / "图 1.png";
        testing::write_file(image, png);
        testing::write_file(data / "pdfs" / "7.pdf", "%PDF-1.4 body");
        testing::write_file(root / "outside" / "secret.txt", kSecret);
        testing::write_file(root / "data-other" / "x.png", png);
        fs::create_symlink(root / "outside" / "secret.txt", data / "link-out.txt");
        fs::create_symlink(image, data / "link-in.png");
        fs::create_directory_symlink(root / "outside", data / "qv_assets" / "dir-out");
    }

    // Each test gets its own fixture and so a fresh temporary root.
    testing::TempDir root;
    fs::path data;
    fs::path image;
    // An 8-byte PNG signature followed by "pixels", compared byte for byte with what is served.
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";
    static constexpr const char* kSecret = "the content of a file outside";
};

TEST_F(AssetSchemeTest, ServesRegularFilesInsideTheDataFolderOnly) {
    // Status 200 only for a regular file whose real path lies inside data; 403 for a path
    // resolving outside, the folder itself or a missing file; 404 for a folder inside; 400 for bad
    // escapes, a relative path, a NUL byte or another host.
    struct Case {
        std::string name;
        std::string url;
        int status;
        std::string type;
    } cases[] = {
        {"image of a note", asset_url(image.string()), 200, "image/png"},
        {"attached pdf", asset_url((data / "pdfs" / "7.pdf").string()), 200, "application/pdf"},
        {"query is ignored", asset_url(image.string()) + "?t=1", 200, "image/png"},
        {"dot segments that stay inside", asset_url((data / "pdfs" / ".." / "qv_assets" / "images" / "7" / "图 1.png").string()), 200, "image/png"},
        {"link to a file inside", asset_url((data / "link-in.png").string()), 200, "image/png"},
        {"dot segments that leave", asset_url((data / ".." / "outside" / "secret.txt").string()), 403, ""},
        {"absolute path elsewhere", asset_url((root / "outside" / "secret.txt").string()), 403, ""},
        {"system file", asset_url("/etc/passwd"), 403, ""},
        {"link to a file outside", asset_url((data / "link-out.txt").string()), 403, ""},
        {"through a linked folder", asset_url((data / "qv_assets" / "dir-out" / "secret.txt").string()), 403, ""},
        {"sibling folder with the same prefix", asset_url((root / "data-other" / "x.png").string()), 403, ""},
        {"the data folder itself", asset_url(data.string()), 403, ""},
        {"missing file", asset_url((data / "nothing.png").string()), 403, ""},
        {"a folder inside", asset_url((data / "pdfs").string()), 404, ""},
        {"broken percent sequence", std::string(context::kAssetUrlPrefix) + "%2Ftmp%2", 400, ""},
        {"not hex", std::string(context::kAssetUrlPrefix) + "%zz", 400, ""},
        {"relative path", std::string(context::kAssetUrlPrefix) + "pdfs%2F7.pdf", 400, ""},
        {"NUL byte", asset_url(image.string()) + "%00.txt", 400, ""},
        {"another host", "asset://evil/" + asset_url(image.string()).substr(context::kAssetUrlPrefix.size()), 400, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto response = context::serve_asset_request(c.url, data);
        EXPECT_EQ(response.status, c.status);
        // For a refusal only the body is checked, and it must not carry the outside file's
        // content.
        if (c.status != 200) {
            EXPECT_EQ(response.body.find(kSecret), std::string::npos);
            continue;
        }
        EXPECT_EQ(response.content_type, c.type);
        EXPECT_EQ(header(response, "Content-Security-Policy"), "sandbox");
        // The cross-origin header names the application's own page origin, the same value the page
        // scheme sends.
        EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), "cairnote://localhost");
    }
    // The table checks only status and headers, so one served image is read through its descriptor
    // and compared with the bytes written.
    auto served = context::serve_asset_request(asset_url(image.string()), data);
    EXPECT_EQ(streamed(served), png);
}

// A stored file is handed over as the open file, never read whole into memory: a sparse file of
// 4 GiB is served at once with its size, and its first bytes come from the file.
TEST_F(AssetSchemeTest, FilesAreStreamedNotReadWhole) {
    auto big = data / "pdfs" / "big.pdf";
    testing::write_file(big, "%PDF-1.7 start");
    // 4ull << 30 is 4294967296 bytes; resize_file extends the 14 written bytes with a hole, so the
    // test needs little disk.
    fs::resize_file(big, 4ull << 30);
    auto response = context::serve_asset_request(asset_url(big.string()), data);
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.body.empty());
    ASSERT_TRUE(response.file && response.file->valid());
    EXPECT_EQ(response.file_size, 4ull << 30);
    char head[8] = {};
    ASSERT_EQ(::pread(response.file->get(), head, sizeof head, 0), 8);
    EXPECT_EQ(std::string(head, 8), "%PDF-1.7");
}

// The outside path is logged as decoded, while the malformed request is logged as its raw text
// "%zz"; exactly these two lines must land under the "cairnote_lib::context" target.
TEST_F(AssetSchemeTest, RefusalsAreLoggedWithThePath) {
    testing::LogCapture logs;
    auto outside = (root / "outside" / "secret.txt").string();
    EXPECT_FALSE(context::resolve_asset_path(asset_url(outside), data));
    EXPECT_FALSE(context::resolve_asset_path(std::string(context::kAssetUrlPrefix) + "%zz", data));
    auto lines = logs.messages("cairnote_lib::context");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "asset protocol not configured to allow the path: " + outside);
    EXPECT_EQ(lines[1], "asset path `%zz` is not valid");
}

}  // namespace
}  // namespace cairnote
