/*
 * Finds, downloads and installs updates. check_for_update asks the endpoints in order for a
 * manifest and answers a newer release or none, and download_update streams a package into a new
 * file under a size cap. UpdateService runs checks on its checks_ queue and installs on its
 * installs_ queue. A check stores each release it finds under a new rid; download_and_install
 * takes an offer by rid, opens the release tree, downloads into the tree's update folder, then
 * verifies and installs. mutex_ guards the offers, the rid counter and the installing_ flag, which
 * allows one install at a time.
 */
#include "services/updater.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/http.hpp"
#include "core/logging.hpp"
#include "core/result.hpp"

namespace cairnote::services {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

auto& log() { return core::logger("cairnote_lib::services::updater"); }

// A package is at most this large.
constexpr std::uint64_t kMaxPackageBytes = 4ull << 30;

// Every update request carries the same User-Agent and the settings' connect and stall limits;
// only the Accept type differs between a manifest and a package.
core::http::Request update_request(std::string url, std::string_view accept, const UpdateLimits& limits) {
    core::http::Request request;
    request.url = std::move(url);
    request.headers = {{"Accept", std::string(accept)}, {"User-Agent", "cairnote-updater"}};
    request.follow_https_redirects = true;
    request.connect_timeout_seconds = limits.connect_seconds;
    request.stall_seconds = limits.stall_seconds;
    return request;
}

// The whole body, unless the stop flag is set first (then none).
std::expected<std::optional<std::string>, core::http::Failure> read_body(core::http::Transfer& transfer,
                                                                          const core::CancelChannel::Receiver* cancel) {
    std::string body;
    for (;;) {
        // Pieces are appended until End, and an error from any read discards everything received
        // before it.
        auto piece = transfer.read(cancel);
        if (!piece) return std::unexpected(piece.error());
        if (piece->outcome == core::http::Transfer::ReadOutcome::Cancelled) return std::nullopt;
        if (piece->outcome == core::http::Transfer::ReadOutcome::End) return body;
        body += piece->bytes;
    }
}

}  // namespace

UpdateResult<std::optional<UpdateRelease>> check_for_update(const UpdaterSettings& settings,
                                                            std::string_view current_version,
                                                            std::string_view target,
                                                            const core::CancelChannel::Receiver* cancel) {
    // The running version must parse before any endpoint is contacted, because every manifest is
    // compared with it.
    auto current = parse_semver(current_version);
    if (!current) return update_failure(fmt::format("the running version is not a semantic version: {}", current_version));
    std::optional<std::string> last_error;
    for (const auto& endpoint : settings.endpoints) {
        // An endpoint whose address fails check_update_url is skipped, and its failure is kept in
        // case no later endpoint answers.
        if (auto allowed = check_update_url(endpoint); !allowed) {
            last_error = allowed.error();
            continue;
        }
        auto transfer = core::http::Transfer::open(update_request(endpoint, "application/json", settings.limits), cancel);
        if (!transfer) {
            log().info("update endpoint {} unreachable: {}", endpoint, transfer.error().description);
            last_error = transfer.error().description;
            continue;
        }
        // A stop ends the whole check at once; later endpoints are not tried.
        if ((*transfer)->stopped()) return update_failure("the update check was stopped");
        long status = (*transfer)->status();
        // A 204 answer from an endpoint means there is no update, and it ends the search.
        if (status == 204) return std::optional<UpdateRelease>{};
        if (!(*transfer)->success()) {
            log().info("update endpoint {} answered {}", endpoint, status);
            last_error = fmt::format("update endpoint did not respond with a successful status code: {}",
                                     core::http::status_text(status));
            continue;
        }
        auto body = read_body(**transfer, cancel);
        if (!body) {
            log().info("update endpoint {} broke off: {}", endpoint, body.error().description);
            last_error = body.error().description;
            continue;
        }
        if (!*body) return update_failure("the update check was stopped");
        auto release = parse_update_manifest(**body, target);
        if (!release) {
            log().info("update endpoint {} sent no valid manifest: {}", endpoint, release.error());
            last_error = release.error();
            continue;
        }
        // parse_update_manifest has already accepted this version, so this parse succeeds. The
        // first endpoint with a valid manifest decides: an offer that is not newer answers none
        // without asking later endpoints.
        if (compare_semver(*parse_semver(release->version), *current) > 0) return std::optional(std::move(*release));
        return std::optional<UpdateRelease>{};
    }
    // This is reached only when every endpoint failed or the list was empty. The answer is the
    // last recorded failure, or kNoValidReleaseText when none was recorded.
    return update_failure(last_error.value_or(std::string(kNoValidReleaseText)));
}

