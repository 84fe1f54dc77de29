/*
 * Talks to the WebDAV sync folder: request_of builds every request from a WebDavClient with its
 * Basic authorization header and timeouts, each request is opened as a Transfer whose status is
 * checked before any body is read, and failures become the texts the user sees, with 401 and 403
 * always giving the authentication text. The listing is a PROPFIND answer reduced by
 * parse_webdav_listing and then list_sync_snapshots_filter. Push exports a package and uploads it
 * under this machine's name, while pull and preview download one by name. The push and pull
 * commands resolve the password first and then wrap the transfer in a sync history run.
 */
#include "services/webdav.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/clock.hpp"
#include "core/http.hpp"
#include "core/text.hpp"
#include "core/unicode.hpp"
#include "services/sync.hpp"
#include "services/sync_archive.hpp"
#include "services/sync_history.hpp"
#include "services/sync_staging.hpp"
#include "services/webdav_password.hpp"

namespace cairnote::services {

using model::RemoteSnapshot;
using model::SyncManifest;
using model::SyncResult;

namespace {

namespace http = core::http;

// Every request starts with the client's authorization header and both timeouts; callers append
// Depth or Content-Type headers afterwards, so authorization is always the first header.
http::Request request_of(const WebDavClient& client, std::string method, std::string url) {
    http::Request request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers = {{"Authorization", client.auth_header}};
    request.connect_timeout_seconds = client.connect_timeout_seconds;
    request.stall_seconds = client.stall_seconds;
    return request;
}

std::string status_of(long code) { return http::status_text(code); }

// Percent-decoding of one name: "%" and two hex digits become that byte, any other "%" stays.
std::string percent_decode(std::string_view text) {
    // Gives the value of one hex digit of either case, or -1, so that the caller can turn down the
    // escape.
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The escape needs two hex digits after the "%": "a%2Fb" gives "a/b", while "100%", "%4"
        // and "%zz" are copied as they are.
        if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
            out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
            // Skips the two digits just used, so they are not copied a second time.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Removes the prefix as often as it repeats, so "qv-sync-qv-sync-x.zip" gives "x.zip"; the suffix
// helper below does the same at the end.
std::string_view strip_repeated_prefix(std::string_view text, std::string_view prefix) {
    while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
    return text;
}

std::string_view strip_repeated_suffix(std::string_view text, std::string_view suffix) {
    while (text.ends_with(suffix)) text.remove_suffix(suffix.size());
    return text;
}

}  // namespace

WebDavClient webdav_client(std::string_view url, std::string_view username, std::string_view password) {
    WebDavClient client;
    // Trailing slashes are dropped so that webdav_object_url can join the file name with exactly
    // one "/".
    client.base_url = std::string(core::without_trailing_slashes(url));
    // Basic authentication: "user:password" is base64-encoded once here and sent with every
    // request made from this client.
    client.auth_header = "Basic " + core::base64_encode(fmt::format("{}:{}", username, password));
    return client;
}

std::string webdav_object_url(const WebDavClient& client, std::string_view filename) {
    return fmt::format("{}/{}", client.base_url, http::encode_path_segment(filename));
}

std::string sync_package_file_name() {
    // Tests each code point rather than each byte, so a character outside ASCII is kept or
    // replaced as one unit instead of turning into several "_".
    std::u32string host = core::to_u32(device_name());
    for (char32_t& c : host) {
        if (!core::is_alphanumeric(c) && c != U'-') c = U'_';
    }
    return fmt::format("{}{}{}", kSyncPackagePrefix, core::to_lower(core::to_utf8(host)), kSyncPackageSuffix);
}

Result<std::string> resolve_webdav_password(AppState& state, const model::WebDavConfig& config) {
    // A typed password wins even when a stored one exists; an empty typed password falls through
    // to the store.
    if (config.password && !config.password->empty()) return *config.password;
    auto stored = TRY(load_webdav_password(state, config.username));
    // When no password is stored for the user name, this is an error rather than an empty
    // password, so no request goes out with blank credentials.
    if (!stored) return fail(AppError::custom(std::string(kNoPasswordText)));
    return std::move(*stored);
}

Unit webdav_test(const WebDavClient& client) {
    auto request = request_of(client, "PROPFIND", client.base_url);
    // Depth 0 asks only about the folder itself, which is enough to check the URL and the
    // credentials.
    request.headers.emplace_back("Depth", "0");
    // Only the status matters: the body is never read, so the transfer ends once it has come.
    auto transfer = http::Transfer::open(request);
    if (!transfer) return fail(AppError::custom(fmt::format("网络错误: {}", transfer.error().description)));
    long status = (*transfer)->status();
    // Any success status passes; only a failure is looked at by its code.
    if ((*transfer)->success()) return {};
    if (status == 401 || status == 403) return fail(AppError::custom(std::string(kAuthFailedText)));
    // A 404 here means the configured folder is missing, because nothing creates it from this
    // side.
    if (status == 404) return fail(AppError::custom("云端文件夹不存在，请先在 WebDAV 服务端创建该文件夹"));
    return fail(AppError::custom(fmt::format("连接失败，服务器返回 {}", status_of(status))));
}

Result<std::vector<RemoteSnapshot>> webdav_list(const WebDavClient& client) {
    auto request = request_of(client, "PROPFIND", client.base_url);
    // Depth 1 returns the folder and its direct members, which the parser below reduces to file
    // names.
    request.headers.emplace_back("Depth", "1");
    request.headers.emplace_back("Content-Type", "application/xml");
    auto transfer = http::Transfer::open(request);
    if (!transfer) return fail(AppError::custom(fmt::format("列目录失败: {}", transfer.error().description)));
    long status = (*transfer)->status();
    if (!(*transfer)->success()) {
        if (status == 401 || status == 403) return fail(AppError::custom(std::string(kAuthFailedText)));
        if (status == 404) return fail(AppError::custom("云端文件夹不存在"));
        return fail(AppError::custom(fmt::format("列目录失败，服务器返回 {}", status_of(status))));
    }
    auto body = (*transfer)->read_all();
    if (!body) return fail(AppError::custom(fmt::format("读取响应失败: {}", body.error().description)));
    // The body is turned into text with the help of the answer's content-type header before the
    // href values are scanned.
    auto text = http::body_text(*body, (*transfer)->header("content-type"));
    return list_sync_snapshots_filter(parse_webdav_listing(text));
}

Result<std::string> webdav_download(const WebDavClient& client, std::string_view filename) {
    auto transfer = http::Transfer::open(request_of(client, "GET", webdav_object_url(client, filename)));
    if (!transfer) return fail(AppError::custom(fmt::format("下载失败: {}", transfer.error().description)));
    long status = (*transfer)->status();
    if (!(*transfer)->success()) {
        if (status == 401 || status == 403) return fail(AppError::custom(std::string(kAuthFailedText)));
        // A missing package is reported as not_found rather than as a custom error, so callers can
        // tell "nothing pushed yet" apart from other failures.
        if (status == 404) return fail(AppError::not_found("云端暂无同步数据，请先推送"));
        return fail(AppError::custom(fmt::format("下载失败，服务器返回 {}", status_of(status))));
    }
    auto body = (*transfer)->read_all();
    if (!body) return fail(AppError::custom(fmt::format("读取响应失败: {}", body.error().description)));
    return std::move(*body);
}

Unit webdav_upload(const WebDavClient& client, std::string_view filename, std::string bytes) {
    auto request = request_of(client, "PUT", webdav_object_url(client, filename));
    request.headers.emplace_back("Content-Type", "application/octet-stream");
    request.body = std::move(bytes);
    auto transfer = http::Transfer::open(request);
    if (!transfer) return fail(AppError::custom(fmt::format("上传失败: {}", transfer.error().description)));
    long status = (*transfer)->status();
    if ((*transfer)->success()) return {};
    if (status == 401 || status == 403) return fail(AppError::custom(std::string(kAuthFailedText)));
    // A 409 is also taken as a missing folder, since WebDAV servers answer a PUT into a collection
    // that does not exist with that code.
    if (status == 404 || status == 409) return fail(AppError::custom("云端文件夹不存在，请先在 WebDAV 服务端创建"));
    // The body is read only on this path, to carry the server's explanation in the message; if
    // reading it fails, the text is left empty.
    auto body = (*transfer)->read_all();
    std::string text = body ? http::body_text(*body, (*transfer)->header("content-type")) : std::string();
    return fail(AppError::custom(fmt::format("上传失败 ({}): {}", status_of(status), text)));
}

std::vector<std::string> parse_webdav_listing(std::string_view text) {
    std::vector<std::string> names;
    std::size_t at = 0;
    for (;;) {
        // Searches for "href>" without regard to case, so both "<D:href>" and "<d:href>" match,
        // and the value runs up to the next "</".
        auto open = core::ascii_ifind(text, "href>", at);
        if (open == std::string_view::npos) break;
        auto start = open + 5;
        auto close = text.find("</", start);
        if (close == std::string_view::npos) break;
        // The next search starts past this closing tag, so each href is taken once and the loop
        // ends when no further tag is found.
        at = close + 2;

        std::string_view candidate = core::trim(text.substr(start, close - start));
        // Folder entries, among them the listed folder itself, end in "/" and are skipped.
        if (candidate.empty() || candidate.ends_with('/')) continue;
        // Keeps only the last path segment: "/dav/notes/qv-sync-a.zip" gives "qv-sync-a.zip".
        if (auto slash = candidate.rfind('/'); slash != std::string_view::npos) candidate.remove_prefix(slash + 1);
        if (candidate.empty()) continue;
        std::string decoded = percent_decode(candidate);
        // When decoding gives bytes that are not UTF-8, for example "%FF", the raw name is kept,
        // so webdav_object_url sends back the same bytes.
        names.push_back(core::is_valid_utf8(decoded) ? std::move(decoded) : std::string(candidate));
    }
    std::ranges::sort(names);
    // Sorting first lets unique drop every duplicate, such as the same file listed under two
    // hrefs.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

std::vector<RemoteSnapshot> list_sync_snapshots_filter(const std::vector<std::string>& names) {
    std::vector<RemoteSnapshot> snapshots;
    for (const auto& name : names) {
        // A name counts only if it has both the package prefix and the suffix; other files in the
        // folder are ignored.
        if (!name.starts_with(kSyncPackagePrefix) || !name.ends_with(kSyncPackageSuffix)) continue;
        // The device is what lies between the prefix and the suffix: "qv-sync-laptop.zip" gives
        // "laptop".
        std::string_view device = strip_repeated_prefix(name, kSyncPackagePrefix);
        device = strip_repeated_suffix(device, kSyncPackageSuffix);
        snapshots.push_back(RemoteSnapshot{.filename = name, .device = std::string(device)});
    }
    // The stable sort keeps the byte order of the file names among snapshots that share a device.
    std::ranges::stable_sort(snapshots, {}, &RemoteSnapshot::device);
    return snapshots;
}

Result<SyncResult> webdav_push(AppState& state, std::string_view url, std::string_view username,
                               std::string_view password, const model::SyncScope& scope) {
    auto package = TRY(export_sync_package(state, scope, CAIRNOTE_VERSION));
    // The package bytes are moved into the upload, and the file name always comes from this
    // machine's host name.
    TRY(webdav_upload(webdav_client(url, username, password), sync_package_file_name(), std::move(package.bytes)));
    return SyncResult{.stats = package.stats, .finishedAt = core::local_time_stamp()};
}

Result<SyncManifest> webdav_preview(AppState& state, const model::WebDavConfig& config,
                                    const std::optional<std::string>& filename) {
    auto password = TRY(resolve_webdav_password(state, config));
    auto client = webdav_client(config.url, config.username, password);
    // The manifest text must be UTF-8 before it is parsed; otherwise the error gives the offset of
    // the first bad byte.
    auto bytes = TRY(webdav_download(client, filename ? *filename : sync_package_file_name()));

    auto reader = PackageReader::open(bytes);
    if (!reader) return fail(AppError::custom(fmt::format("解析云端 ZIP 失败: {}", reader.error())));
    auto text = TRY(read_manifest_entry(*reader, "云端 ZIP 缺少 manifest.json"));
    if (auto bad = core::first_invalid_utf8(text))
        return fail(AppError::io(fmt::format("stream did not contain valid UTF-8 (byte {})", *bad)));
    return parse_manifest(text);
}

Result<SyncManifest> webdav_pull(AppState& state, const model::WebDavConfig& config,
                                 const std::optional<std::string>& filename, model::ImportMode mode) {
    auto password = TRY(resolve_webdav_password(state, config));
    // The history run begins only after the password is resolved, so a missing password leaves no
    // run behind.
    auto run = TRY(begin_sync_history(state, "pull"));
    ImportReport report;
    // The lambda collects every failure from the download or the import into outcome, so
    // finish_import_history is reached on each path.
    auto outcome = [&]() -> Result<SyncManifest> {
        auto client = webdav_client(config.url, config.username, password);
        auto bytes = TRY(webdav_download(client, filename ? *filename : sync_package_file_name()));
        return import_sync_package(state, bytes, mode, report);
    }();
    // The outcome is recorded together with whether the database was replaced, and it is then
    // returned unchanged.
    finish_import_history(state, run, outcome, report.database_replaced);
    return outcome;
}

Result<SyncResult> webdav_push_command(AppState& state, const model::WebDavConfig& config,
                                       const model::SyncScope& scope) {
    auto password = TRY(resolve_webdav_password(state, config));
    auto run = TRY(begin_sync_history(state, "push"));
    // The push result is recorded in the run before it is returned, whether it succeeded or
    // failed.
    auto outcome = webdav_push(state, config.url, config.username, password, scope);
    finish_export_history(state, run, outcome);
    return outcome;
}

}  // namespace cairnote::services
