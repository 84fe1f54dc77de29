#include "services/updater.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/files.hpp"
#include "core/http.hpp"
#include "core/logging.hpp"

namespace cairnote::services {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

auto& log() { return core::logger("cairnote_lib::services::updater"); }

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// ---- versions ----

bool all_digits(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint64_t> number(std::string_view text) {
    if (!all_digits(text) || (text.size() > 1 && text.front() == '0')) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// ---- minisign ----

constexpr std::size_t kKeyIdBytes = 8;
constexpr std::size_t kEd25519KeyBytes = 32;
constexpr std::size_t kEd25519SignatureBytes = 64;

std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (auto line : split(text, '\n')) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

UpdateResult<std::string> decode_base64(std::string_view text, std::string_view what) {
    auto bytes = core::base64_decode(text);
    if (!bytes) return fail(fmt::format("failed to decode base64 {}: {}", what, bytes.error()));
    return *bytes;
}

bool ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature) {
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                reinterpret_cast<const unsigned char*>(public_key.data()),
                                                public_key.size());
    if (!key) return false;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool good = context && EVP_DigestVerifyInit(context, nullptr, nullptr, nullptr, key) == 1 &&
                EVP_DigestVerify(context, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                 reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(key);
    return good;
}

UpdateResult<std::string> blake2b512(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_blake2b512(), nullptr) != 1)
        return fail("cannot compute the BLAKE2b-512 digest of the update package");
    return std::string(reinterpret_cast<const char*>(digest), length);
}

// ---- tar.gz ----

constexpr std::uint64_t kMaxUnpackedBytes = 4ull << 30;

UpdateResult<std::string> gunzip(std::string_view compressed) {
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return fail("cannot start the gzip decoder");
    std::string out;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    char buffer[1 << 16];
    int code = Z_OK;
    while (code != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        code = inflate(&stream, Z_NO_FLUSH);
        if (code != Z_OK && code != Z_STREAM_END) {
            inflateEnd(&stream);
            return fail("the update package is not a valid gzip stream");
        }
        out.append(buffer, sizeof buffer - stream.avail_out);
        if (out.size() > kMaxUnpackedBytes) {
            inflateEnd(&stream);
            return fail("the update package unpacks to more than 4 GiB");
        }
        if (code == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) {
            inflateEnd(&stream);
            return fail("the update package ends before its gzip stream does");
        }
    }
    inflateEnd(&stream);
    return out;
}

struct TarEntry {
    enum class Kind { File, Directory, Symlink } kind;
    std::string name;
    std::string link;
    std::string_view data;
    unsigned mode = 0644;
};

std::string_view field(std::string_view block, std::size_t offset, std::size_t length) {
    auto text = block.substr(offset, length);
    return text.substr(0, text.find('\0'));
}

std::optional<std::uint64_t> octal_field(std::string_view block, std::size_t offset, std::size_t length) {
    auto raw = block.substr(offset, length);
    if (!raw.empty() && (static_cast<unsigned char>(raw[0]) & 0x80)) {
        // Base-256: big-endian binary after the marker bit.
        std::uint64_t value = static_cast<unsigned char>(raw[0]) & 0x7f;
        for (std::size_t i = 1; i < raw.size(); ++i) {
            if (value > (std::numeric_limits<std::uint64_t>::max() >> 8)) return std::nullopt;
            value = (value << 8) | static_cast<unsigned char>(raw[i]);
        }
        return value;
    }
    std::uint64_t value = 0;
    bool any = false;
    for (char c : raw) {
        if (c == '\0' || c == ' ') {
            if (any) break;
            continue;
        }
        if (c < '0' || c > '7') return std::nullopt;
        if (value > (std::numeric_limits<std::uint64_t>::max() >> 3)) return std::nullopt;
        value = value * 8 + static_cast<std::uint64_t>(c - '0');
        any = true;
    }
    return value;
}

bool checksum_holds(std::string_view block) {
    auto stored = octal_field(block, 148, 8);
    if (!stored) return false;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < 512; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(block[i]);
    return sum == *stored;
}