namespace {

// The package file being written; removed again unless the download went through.
class DownloadFile {
public:
    // O_EXCL makes the open fail if anything already exists at the path, O_NOFOLLOW refuses a
    // symbolic link there, and mode 0600 gives access to the owner only.
    explicit DownloadFile(fs::path path)
        : path_(std::move(path)),
          fd_(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)) {}
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;
    // Unless keep succeeded, the path is unlinked when this object is destroyed, so a stopped or
    // failed download leaves no partial package behind.
    ~DownloadFile() {
        if (!kept_) ::unlink(path_.c_str());
    }

    UpdateResult<void> opened() const {
        if (fd_.valid()) return {};
        return failure("cannot create the file for the update package");
    }
    UpdateResult<void> write(std::string_view bytes) {
        while (!bytes.empty()) {
            // write may put fewer bytes than asked; the loop resumes after what was written and
            // retries after a signal.
            ssize_t put = ::write(fd_.get(), bytes.data(), bytes.size());
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) return failure("cannot write the update package to");
            bytes.remove_prefix(static_cast<std::size_t>(put));
        }
        return {};
    }
    UpdateResult<void> keep() {
        // close can report a write error that the earlier writes did not; in that case the file
        // stays unkept and is removed.
        if (fd_.close() != 0) return failure("cannot write the update package to");
        kept_ = true;
        return {};
    }

private:
    // The message uses errno as it stands at the moment of the call, so this must run straight
    // after the system call that failed.
    UpdateResult<void> failure(std::string_view what) const {
        return update_failure(fmt::format("{} {}: {}", what, core::path_text(path_),
                                          core::error_text(std::error_code(errno, std::generic_category()))));
    }

    fs::path path_;
    core::UniqueFd fd_;
    bool kept_ = false;
};

}  // namespace

UpdateResult<void> download_update(std::string_view url, const fs::path& file, const DownloadListener& listener,
                                   const core::CancelChannel::Receiver* cancel, const UpdateLimits& limits) {
    TRY(check_update_url(url));
    DownloadFile package(file);
    TRY(package.opened());
    auto transfer = core::http::Transfer::open(update_request(std::string(url), "application/octet-stream", limits), cancel);
    if (!transfer) return update_failure(fmt::format("failed to download the update: {}", transfer.error().description));
    if ((*transfer)->stopped()) return update_failure("the download was stopped");
    if (!(*transfer)->success())
        return update_failure(fmt::format("failed to download the update: {}", core::http::status_text((*transfer)->status())));
    std::optional<std::uint64_t> length;
    // A missing or malformed Content-Length leaves the length unknown, and started then receives
    // none.
    if (auto header = (*transfer)->header("content-length")) {
        std::uint64_t value = 0;
        auto [end, error] = std::from_chars(header->data(), header->data() + header->size(), value);
        if (error == std::errc() && end == header->data() + header->size()) length = value;
    }
    // 4ull << 30 is 4 294 967 296 bytes, and a declared length above it fails before any byte is
    // written.
    if (length && *length > kMaxPackageBytes) return update_failure("the update package is larger than 4 GiB");
    if (listener.started) listener.started(length);
    std::uint64_t received = 0;
    for (;;) {
        auto piece = (*transfer)->read(cancel);
        if (!piece) return update_failure(fmt::format("failed to download the update: {}", piece.error().description));
        if (piece->outcome == core::http::Transfer::ReadOutcome::Cancelled) return update_failure("the download was stopped");
        if (piece->outcome == core::http::Transfer::ReadOutcome::End) break;
        received += piece->bytes.size();
        // The bytes actually received are counted too, because the server may send no length or a
        // wrong one; the piece that crosses the cap is not written.
        if (received > kMaxPackageBytes) return update_failure("the update package is larger than 4 GiB");
        TRY(package.write(piece->bytes));
        // Progress reports the size of each piece after it is written, not the running total.
        if (listener.progress) listener.progress(piece->bytes.size());
    }
    // The file is closed and kept before finished is called, so finished means the package is
    // complete on disk.
    TRY(package.keep());
    if (listener.finished) listener.finished();
    return {};
}

// ---- the service ----

