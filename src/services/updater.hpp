#pragma once
// Self-update: asks the update endpoints for "update.json", offers a newer version, downloads its
// package, checks the package's minisign signature against the built-in public key and swaps the
// unpacked install tree in. The order is fixed: download, signature check, unpacking into a staging
// folder, the swap; a failure at any step leaves the installed program as it was.
//
// Only https addresses are accepted for endpoints, packages and redirects; plain http is accepted
// for the loopback host alone (a local test server). Errors are plain English texts, as the page
// shows them after its own Chinese prefix.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_read.hpp"
#include "core/signals.hpp"

namespace cairnote::services {

template <typename T>
using UpdateResult = std::expected<T, std::string>;

struct UpdaterSettings {
    std::vector<std::string> endpoints;  // tried in this order
    std::string pubkey;                  // base64 of a minisign public key file
};

// This machine's key in the manifest's "platforms": system name, a dash, processor architecture.
std::string update_target();

// A semantic version: "1.2.3", with an optional "-pre.release" and "+build" (ignored), and an
// optional leading "v".
struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;
};
std::optional<SemVer> parse_semver(std::string_view text);
// Negative, zero or positive as a is older, equal to or newer than b (pre-releases before the release).
int compare_semver(const SemVer& a, const SemVer& b);

// https anywhere, http only to 127.0.0.1, ::1 or localhost.
UpdateResult<void> check_update_url(std::string_view url);

struct UpdateRelease {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string url;
    std::string signature;
    nlohmann::ordered_json raw;  // the manifest as served
};

// Reads one manifest: the version, then the package of `target` from "platforms" or, when there
// is no "platforms", from the top-level "url" and "signature".
UpdateResult<UpdateRelease> parse_update_manifest(std::string_view body, std::string_view target);

inline constexpr std::string_view kNoValidReleaseText = "Could not fetch a valid release JSON from the remote";

// Asks the endpoints in order. A 204 answer ends the check with no update; the first valid
// manifest decides; an endpoint that cannot be reached, fails or sends no valid manifest is passed
// over. No endpoint deciding is the last error met, or kNoValidReleaseText.
UpdateResult<std::optional<UpdateRelease>> check_for_update(const UpdaterSettings& settings,
                                                            std::string_view current_version,
                                                            std::string_view target,
                                                            const core::CancelChannel::Receiver* cancel = nullptr);

struct DownloadListener {
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::size_t chunk_length)> progress;
    std::function<void()> finished;
};

// The package's bytes, read piece by piece with a progress call per piece.
UpdateResult<std::string> download_update(std::string_view url, const DownloadListener& listener,
                                          const core::CancelChannel::Receiver* cancel = nullptr);

// Checks a minisign signature (both the legacy and the pre-hashed BLAKE2b-512 form, and the
// signature over the trusted comment). `signature_base64` is base64 of the whole ".minisig" file;
// `pubkey_base64` base64 of the whole public key file.
UpdateResult<void> verify_minisign(std::string_view data, std::string_view signature_base64,
                                   std::string_view pubkey_base64);

// Unpacks a gzip-compressed tar archive of the install tree into a staging folder beside
// `install_dir` and swaps it in with a rename. Names that are absolute or hold "..", links that
// leave the tree and special files are refused before anything is written.
UpdateResult<void> install_update_package(std::string_view tar_gz, const std::filesystem::path& install_dir);

// Signature check, then installation: nothing is unpacked unless the signature holds.
UpdateResult<void> verify_and_install(std::string_view package, std::string_view signature_base64,
                                      const UpdaterSettings& settings, const std::filesystem::path& install_dir);

// What the page's updater commands reach: checks and downloads run on threads of their own, and
// every offer made is kept under a number the page sends back to install it.
class UpdateService {
public:
    using Json = nlohmann::ordered_json;
    using Done = std::function<void(UpdateResult<Json>)>;
    // One download message for the page: {"event": "Started"|"Progress"|"Finished", "data": {...}}.
    using Message = std::function<void(const Json&)>;

    UpdateService(UpdaterSettings settings, std::string current_version, std::filesystem::path install_dir,
                  std::string target = update_target());
    // Stops the transfers still running and waits for their threads.
    ~UpdateService();
    UpdateService(const UpdateService&) = delete;
    UpdateService& operator=(const UpdateService&) = delete;

    // Answers the offer {rid, currentVersion, version, date, body, rawJson}, or null.
    void check(Done done);
    // Answers null once the package is verified and installed.
    void download_and_install(std::int64_t rid, Message message, Done done);

    const std::filesystem::path& install_dir() const { return install_dir_; }

private:
    void run(std::function<void()> work);

    UpdaterSettings settings_;
    std::string current_version_;
    std::filesystem::path install_dir_;
    std::string target_;
    std::shared_ptr<core::CancelChannel::Sender> stop_;
    core::CancelChannel::Receiver stopped_;
    std::mutex mutex_;
    std::map<std::int64_t, UpdateRelease> offers_;
    std::int64_t next_rid_ = 1;
    bool installing_ = false;
    std::vector<std::jthread> threads_;
};

}  // namespace cairnote::services