// "len key=value\n" records of a pax header.
std::map<std::string, std::string> pax_records(std::string_view data) {
    std::map<std::string, std::string> records;
    while (!data.empty()) {
        auto blank = data.find(' ');
        if (blank == std::string_view::npos) break;
        std::size_t length = 0;
        auto [end, error] = std::from_chars(data.data(), data.data() + blank, length);
        if (error != std::errc() || length <= blank + 1 || length > data.size()) break;
        auto record = data.substr(blank + 1, length - blank - 1);
        if (!record.empty() && record.back() == '\n') record.remove_suffix(1);
        if (auto equals = record.find('='); equals != std::string_view::npos)
            records[std::string(record.substr(0, equals))] = std::string(record.substr(equals + 1));
        data.remove_prefix(length);
    }
    return records;
}

// A name inside the tree: relative, no "..", no empty result; "./" and repeated slashes are dropped.
UpdateResult<std::string> tree_name(std::string_view name) {
    if (name.empty()) return fail("the update package holds an entry without a name");
    if (name.front() == '/') return fail(fmt::format("the update package holds an absolute name: {}", name));
    if (name.find('\0') != std::string_view::npos) return fail("the update package holds a name with a NUL byte");
    std::string clean;
    for (auto part : split(name, '/')) {
        if (part.empty() || part == ".") continue;
        if (part == "..") return fail(fmt::format("the update package holds a name with \"..\": {}", name));
        if (!clean.empty()) clean += '/';
        clean += part;
    }
    return clean;
}

// A link target that stays inside the tree, judged from the link's own folder.
bool link_stays_inside(std::string_view link_name, std::string_view target) {
    if (target.empty() || target.front() == '/') return false;
    auto depth = static_cast<long>(std::ranges::count(link_name, '/'));
    for (auto part : split(target, '/')) {
        if (part.empty() || part == ".") continue;
        depth += part == ".." ? -1 : 1;
        if (depth < 0) return false;
    }
    return true;
}

