#pragma once
// Self-update: asks the update endpoints for "update.json", offers a newer version, downloads its
// package, checks the package's minisign signature against the built-in public key and swaps the
// unpacked install tree in. The order is fixed: download into the tree's update folder, signature
// check over the downloaded file, unpacking into the update folder, the journalled swap; a failure
// at any step leaves the installed program as it was.
//
// The parts: the manifest and version rules (update_manifest), the signature check
// (update_signature), the archive reader (update_archive), the installation (update_install);
// this file holds the transfers and the service the page's updater commands reach.
//
// Only https addresses are accepted for endpoints, packages and redirects; plain http is accepted
// for the loopback host alone (a local test server).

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
#include <vector>

#include <nlohmann/json.hpp>

#include "core/signals.hpp"
#include "core/worker_pool.hpp"
#include "services/update_archive.hpp"
#include "services/update_install.hpp"
#include "services/update_manifest.hpp"
#include "services/update_signature.hpp"

namespace cairnote::services {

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

// Writes the package to the new file `file` piece by piece as it arrives, with a progress call per
// piece; a failed download removes the file.
UpdateResult<void> download_update(std::string_view url, const std::filesystem::path& file,
                                   const DownloadListener& listener,
                                   const core::CancelChannel::Receiver* cancel = nullptr,
                                   const UpdateLimits& limits = {});

// What the page's updater commands reach: checks run one after another on a thread of the
// service's own, downloads and installations on a second one (so a check is never held up by a
// download), and every offer made is kept under a number the page sends back to install it.
class UpdateService {
public:
    using Json = nlohmann::ordered_json;
    using Done = std::function<void(UpdateResult<Json>)>;
    // One download message for the page: {"event": "Started"|"Progress"|"Finished", "data": {...}}.
    using Message = std::function<void(const Json&)>;

    UpdateService(UpdaterSettings settings, std::string current_version, std::filesystem::path install_dir,
                  std::string target = update_target());
    // Stops the transfers still running and joins both threads.
    ~UpdateService();
    UpdateService(const UpdateService&) = delete;
    UpdateService& operator=(const UpdateService&) = delete;

    // Answers the offer {rid, currentVersion, version, date, body, rawJson}, or null.
    void check(Done done);
    // Answers null once the package is verified and installed. A program whose folder is not a
    // release tree is refused before anything is downloaded.
    void download_and_install(std::int64_t rid, Message message, Done done);

    const std::filesystem::path& install_dir() const { return install_dir_; }

private:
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
    // Last, so that they are joined before anything their jobs reach goes away.
    core::SerialQueue checks_;
    core::SerialQueue installs_;
};

}  // namespace cairnote::services
