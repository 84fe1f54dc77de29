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

bool is_inside(const std::filesystem::path& path, const std::filesystem::path& root) {
    auto [root_end, path_end] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    // The root itself is not a file of the scope; something must follow it.
    return root_end == root.end() && path_end != path.end();
}

Result<std::string> read_regular_file(const std::filesystem::path& path) {
    // The path is already real; O_NOFOLLOW refuses a link put in its place since.
    core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd.valid()) return fail(AppError::io_errno(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail(AppError::io_errno(errno));
    if (!S_ISREG(info.st_mode)) return fail(AppError::invalid_input("not a regular file"));
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(AppError::io_errno(errno));
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

SchemeResponse refusal(int status, std::string text) {
    return SchemeResponse{.status = status, .content_type = "text/plain", .body = std::move(text), .headers = {}};
}

}  // namespace

Result<std::filesystem::path> resolve_asset_path(std::string_view url, const std::filesystem::path& scope_root) {
    auto without_query = url.substr(0, url.find_first_of("?#"));
    if (!without_query.starts_with(kAssetUrlPrefix)) {
        log().info("asset url `{}` is not valid", core::lossy_utf8(url));
        return fail(AppError::invalid_input(fmt::format("asset url `{}` is not valid", core::lossy_utf8(url))));
    }
    auto encoded = without_query.substr(kAssetUrlPrefix.size());
    auto decoded = percent_decode(encoded);
    if (!decoded || decoded->empty() || decoded->front() != '/' || decoded->find('\0') != std::string::npos) {
        log().info("asset path `{}` is not valid", core::lossy_utf8(encoded));
        return fail(AppError::invalid_input(fmt::format("asset path `{}` is not valid", core::lossy_utf8(encoded))));
    }

    auto refused = [&] {
        std::string text = fmt::format("asset protocol not configured to allow the path: {}", core::lossy_utf8(*decoded));
        log().info("{}", text);
        return fail(AppError::custom(std::move(text)));
    };
    std::error_code error;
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
    if (!path) return refusal(path.error().kind() == AppError::Kind::InvalidInput ? 400 : 403, path.error().message());
    auto bytes = read_regular_file(*path);
    if (!bytes) return refusal(404, bytes.error().display());

    SchemeResponse response;
    response.content_type = content_type_for(core::path_text(*path), *bytes);
    response.body = std::move(*bytes);
    response.headers = {
        {"Access-Control-Allow-Origin", std::string(kAppOrigin)},
        {"Content-Security-Policy", "sandbox"},
        {"X-Content-Type-Options", "nosniff"},
    };
    return response;
}

}  // namespace cairnote::context