UpdateResult<std::vector<TarEntry>> read_tar(std::string_view tar) {
    std::vector<TarEntry> entries;
    std::optional<std::string> long_name, long_link;
    std::map<std::string, std::string> pax;
    std::size_t at = 0;
    for (;;) {
        if (at + 512 > tar.size()) return fail("the update package ends inside a tar header");
        auto block = tar.substr(at, 512);
        if (std::ranges::all_of(block, [](char c) { return c == '\0'; })) break;
        if (!checksum_holds(block)) return fail("the update package holds a damaged tar header");
        auto size = octal_field(block, 124, 12);
        if (!size || *size > tar.size() - at - 512) return fail("the update package holds an entry longer than the archive");
        std::string_view data = tar.substr(at + 512, *size);
        at += 512 + (*size + 511) / 512 * 512;
        char type = block[156];

        if (type == 'L') { long_name = std::string(data.substr(0, data.find('\0'))); continue; }
        if (type == 'K') { long_link = std::string(data.substr(0, data.find('\0'))); continue; }
        if (type == 'x') { pax = pax_records(data); continue; }
        if (type == 'g') continue;

        std::string name;
        if (pax.contains("path")) name = pax["path"];
        else if (long_name) name = *long_name;
        else {
            auto prefix = field(block, 345, 155);
            auto base = field(block, 0, 100);
            bool ustar = block.substr(257, 5) == "ustar";
            name = ustar && !prefix.empty() ? fmt::format("{}/{}", prefix, base) : std::string(base);
        }
        std::string link = pax.contains("linkpath") ? pax["linkpath"] : long_link ? *long_link : std::string(field(block, 157, 100));
        long_name.reset();
        long_link.reset();
        pax.clear();

        auto clean = TRY(tree_name(name));
        TarEntry entry{TarEntry::Kind::File, clean, {}, data, static_cast<unsigned>(octal_field(block, 100, 8).value_or(0644) & 0777)};
        switch (type) {
            case '0':
            case '\0':
            case '7': entry.kind = TarEntry::Kind::File; break;
            case '5': entry.kind = TarEntry::Kind::Directory; break;
            case '2':
                if (!link_stays_inside(clean, link))
                    return fail(fmt::format("the update package holds a link that leaves the install folder: {} -> {}", clean, link));
                entry.kind = TarEntry::Kind::Symlink;
                entry.link = link;
                break;
            default:
                return fail(fmt::format("the update package holds an entry of a kind that is not installed: {}", clean));
        }
        if (clean.empty()) {
            if (entry.kind == TarEntry::Kind::Directory) continue;  // "./" itself
            return fail("the update package holds an entry without a name");
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

UpdateResult<void> io_failure(std::string_view what, const fs::path& path, const std::error_code& error) {
    return fail(fmt::format("{} {}: {}", what, core::path_text(path), core::error_text(error)));
}

UpdateResult<void> unpack(const std::vector<TarEntry>& entries, const fs::path& root) {
    std::error_code error;
    for (const auto& entry : entries) {
        fs::path target = root / fs::path(entry.name);
        // A folder on the way must not be a link: a link from an earlier entry could lead out.
        for (fs::path parent = target.parent_path(); parent != root; parent = parent.parent_path()) {
            if (fs::is_symlink(fs::symlink_status(parent, error)))
                return fail(fmt::format("the update package writes through a link: {}", entry.name));
        }
        fs::create_directories(target.parent_path(), error);
        if (error) return io_failure("cannot create the folder", target.parent_path(), error);
        if (fs::symlink_status(target, error).type() != fs::file_type::not_found && entry.kind != TarEntry::Kind::Directory)
            return fail(fmt::format("the update package holds one name twice: {}", entry.name));
        switch (entry.kind) {
            case TarEntry::Kind::Directory:
                fs::create_directories(target, error);
                if (error) return io_failure("cannot create the folder", target, error);
                break;
            case TarEntry::Kind::Symlink:
                fs::create_symlink(entry.link, target, error);
                if (error) return io_failure("cannot create the link", target, error);
                break;
            case TarEntry::Kind::File:
                if (auto written = core::write_file_bytes(target, entry.data); !written)
                    return fail(written.error().message());
                if (::chmod(target.c_str(), entry.mode) != 0)
                    return io_failure("cannot set the mode of", target, std::error_code(errno, std::generic_category()));
                break;
        }
    }
    return {};
}

fs::path beside(const fs::path& install_dir, std::string_view suffix) {
    return install_dir.parent_path() / fmt::format(".{}.{}", core::path_text(install_dir.filename()), suffix);
}

}  // namespace

// ---- versions ----

std::optional<SemVer> parse_semver(std::string_view text) {
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
    text = text.substr(0, text.find('+'));
    SemVer version;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto part : split(text.substr(dash + 1), '.')) {
            if (part.empty()) return std::nullopt;
            version.pre.emplace_back(part);
        }
        text = text.substr(0, dash);
    }
    auto parts = split(text, '.');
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
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
    for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
        const auto &x = a.pre[i], &y = b.pre[i];
        bool xn = all_digits(x), yn = all_digits(y);
        if (xn && yn) {
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            if (x != y) return x < y ? -1 : 1;
        } else if (xn != yn) {
            return xn ? -1 : 1;
        } else if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    if (a.pre.size() != b.pre.size()) return a.pre.size() < b.pre.size() ? -1 : 1;
    return 0;
}

std::string update_target() {
    utsname names{};
    std::string arch = ::uname(&names) == 0 ? names.machine : "x86_64";
    return fmt::format("linux-{}", arch);
}

