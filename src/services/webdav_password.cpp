/*
 * Keeps WebDAV passwords encrypted in the app config. A 32-byte machine secret in the config
 * directory, created on first use, is hashed with SHA-256 together with a label, either the
 * configured one or the default, to give the AES-256-GCM key. The stored value is base64 of a
 * random nonce followed by the sealed password, kept under the prefix joined with the user name.
 * Loading reverses these steps and requires the result to be UTF-8, so a changed secret file or
 * label makes earlier values fail to decrypt.
 */
#include "services/webdav_password.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/unicode.hpp"
#include "services/crypto.hpp"
#include "services/settings.hpp"

namespace cairnote::services {

namespace {

constexpr std::size_t kMachineSecretBytes = 32;
// This is the shortest value that can be valid: the nonce plus the tag, which is what an empty
// password gives.
constexpr std::size_t kShortestStoredValue = kAesGcmNonceBytes + kAesGcmTagBytes;

Result<std::string> read_machine_secret(const std::filesystem::path& path) {
    auto bytes = TRY(core::read_file_bytes(path));
    // A secret of any other length is an error; it is never padded, cut or replaced.
    if (bytes.size() != kMachineSecretBytes)
        return fail(AppError::io(fmt::format("{} holds {} bytes instead of {}", core::path_text(path), bytes.size(),
                                             kMachineSecretBytes)));
    return bytes;
}

// Writes a new secret under a private name and links it into place: two processes making it at
// once both end up with whichever was linked first.
Result<std::string> create_machine_secret(const std::filesystem::path& path) {
    auto folder = path.parent_path();
    TRY(core::create_dir_all(folder.parent_path()));
    // The folder is made owner-only; if it already exists, that is accepted and its mode is left
    // as it is.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(AppError::io_errno(errno));
    auto secret = secure_random_bytes(kMachineSecretBytes);
    if (!secret) return fail(AppError::io(secret.error()));

    // The process id keeps two processes from sharing one draft, and the unlink clears a leftover
    // draft from an earlier process that had the same id.
    auto draft = folder / fmt::format(".machine-secret.{}.tmp", ::getpid());
    ::unlink(draft.c_str());
    core::UniqueFd fd(::open(draft.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid()) return fail(AppError::io_errno(errno));
    // The write, the fsync and the close must all succeed, so the name linked below always refers
    // to a complete secret on disk.
    bool written = ::write(fd.get(), secret->data(), secret->size()) == static_cast<ssize_t>(secret->size()) &&
                   ::fsync(fd.get()) == 0 && fd.close() == 0;
    // errno is saved at once, because the unlink that follows may change it.
    int error = errno;
    if (!written) {
        ::unlink(draft.c_str());
        return fail(AppError::io_errno(error));
    }
    // link fails with EEXIST when the target exists, where rename would replace it, so the first
    // secret linked stays in place.
    int linked = ::link(draft.c_str(), path.c_str());
    error = errno;
    ::unlink(draft.c_str());
    if (linked != 0) {
        // This process lost the race, so it uses the secret that was linked first.
        if (error == EEXIST) return read_machine_secret(path);
        return fail(AppError::io_errno(error));
    }
    return std::move(*secret);
}

}  // namespace

Result<std::filesystem::path> machine_secret_path() { return TRY(core::app_config_dir()) / "machine-secret"; }

Result<std::string> machine_secret() {
    auto path = TRY(machine_secret_path());
    struct stat info {};
    // Only ENOENT leads to a new secret; any other stat error fails, so an existing secret is
    // never overwritten.
    if (::stat(path.c_str(), &info) != 0) {
        if (errno != ENOENT) return fail(AppError::io_errno(errno));
        return create_machine_secret(path);
    }
    return read_machine_secret(path);
}

Result<std::string> derive_password_key(std::string_view label) {
    auto secret = TRY(machine_secret());
    return sha256(secret + std::string(label));
}

// Reads the label straight from a database handle; the AppState overload below reads it through
// the config store, and in both an empty label falls back to the default.
Result<std::string> password_key_label(core::Db& db) {
    auto label = TRY(db.query_optional("SELECT value FROM app_config WHERE key = ?1",
                                       [](const core::Row& row) { return row.text(0); }, kPasswordKeyLabelSetting));
    if (!label || label->empty()) return std::string(kDefaultPasswordKeyLabel);
    return std::move(*label);
}

Result<std::string> password_key_label(AppState& state) {
    auto label = TRY(get_config_value(state, kPasswordKeyLabelSetting));
    if (!label || label->empty()) return std::string(kDefaultPasswordKeyLabel);
    return std::move(*label);
}

std::string webdav_password_key(std::string_view username) {
    return fmt::format("{}{}", kWebDavPasswordKeyPrefix, username);
}

Result<std::string> encrypt_secret(std::string_view password, std::string_view label) {
    auto failed = [](std::string_view why) { return fail(AppError::custom(fmt::format("加密失败: {}", why))); };
    auto key = derive_password_key(label);
    if (!key) return failed(key.error().display());
    auto nonce = secure_random_bytes(kAesGcmNonceBytes);
    if (!nonce) return failed(nonce.error());
    auto sealed = aes256gcm_seal(*key, *nonce, password);
    if (!sealed) return failed(sealed.error());
    // The nonce is put in front of the sealed bytes, so decryption can split it off at a fixed
    // length.
    return core::base64_encode(*nonce + *sealed);
}

Result<std::string> decrypt_secret(std::string_view stored, std::string_view label) {
    auto bytes = core::base64_decode(core::trim(stored));
    if (!bytes) return fail(AppError::custom(fmt::format("密文 base64 解析失败: {}", bytes.error())));
    // A value shorter than the nonce plus the tag cannot hold either of them, so it is turned down
    // before any key is derived.
    if (bytes->size() < kShortestStoredValue) return fail(AppError::custom("密文长度不足"));
    auto damaged = [](std::string_view why) {
        return fail(AppError::custom(fmt::format("解密失败（可能密钥或数据损坏）: {}", why)));
    };
    auto key = derive_password_key(label);
    if (!key) return damaged(key.error().display());
    std::string_view all(*bytes);
    // Splits the value into the nonce and the sealed bytes with the tag; a wrong key or changed
    // bytes make the open fail.
    auto plain = aes256gcm_open(*key, all.substr(0, kAesGcmNonceBytes), all.substr(kAesGcmNonceBytes));
    if (!plain) return damaged(plain.error());
    if (auto bad = core::first_invalid_utf8(*plain))
        return fail(AppError::custom(fmt::format("解密后非法 UTF-8: invalid utf-8 sequence from index {}", *bad)));
    return std::move(*plain);
}

Result<std::optional<std::string>> load_webdav_password(AppState& state, std::string_view username) {
    auto stored = TRY(get_config_value(state, webdav_password_key(username)));
    // A missing or empty stored value means "no password", not an error.
    if (!stored || stored->empty()) return std::nullopt;
    auto label = TRY(password_key_label(state));
    return TRY(decrypt_secret(*stored, label));
}

Unit save_webdav_password(AppState& state, std::string_view username, std::string_view password) {
    auto label = TRY(password_key_label(state));
    auto stored = TRY(encrypt_secret(password, label));
    return set_config_value(state, webdav_password_key(username), stored);
}

Result<bool> has_webdav_password(AppState& state, std::string_view username) {
    // The stored value is decrypted to answer, so a value that cannot be decrypted gives an error
    // rather than false.
    return TRY(load_webdav_password(state, username)).has_value();
}

Unit delete_webdav_password(AppState& state, std::string_view username) {
    TRY(delete_config_value(state, webdav_password_key(username)));
    return {};
}

}  // namespace cairnote::services
