/*
 * Serves files for asset URLs inside a scope folder. resolve_asset_path cuts the query and
 * fragment, checks the URL prefix, percent-decodes an absolute path, then resolves it and the root
 * to real paths and requires the file to lie strictly under the root. serve_asset_request then
 * opens the file without following links, requires a regular file, reads up to 512 leading bytes
 * to pick the content type, and hands the open descriptor and size to the response with
 * restrictive headers. Failures become plain-text responses: 400 for invalid input, 403 for other
 * resolution refusals and 404 when opening fails.
 */
#include "context/asset_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/logging.hpp"
#include "core/unicode.hpp"

namespace cairnote::context {

namespace {

spdlog::logger& log() { return core::logger("cairnote_lib::context"); }

// Paths are compared component by component: with root /a/b, /a/b/c is inside, /a/bc is not
// because the component bc differs from b, and /a/b itself is not.
bool is_inside(const std::filesystem::path& path, const std::filesystem::path& root) {
    auto [root_end, path_end] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    // The root itself is not a file of the scope; something must follow it.
    return root_end == root.end() && path_end != path.end();
}

struct OpenedFile {
    // Shared so the response can keep the descriptor open after this function returns.
    std::shared_ptr<core::UniqueFd> fd;
    std::uint64_t size = 0;
    std::string head;  // the first bytes, for telling the type of a file without an extension
};

Result<OpenedFile> open_regular_file(const std::filesystem::path& path) {
    // The path is already real; O_NOFOLLOW refuses a link put in its place since.
    auto fd = std::make_shared<core::UniqueFd>(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd->valid()) return fail(AppError::io_errno(errno));
    struct stat info {};
    if (::fstat(fd->get(), &info) != 0) return fail(AppError::io_errno(errno));
    if (!S_ISREG(info.st_mode)) return fail(AppError::invalid_input("not a regular file"));
    // The head starts as 512 zero bytes and is then cut to what was read, so a short file gives a
    // shorter head and an empty file an empty one.
    OpenedFile opened{fd, static_cast<std::uint64_t>(info.st_size), std::string(512, '\0')};
    ssize_t n;
    // pread at offset 0 is retried when interrupted by a signal and leaves the descriptor's offset
    // at the start for whoever reads the file next.
    do n = ::pread(fd->get(), opened.head.data(), opened.head.size(), 0);
    while (n < 0 && errno == EINTR);
    if (n < 0) return fail(AppError::io_errno(errno));
    opened.head.resize(static_cast<std::size_t>(n));
    return opened;
}

SchemeResponse refusal(int status, std::string text) {
    // A refusal carries only text: no file, no size and no extra headers.
    return SchemeResponse{.status = status, .content_type = "text/plain", .body = std::move(text), .headers = {}, .file = nullptr, .file_size = 0};
}

}  // namespace

Result<std::filesystem::path> resolve_asset_path(std::string_view url, const std::filesystem::path& scope_root) {
    // The URL is cut at the first ? or # before decoding, so an encoded ? or # stays part of the
    // path.
    auto without_query = url.substr(0, url.find_first_of("?#"));
    if (!without_query.starts_with(kAssetUrlPrefix)) {
        log().info("asset url `{}` is not valid", core::lossy_utf8(url));
        return fail(AppError::invalid_input(fmt::format("asset url `{}` is not valid", core::lossy_utf8(url))));
    }
    auto encoded = without_query.substr(kAssetUrlPrefix.size());
    auto decoded = percent_decode(encoded);
    // The decoded path must be non-empty and absolute and hold no NUL byte, which would end the
    // string early once passed to open.
    if (!decoded || decoded->empty() || decoded->front() != '/' || decoded->find('\0') != std::string::npos) {
        log().info("asset path `{}` is not valid", core::lossy_utf8(encoded));
        return fail(AppError::invalid_input(fmt::format("asset path `{}` is not valid", core::lossy_utf8(encoded))));
    }

    // Every scope refusal is a custom error, not an invalid-input one, so the server answers it
    // with 403.
    auto refused = [&] {
        std::string text = fmt::format("asset protocol not configured to allow the path: {}", core::lossy_utf8(*decoded));
        log().info("{}", text);
        return fail(AppError::custom(std::move(text)));
    };
    std::error_code error;
    // The root is resolved too, so a root reached through a symbolic link is compared by its real
    // path.
    auto root = std::filesystem::canonical(scope_root, error);
    if (error) return refused();
    auto real = std::filesystem::canonical(std::filesystem::path(*decoded), error);
    // A path that does not resolve cannot be shown to lie inside the scope.
    if (error) return refused();
    if (!is_inside(real, root)) return refused();
    return real;
}

SchemeResponse serve_asset_request(std::string_view url, const std::filesystem::path& scope_root) {
    auto path = resolve_asset_path(url, scope_root);
    // Only invalid-input errors give 400; every other resolution failure gives 403.
    if (!path) return refusal(path.error().kind() == AppError::Kind::InvalidInput ? 400 : 403, path.error().message());
    auto opened = open_regular_file(*path);
    // Any open failure, including a path that is not a regular file, gives 404.
    if (!opened) return refusal(404, opened.error().display());

    SchemeResponse response;
    // The type is judged from the path text together with the leading bytes, for files without an
    // extension.
    response.content_type = content_type_for(core::path_text(*path), opened->head);
    response.file = std::move(opened->fd);
    response.file_size = opened->size;
    // The sandbox policy and nosniff keep the file from running as a page or being read as another
    // type; only the app origin may read it cross-origin.
    response.headers = {
        {"Access-Control-Allow-Origin", std::string(kAppOrigin)},
        {"Content-Security-Policy", "sandbox"},
        {"X-Content-Type-Options", "nosniff"},
    };
    return response;
}

}  // namespace cairnote::context