UpdateResult<void> check_update_url(std::string_view url) {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return fail(fmt::format("not an update address: {}", url));
    auto scheme = lower_ascii(url.substr(0, scheme_end));
    if (scheme == "https") return {};
    if (scheme == "http") {
        auto rest = url.substr(scheme_end + 3);
        auto authority = rest.substr(0, rest.find_first_of("/?#"));
        if (authority.find('@') != std::string_view::npos)
            return fail(fmt::format("update addresses must use https: {}", url));
        std::string_view host = authority;
        if (host.starts_with("[")) host = host.substr(0, host.find(']') + 1);
        else host = host.substr(0, host.find(':'));
        auto lower_host = lower_ascii(host);
        if (lower_host == "127.0.0.1" || lower_host == "localhost" || lower_host == "[::1]") return {};
    }
    return fail(fmt::format("update addresses must use https: {}", url));
}

UpdateResult<UpdateRelease> parse_update_manifest(std::string_view body, std::string_view target) {
    Json json;
    try {
        json = Json::parse(body);
    } catch (const Json::exception& error) {
        return fail(fmt::format("the update manifest is not valid JSON: {}", error.what()));
    }
    if (!json.is_object()) return fail("the update manifest is not a JSON object");
    UpdateRelease release;
    auto version = json.find("version");
    if (version == json.end() || !version->is_string()) return fail("the update manifest has no version");
    if (!parse_semver(version->get<std::string>()))
        return fail(fmt::format("the update manifest's version is not a semantic version: {}", version->get<std::string>()));
    release.version = version->get<std::string>();
    if (release.version.starts_with('v') || release.version.starts_with('V')) release.version.erase(0, 1);
    if (auto notes = json.find("notes"); notes != json.end() && notes->is_string()) release.notes = notes->get<std::string>();
    if (auto date = json.find("pub_date"); date != json.end() && date->is_string()) release.pub_date = date->get<std::string>();

    const Json* package = &json;
    if (auto platforms = json.find("platforms"); platforms != json.end()) {
        if (!platforms->is_object()) return fail("the update manifest's platforms is not an object");
        auto entry = platforms->find(std::string(target));
        if (entry == platforms->end() || !entry->is_object())
            return fail(fmt::format("the platform `{}` was not found in the update manifest's platforms", target));
        package = &*entry;
    }
    auto url = package->find("url");
    auto signature = package->find("signature");
    if (url == package->end() || !url->is_string() || signature == package->end() || !signature->is_string())
        return fail(fmt::format("the update manifest names no package url and signature for `{}`", target));
    release.url = url->get<std::string>();
    release.signature = signature->get<std::string>();
    TRY(check_update_url(release.url));
    release.raw = std::move(json);
    return release;
}

UpdateResult<std::optional<UpdateRelease>> check_for_update(const UpdaterSettings& settings,
                                                            std::string_view current_version,
                                                            std::string_view target,
                                                            const core::CancelChannel::Receiver* cancel) {
    auto current = parse_semver(current_version);
    if (!current) return fail(fmt::format("the running version is not a semantic version: {}", current_version));
    std::optional<std::string> last_error;
    for (const auto& endpoint : settings.endpoints) {
        if (auto allowed = check_update_url(endpoint); !allowed) {
            last_error = allowed.error();
            continue;
        }
        core::http::Request request;
        request.url = endpoint;
        request.headers = {{"Accept", "application/json"}, {"User-Agent", "cairnote-updater"}};
        request.follow_https_redirects = true;
        auto transfer = core::http::Transfer::open(request, cancel);
        if (!transfer) {
            log().info("update endpoint {} unreachable: {}", endpoint, transfer.error().description);
            last_error = transfer.error().description;
            continue;
        }
        if ((*transfer)->stopped()) return fail("the update check was stopped");
        long status = (*transfer)->status();
        if (status == 204) return std::optional<UpdateRelease>{};
        if (!(*transfer)->success()) {
            log().info("update endpoint {} answered {}", endpoint, status);
            last_error = fmt::format("update endpoint did not respond with a successful status code: {}",
                                     core::http::status_text(status));
            continue;
        }
        auto body = (*transfer)->read_all();
        if (!body) {
            last_error = body.error().description;
            continue;
        }
        auto release = parse_update_manifest(*body, target);
        if (!release) {
            log().info("update endpoint {} sent no valid manifest: {}", endpoint, release.error());
            last_error = release.error();
            continue;
        }
        if (compare_semver(*parse_semver(release->version), *current) > 0) return std::optional(std::move(*release));
        return std::optional<UpdateRelease>{};
    }
    return fail(last_error.value_or(std::string(kNoValidReleaseText)));
}

