/*
 * Parses and compares semantic versions, names this machine's platform, limits which addresses an
 * update may come from, checks the version and platform a signature's trusted comment vouches for,
 * and reads one update manifest. parse_semver feeds compare_semver, and both serve
 * check_signed_release and the manifest reader. parse_update_manifest ends by passing the package
 * url through check_update_url, so every release it answers carries an accepted address. Failures
 * are update_failure texts that the caller passes on, and no function here keeps state between
 * calls.
 */
#include "services/update_manifest.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "core/result.hpp"
#include "core/text.hpp"

namespace cairnote::services {

namespace {

using Json = nlohmann::ordered_json;

// Empty text is not a number, so a version such as "1..3" is refused: it splits into an empty part
// that fails here.
bool all_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// Only digits, with no sign and no leading zero except in "0" itself: "07" is refused, while "0"
// and "70" pass. from_chars reports a value past the 64-bit range, such as "18446744073709551616",
// as out of range, and that also answers none.
std::optional<std::uint64_t> number(std::string_view text) {
    if (!all_digits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
    // One leading "v" or "V" is dropped, so "v1.2.3" and "1.2.3" parse alike, but "vv1.2.3" does
    // not.
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
    // Build metadata is cut before the pre-release is looked for, so "1.2.3+build-5" keeps "1.2.3"
    // and has no pre-release. With no "+", find gives npos and the whole text stays.
    text = text.substr(0, text.find('+'));
    SemVer version;
    // The first dash starts the pre-release: "1.2.3-rc.1" gives pre {"rc", "1"} and leaves
    // "1.2.3". Pre-release parts may keep leading zeros; only an empty part, as in "1.2.3-rc..1",
    // is refused.
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto part : core::split(text.substr(dash + 1), '.')) {
            if (part.empty()) return std::nullopt;
            version.pre.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    auto parts = core::split(text, '.');
    if (parts.size() != 3) return std::nullopt;
    auto major = number(parts[0]), minor = number(parts[1]), patch = number(parts[2]);
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

int compare_semver(const SemVer& a, const SemVer& b) {
    for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
        if (x != y) return x < y ? -1 : 1;
    // When only one side has a pre-release, that side is older, so 1.0.0-rc.1 sorts before 1.0.0.
    // Two versions without one are equal here, whatever build metadata they had.
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
    for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
        const auto &x = a.pre[i], &y = b.pre[i];
        bool xn = all_digits(x), yn = all_digits(y);
        if (xn && yn) {
            // When both parts are numeric, the digit count is compared first and then the text,
            // which puts "9" before "10" without converting either.
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            if (x != y) return x < y ? -1 : 1;
        } else if (xn != yn) {
            // A numeric part is older than a word, so "1" sorts before "alpha".
            return xn ? -1 : 1;
        } else if (x != y) {
            // Words compare by byte value, so "RC" sorts before "rc".
            return x < y ? -1 : 1;
        }
    }
    // When all shared parts are equal, the longer list is newer: 1.0.0-alpha sorts before
    // 1.0.0-alpha.1.
    if (a.pre.size() != b.pre.size()) return a.pre.size() < b.pre.size() ? -1 : 1;
    return 0;
}

std::string update_target() {
    utsname names{};
    // If uname fails, the architecture falls back to "x86_64", so the answer always starts with
    // "linux-".
    std::string arch = ::uname(&names) == 0 ? names.machine : "x86_64";
    return fmt::format("linux-{}", arch);
}

UpdateResult<void> check_update_url(std::string_view url) {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return update_failure(fmt::format("not an update address: {}", url));
    auto scheme = url.substr(0, scheme_end);
    if (core::ascii_iequals(scheme, "https")) return {};
    if (core::ascii_iequals(scheme, "http")) {
        auto rest = url.substr(scheme_end + 3);
        auto authority = rest.substr(0, rest.find_first_of("/?#"));
        if (authority.find('@') != std::string_view::npos)
            return update_failure(fmt::format("update addresses must use https: {}", url));
        std::string_view host = authority;
        // A bracketed IPv6 host keeps its brackets and loses any port, so "[::1]:8080" gives
        // "[::1]". Any other host ends at its first colon, so "localhost:8080" gives "localhost".
        if (host.starts_with("[")) host = host.substr(0, host.find(']') + 1);
        else host = host.substr(0, host.find(':'));
        for (std::string_view loopback : {"127.0.0.1", "localhost", "[::1]"})
            if (core::ascii_iequals(host, loopback)) return {};
    }
    // Every other scheme, and http to any host not listed above, ends here.
    return update_failure(fmt::format("update addresses must use https: {}", url));
}

namespace {

// "linux-x86_64": a system name of lower-case letters, one dash, an architecture of lower-case
// letters, digits and "_".
bool names_platform(std::string_view word) {
    // For "linux-x86_64" the system is "linux" and the architecture "x86_64". The split is at the
    // first dash, so "linux-arm-64" fails because its architecture holds a dash. A leading or
    // trailing dash fails, and "1.0.1" has no dash at all.
    auto dash = word.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == word.size()) return false;
    auto system = word.substr(0, dash), arch = word.substr(dash + 1);
    return std::ranges::all_of(system, [](char c) { return c >= 'a' && c <= 'z'; }) &&
           std::ranges::all_of(arch, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

}  // namespace

UpdateResult<void> check_signed_release(std::string_view trusted_comment, std::string_view offered_version,
                                        std::string_view running_version, std::string_view target) {
    std::optional<std::string_view> named, platform;
    std::optional<SemVer> signed_version;
    // Words are split at spaces and then at tabs, and words that are neither a version nor a
    // platform, such as a program name, are passed over. In "cairnote 1.0.1 linux-x86_64" the
    // version is "1.0.1" and the platform is "linux-x86_64".
    for (auto word : core::split(trusted_comment, ' ')) {
        for (auto part : core::split(word, '\t')) {
            if (auto version = parse_semver(part)) {
                // A second version is refused only if compare_semver finds it different, so
                // "1.0.1" next to "v1.0.1" passes; the text kept for messages is the last one
                // read.
                if (named && compare_semver(*version, *signed_version) != 0)
                    return update_failure(fmt::format(
                        "the signature's trusted comment names more than one version ({} and {}): {}", *named, part,
                        trusted_comment));
                named = part;
                signed_version = std::move(version);
            } else if (names_platform(part)) {
                // The same platform named twice is accepted; a different second platform is
                // refused.
                if (platform && *platform != part)
                    return update_failure(fmt::format(
                        "the signature's trusted comment names more than one platform ({} and {}): {}", *platform,
                        part, trusted_comment));
                platform = part;
            }
        }
    }
    if (!named)
        return update_failure(fmt::format(
            "the signature's trusted comment names no version, so the package cannot be matched with the offered "
            "version {}: {}", offered_version, trusted_comment));
    if (!platform)
        return update_failure(fmt::format(
            "the signature's trusted comment names no platform, so the package cannot be matched with this "
            "machine's platform {}: {}", target, trusted_comment));
    // The platform is checked before any version, so a package signed for another machine is
    // reported as such even if its version is also wrong.
    if (*platform != target)
        return update_failure(
            fmt::format("the package is signed for the platform {}, not for this machine's platform {}", *platform, target));
    auto offered = parse_semver(offered_version);
    // The offered version must parse and equal the signed one. "1.0.1" and "v1.0.1+x" count as
    // equal, because the leading v and the build part are ignored.
    if (!offered || compare_semver(*signed_version, *offered) != 0)
        return update_failure(fmt::format("the package is signed as version {} but offered as version {}", *named,
                                          offered_version));
    auto running = parse_semver(running_version);
    // The signed version must be strictly newer, so a package of the running version is refused as
    // well as an older one.
    if (!running || compare_semver(*signed_version, *running) <= 0)
        return update_failure(fmt::format("the package's version {} is not newer than the running version {}", *named,
                                          running_version));
    return {};
}

UpdateResult<UpdateRelease> parse_update_manifest(std::string_view body, std::string_view target) {
    Json json;
    try {
        // nlohmann's parse reports malformed text by throwing, and the exception is turned into a
        // failure text here.
        json = Json::parse(body);
    } catch (const Json::exception& error) {
        return update_failure(fmt::format("the update manifest is not valid JSON: {}", error.what()));
    }
    if (!json.is_object()) return update_failure("the update manifest is not a JSON object");
    UpdateRelease release;
    auto version = json.find("version");
    if (version == json.end() || !version->is_string()) return update_failure("the update manifest has no version");
    if (!parse_semver(version->get<std::string>()))
        return update_failure(
            fmt::format("the update manifest's version is not a semantic version: {}", version->get<std::string>()));
    release.version = version->get<std::string>();
    // The stored version loses one leading "v", the same prefix parse_semver accepts, so callers
    // see "1.2.3".
    if (release.version.starts_with('v') || release.version.starts_with('V')) release.version.erase(0, 1);
    if (auto notes = json.find("notes"); notes != json.end() && notes->is_string()) release.notes = notes->get<std::string>();
    if (auto date = json.find("pub_date"); date != json.end() && date->is_string()) release.pub_date = date->get<std::string>();

    const Json* package = &json;
    // With "platforms" present, only the entry keyed by target is read and any top-level url and
    // signature are ignored; without it, the top level itself is the package.
    if (auto platforms = json.find("platforms"); platforms != json.end()) {
        if (!platforms->is_object()) return update_failure("the update manifest's platforms is not an object");
        auto entry = platforms->find(std::string(target));
        if (entry == platforms->end() || !entry->is_object())
            return update_failure(
                fmt::format("the platform `{}` was not found in the update manifest's platforms", target));
        package = &*entry;
    }
    auto url = package->find("url");
    auto signature = package->find("signature");
    if (url == package->end() || !url->is_string() || signature == package->end() || !signature->is_string())
        return update_failure(fmt::format("the update manifest names no package url and signature for `{}`", target));
    release.url = url->get<std::string>();
    release.signature = signature->get<std::string>();
    // An unaccepted address fails the whole manifest, even though every field before it was read.
    TRY(check_update_url(release.url));
    // package may point into json, so json is moved out only after the last read through that
    // pointer.
    release.raw = std::move(json);
    return release;
}

}  // namespace cairnote::services
