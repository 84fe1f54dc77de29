#pragma once
// The stored WebDAV password: one app_config row per user name, sealed with AES-256-GCM under a
// key that only this machine can rebuild. The key is the SHA-256 digest of a random secret kept
// in the user's configuration folder (never in the data folder, so a sync package or a copied
// database does not carry it) followed by a label read from the settings. A database taken to
// another machine therefore holds passwords that machine cannot open; a sync import removes them.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"

namespace cairnote::services {

inline constexpr std::string_view kWebDavPasswordKeyPrefix = "sync.webdav_pw_enc.";
// The setting that names the key's label, and the label used while it is not set.
inline constexpr std::string_view kPasswordKeyLabelSetting = "sync.webdav_pw_key_label";
inline constexpr std::string_view kDefaultPasswordKeyLabel = "lumenfold-core:v7:vault-salt";

// $XDG_CONFIG_HOME/com.velmora.qv/machine-secret: 32 random bytes, mode 0600, made on first use.
Result<std::filesystem::path> machine_secret_path();
Result<std::string> machine_secret();

// The 32-byte key for a label, derived afresh on every use.
Result<std::string> derive_password_key(std::string_view label);
// The label stored in the settings of `db` (or of the shared connection), else the default.
Result<std::string> password_key_label(core::Db& db);
Result<std::string> password_key_label(AppState& state);

// "sync.webdav_pw_enc." and the user name exactly as given.
std::string webdav_password_key(std::string_view username);

// base64(nonce || ciphertext || tag) with a fresh nonce, or "加密失败: {}".
Result<std::string> encrypt_secret(std::string_view password, std::string_view label);
// The password, or one of the decryption texts ("密文 base64 解析失败: {}", "密文长度不足",
// "解密失败（可能密钥或数据损坏）: {}", "解密后非法 UTF-8: {}").
Result<std::string> decrypt_secret(std::string_view stored, std::string_view label);

// None when no value (or an empty one) is stored for the user; a value that does not decrypt
// is an error, never silently none.
Result<std::optional<std::string>> load_webdav_password(AppState& state, std::string_view username);
Unit save_webdav_password(AppState& state, std::string_view username, std::string_view password);
Result<bool> has_webdav_password(AppState& state, std::string_view username);
Unit delete_webdav_password(AppState& state, std::string_view username);

}  // namespace cairnote::services