UpdateResult<std::string> download_update(std::string_view url, const DownloadListener& listener,
                                          const core::CancelChannel::Receiver* cancel) {
    TRY(check_update_url(url));
    core::http::Request request;
    request.url = std::string(url);
    request.headers = {{"Accept", "application/octet-stream"}, {"User-Agent", "cairnote-updater"}};
    request.follow_https_redirects = true;
    auto transfer = core::http::Transfer::open(request, cancel);
    if (!transfer) return fail(fmt::format("failed to download the update: {}", transfer.error().description));
    if ((*transfer)->stopped()) return fail("the download was stopped");
    if (!(*transfer)->success())
        return fail(fmt::format("failed to download the update: {}", core::http::status_text((*transfer)->status())));
    std::optional<std::uint64_t> length;
    if (auto header = (*transfer)->header("content-length")) {
        std::uint64_t value = 0;
        auto [end, error] = std::from_chars(header->data(), header->data() + header->size(), value);
        if (error == std::errc() && end == header->data() + header->size()) length = value;
    }
    if (listener.started) listener.started(length);
    std::string bytes;
    for (;;) {
        auto piece = (*transfer)->read(cancel);
        if (!piece) return fail(fmt::format("failed to download the update: {}", piece.error().description));
        if (piece->outcome == core::http::Transfer::ReadOutcome::Cancelled) return fail("the download was stopped");
        if (piece->outcome == core::http::Transfer::ReadOutcome::End) break;
        bytes += piece->bytes;
        if (bytes.size() > kMaxUnpackedBytes) return fail("the update package is larger than 4 GiB");
        if (listener.progress) listener.progress(piece->bytes.size());
    }
    if (listener.finished) listener.finished();
    return bytes;
}

UpdateResult<void> verify_minisign(std::string_view data, std::string_view signature_base64,
                                   std::string_view pubkey_base64) {
    // The public key: a comment line and the key line "Ed" + key id + 32 key bytes.
    auto key_file = TRY(decode_base64(pubkey_base64, "public key"));
    std::string_view key_line;
    for (auto line : text_lines(key_file))
        if (!line.starts_with("untrusted comment:")) key_line = line;
    auto key = TRY(decode_base64(key_line, "public key"));
    if (key.size() != 2 + kKeyIdBytes + kEd25519KeyBytes || key.substr(0, 2) != "Ed")
        return fail("the public key is not a minisign Ed25519 key");

    // The signature file: comment, signature line, trusted comment, global signature.
    auto signature_file = TRY(decode_base64(signature_base64, "signature"));
    auto lines = text_lines(signature_file);
    if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with("trusted comment: "))
        return fail("the signature is not a minisign signature file");
    auto signature = TRY(decode_base64(lines[1], "signature"));
    auto global_signature = TRY(decode_base64(lines[3], "signature"));
    if (signature.size() != 2 + kKeyIdBytes + kEd25519SignatureBytes || global_signature.size() != kEd25519SignatureBytes)
        return fail("the signature is not a minisign signature file");
    auto algorithm = signature.substr(0, 2);
    if (algorithm != "Ed" && algorithm != "ED") return fail("the signature uses an unknown algorithm");
    if (signature.substr(2, kKeyIdBytes) != key.substr(2, kKeyIdBytes))
        return fail("the signature was made with another key than the update key");

    std::string_view public_key = std::string_view(key).substr(2 + kKeyIdBytes);
    std::string_view signature_bytes = std::string_view(signature).substr(2 + kKeyIdBytes);
    std::string digest;
    std::string_view message = data;
    if (algorithm == "ED") {
        digest = TRY(blake2b512(data));
        message = digest;
    }
    if (!ed25519_verify(public_key, message, signature_bytes))
        return fail("the update package's signature does not match its contents");
    std::string trusted = std::string(signature_bytes) + std::string(lines[2].substr(std::strlen("trusted comment: ")));
    if (!ed25519_verify(public_key, trusted, global_signature))
        return fail("the signature's trusted comment has been changed");
    return {};
}

