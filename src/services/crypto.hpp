#pragma once
// The few cryptographic operations the program needs, on OpenSSL's libcrypto. Failures are the
// library's own texts; callers frame them in their messages.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace cairnote::services {

inline constexpr std::size_t kAesGcmKeyBytes = 32;
inline constexpr std::size_t kAesGcmNonceBytes = 12;
inline constexpr std::size_t kAesGcmTagBytes = 16;

// Bytes from the system's secure random source.
std::expected<std::string, std::string> secure_random_bytes(std::size_t count);

// The 32-byte SHA-256 digest.
std::string sha256(std::string_view bytes);

// AES-256-GCM without associated data: the ciphertext followed by the 16-byte tag.
std::expected<std::string, std::string> aes256gcm_seal(std::string_view key, std::string_view nonce,
                                                       std::string_view plain);
// The reverse; a wrong key or damaged bytes fail the tag check.
std::expected<std::string, std::string> aes256gcm_open(std::string_view key, std::string_view nonce,
                                                       std::string_view sealed);

}  // namespace cairnote::services