UpdateService::UpdateService(UpdaterSettings settings, std::string current_version, fs::path install_dir,
                             std::string target)
    : settings_(std::move(settings)),
      current_version_(std::move(current_version)),
      install_dir_(std::move(install_dir)),
      target_(std::move(target)),
      stop_(nullptr),
      stopped_(nullptr) {
    // stop_ and stopped_ start out null and then take the two ends of one channel; every transfer
    // watches stopped_, and the destructor signals through stop_.
    auto [sender, receiver] = core::CancelChannel::open();
    stop_ = std::move(sender);
    stopped_ = std::move(receiver);
}

UpdateService::~UpdateService() {
    // Transfers still running end at their next wait; the queues then finish and join.
    stop_->set(true);
}

void UpdateService::check(Done done) {
    checks_.post([this, done = std::move(done)] {
        // This runs on the checks_ queue, and passing stopped_ lets the destructor's stop end a
        // transfer that is still waiting.
        auto found = check_for_update(settings_, current_version_, target_, &stopped_);
        if (!found) return done(std::unexpected(found.error()));
        if (!*found) return done(Json(nullptr));
        auto& release = **found;
        std::int64_t rid = 0;
        // rid is set to 0 here only to hold its place; the real id is written in below, once it
        // has been taken under the lock.
        Json offer = {{"rid", 0},
                      {"currentVersion", current_version_},
                      {"version", release.version},
                      {"date", release.pub_date ? Json(*release.pub_date) : Json(nullptr)},
                      {"body", release.notes ? Json(*release.notes) : Json(nullptr)},
                      {"rawJson", release.raw}};
        {
            std::lock_guard lock(mutex_);
            // Taking the rid under the lock gives two checks that finish together different ids.
            // Each found release is stored, so the same version found twice gets two rids.
            rid = next_rid_++;
            offers_.emplace(rid, std::move(release));
        }
        offer["rid"] = rid;
        done(std::move(offer));
    });
}

void UpdateService::download_and_install(std::int64_t rid, Message message, Done done) {
    std::optional<UpdateRelease> release;
    {
        std::lock_guard lock(mutex_);
        auto found = offers_.find(rid);
        // A rid that no check produced is refused before the tree or the flag is looked at.
        if (found == offers_.end()) return done(std::unexpected(fmt::format("resource id {} invalid", rid)));
        // The tree check runs before the flag is set, so a program outside a release tree is
        // refused without queueing anything.
        if (auto owned = check_release_tree(install_dir_); !owned) {
            log().error("update refused: {}", owned.error());
            return done(std::unexpected(owned.error()));
        }
        // A second request while an install is running is refused, not queued.
        if (installing_) return done(std::unexpected(std::string("an update is already being installed")));
        installing_ = true;
        // The offer is copied rather than removed, so the same rid can be used again after a
        // failed install.
        release = found->second;
    }
    installs_.post([this, release = std::move(*release), message = std::move(message), done = std::move(done)] {
        // The listener captures message by reference, which works because download_update calls
        // these callbacks inside this task.
        DownloadListener listener{
            .started = [&](std::optional<std::uint64_t> length) {
                message({{"event", "Started"}, {"data", {{"contentLength", length ? Json(*length) : Json(nullptr)}}}});
            },
            .progress = [&](std::size_t chunk) {
                message({{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}});
            },
            .finished = [&] { message({{"event", "Finished"}}); },
        };
        auto outcome = [&]() -> UpdateResult<void> {
            // The tree is held from the download to the end of the install; the package goes
            // to the tree's update folder, on the disk that receives the new release.
            auto tree = TRY(ReleaseTree::open(install_dir_));
            TRY(download_update(release.url, tree.package_file(), listener, &stopped_, settings_.limits));
            // The package verified here is the file just downloaded into this tree's update
            // folder.
            return tree.verify_and_install(tree.package_file(), release.signature, settings_, release.version,
                                           current_version_, target_);
        }();
        {
            // The flag is cleared only after the lambda above has returned, so the tree has
            // already been released by ~ReleaseTree before another install can start.
            std::lock_guard lock(mutex_);
            installing_ = false;
        }
        if (!outcome) {
            log().error("update failed: {}", outcome.error());
            return done(std::unexpected(outcome.error()));
        }
        // Success is answered with a JSON null; a failure above answers its text instead.
        done(Json(nullptr));
    });
}

}  // namespace cairnote::services
