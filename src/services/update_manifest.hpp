#pragma once
// The rules of an update offer: the manifest "update.json" served at the update endpoints, the
// semantic versions it compares, the addresses it may name, and the version a package's
// signature vouches for. Errors are plain English texts, as the page shows them after its own
// Chinese prefix.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace cairnote::services {

template <typename T>
using UpdateResult = std::expected<T, std::string>;

inline std::unexpected<std::string> update_failure(std::string text) { return std::unexpected(std::move(text)); }

// How long an update request may wait on the network. The update servers serve static files and
// answer at once; a transfer that moves nothing for a minute has lost its connection.
struct UpdateLimits {
    long connect_seconds = 30;  // name lookup, TCP and TLS
    long stall_seconds = 60;    // no byte at all for this long
};

struct UpdaterSettings {
    std::vector<std::string> endpoints;  // tried in this order
    std::string pubkey;                  // base64 of a minisign public key file
    UpdateLimits limits;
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

// The manifest's version and platform are not signed: whoever controls an update address could
// offer an old, signed package as a newer version, or the package of another machine as this
// one's. The signature's trusted comment is signed with the package, so it carries both
// ("cairnote 1.0.1 linux-x86_64"): of its blank-separated words exactly one reads as a version
// and exactly one names a platform (a system name, a dash, an architecture). The version must be
// the one offered and newer than the running one, the platform must be `target`.
UpdateResult<void> check_signed_release(std::string_view trusted_comment, std::string_view offered_version,
                                        std::string_view running_version, std::string_view target);

}  // namespace cairnote::services
