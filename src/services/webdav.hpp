#pragma once
// The WebDAV folder that holds the sync packages: a client value built afresh for every
// operation, the four requests (connection test, listing, download, upload) with their answers
// mapped to the texts the user sees, the listing parser, and the push, pull and preview that the
// sync panel, the scheduler and the tray run. Only PROPFIND, GET and PUT are sent: the folder must
// already exist on the server. No application lock is held while a request is in flight.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "model/inputs.hpp"
#include "model/records.hpp"

namespace cairnote::services {

inline constexpr std::string_view kSyncPackagePrefix = "qv-sync-";
inline constexpr std::string_view kSyncPackageSuffix = ".zip";
inline constexpr std::string_view kAuthFailedText = "认证失败，请检查用户名/密码";
inline constexpr std::string_view kNoPasswordText = "未配置密码，请先在设置中保存 WebDAV 密码";

// A connection that is not up within this time, or a transfer that moves nothing for this long, is
// given up: a dead server must not hold a push (and with it the scheduler) forever.
inline constexpr long kWebDavConnectTimeoutSeconds = 30;
inline constexpr long kWebDavStallSeconds = 120;

struct WebDavClient {
    std::string base_url;     // the folder URL without any trailing "/"
    std::string auth_header;  // "Basic " + base64("user:password")
    long connect_timeout_seconds = kWebDavConnectTimeoutSeconds;
    long stall_seconds = kWebDavStallSeconds;
};

WebDavClient webdav_client(std::string_view url, std::string_view username, std::string_view password);
// The folder URL, "/", and the file name encoded as one path segment: a listed name such as
// "qv-sync-%2F..%2Fx.zip" names a file in this folder and nothing else.
std::string webdav_object_url(const WebDavClient& client, std::string_view filename);
// "qv-sync-{host}.zip": the host name with every character other than a letter, a digit or "-"
// replaced by "_", lower-cased.
std::string sync_package_file_name();

// The typed password when one is given and not empty, else the stored one of the user name.
Result<std::string> resolve_webdav_password(AppState& state, const model::WebDavConfig& config);

Unit webdav_test(const WebDavClient& client);
Result<std::vector<model::RemoteSnapshot>> webdav_list(const WebDavClient& client);
Result<std::string> webdav_download(const WebDavClient& client, std::string_view filename);
Unit webdav_upload(const WebDavClient& client, std::string_view filename, std::string bytes);

// The names a PROPFIND answer lists: every href's last path segment, percent-decoded where that
// gives UTF-8, sorted by bytes, each once. Folders (an href ending in "/") are left out. The text
// is scanned, not parsed as XML, so any input gives some list.
std::vector<std::string> parse_webdav_listing(std::string_view text);
// The sync packages among the names, ordered by device.
std::vector<model::RemoteSnapshot> list_sync_snapshots_filter(const std::vector<std::string>& names);

// Builds this machine's package for the scope and uploads it under its own name.
Result<model::SyncResult> webdav_push(AppState& state, std::string_view url, std::string_view username,
                                      std::string_view password, const model::SyncScope& scope);

// Bodies of the WebDAV commands. A file name that is not given means this machine's package.
Result<model::SyncManifest> webdav_preview(AppState& state, const model::WebDavConfig& config,
                                           const std::optional<std::string>& filename);
Result<model::SyncManifest> webdav_pull(AppState& state, const model::WebDavConfig& config,
                                        const std::optional<std::string>& filename, model::ImportMode mode);
Result<model::SyncResult> webdav_push_command(AppState& state, const model::WebDavConfig& config,
                                              const model::SyncScope& scope);

}  // namespace cairnote::services