UpdateResult<void> install_update_package(std::string_view tar_gz, const fs::path& install_dir) {
    auto tar = TRY(gunzip(tar_gz));
    auto entries = TRY(read_tar(tar));
    if (std::ranges::none_of(entries, [](const TarEntry& e) { return e.kind == TarEntry::Kind::File; }))
        return fail("the update package holds no files");

    std::error_code error;
    fs::path staging = beside(install_dir, "update-staging");
    fs::path previous = beside(install_dir, "update-previous");
    fs::remove_all(staging, error);
    if (error) return io_failure("cannot clear the staging folder", staging, error);
    fs::create_directory(staging, error);
    if (error) return io_failure("cannot create the staging folder", staging, error);
    if (auto unpacked = unpack(entries, staging); !unpacked) {
        fs::remove_all(staging, error);
        return unpacked;
    }
    // The staging folder keeps the install folder's permissions.
    if (auto status = fs::status(install_dir, error); !error)
        fs::permissions(staging, status.permissions(), error);

    fs::remove_all(previous, error);
    if (error) return io_failure("cannot clear the previous install", previous, error);
    fs::rename(install_dir, previous, error);
    if (error) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        return io_failure("cannot move the installed program aside", install_dir, error);
    }
    fs::rename(staging, install_dir, error);
    if (error) {
        std::error_code ignored;
        fs::rename(previous, install_dir, ignored);
        fs::remove_all(staging, ignored);
        return io_failure("cannot move the new program into place at", install_dir, error);
    }
    fs::remove_all(previous, error);
    if (error) log().warn("the previous install {} stays behind: {}", core::path_text(previous), core::error_text(error));
    log().info("update installed into {}", core::path_text(install_dir));
    return {};
}

UpdateResult<void> verify_and_install(std::string_view package, std::string_view signature_base64,
                                      const UpdaterSettings& settings, const fs::path& install_dir) {
    TRY(verify_minisign(package, signature_base64, settings.pubkey));
    return install_update_package(package, install_dir);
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
    auto [sender, receiver] = core::CancelChannel::open();
    stop_ = std::move(sender);
    stopped_ = std::move(receiver);
}

UpdateService::~UpdateService() {
    stop_->set(true);
    std::vector<std::jthread> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
    }
    threads.clear();  // joins
}

void UpdateService::run(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(work));
}

void UpdateService::check(Done done) {
    run([this, done = std::move(done)] {
        auto found = check_for_update(settings_, current_version_, target_, &stopped_);
        if (!found) return done(std::unexpected(found.error()));
        if (!*found) return done(Json(nullptr));
        auto& release = **found;
        std::int64_t rid = 0;
        Json offer = {{"rid", 0},
                      {"currentVersion", current_version_},
                      {"version", release.version},
                      {"date", release.pub_date ? Json(*release.pub_date) : Json(nullptr)},
                      {"body", release.notes ? Json(*release.notes) : Json(nullptr)},
                      {"rawJson", release.raw}};
        {
            std::lock_guard lock(mutex_);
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
        if (found == offers_.end()) return done(std::unexpected(fmt::format("resource id {} invalid", rid)));
        if (installing_) return done(std::unexpected(std::string("an update is already being installed")));
        installing_ = true;
        release = found->second;
    }
    run([this, release = std::move(*release), message = std::move(message), done = std::move(done)] {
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
            auto package = TRY(download_update(release.url, listener, &stopped_));
            return verify_and_install(package, release.signature, settings_, install_dir_);
        }();
        {
            std::lock_guard lock(mutex_);
            installing_ = false;
        }
        if (!outcome) {
            log().error("update failed: {}", outcome.error());
            return done(std::unexpected(outcome.error()));
        }
        done(Json(nullptr));
    });
}

}  // namespace cairnote::services
