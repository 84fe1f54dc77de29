/*
 * Wraps OpenSSL's libcrypto for random bytes, SHA-256, and AES-256-GCM sealing and opening. Both
 * cipher directions start through `start`, which checks the key and nonce lengths and returns a
 * context that frees itself on every return path. Every library failure is turned into text by
 * `library_error`, so callers get a message rather than an OpenSSL code.
 */
#include "services/crypto.hpp"

#include <climits>
#include <memory>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace cairnote::services {

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The library's last queued error, or `fallback` when it queued none.
std::string library_error(std::string_view fallback) {
    // ERR_get_error removes the earliest code from this thread's error queue. ERR_clear_error then
    // drops any others, so a later failure does not report a stale error left over from this one.
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return std::string(fallback);
    // ERR_error_string_n cuts the text to fit the 256-byte buffer and null-terminates it, so the
    // return copies up to that terminator.
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

// Lengths are checked before anything is allocated. A 16-byte key, for example, fails with the key
// text without calling the library. If the init call fails, the unique_ptr still frees the
// context.
std::expected<CipherContext, std::string> start(std::string_view key, std::string_view nonce, bool encrypt) {
    if (key.size() != kAesGcmKeyBytes) return std::unexpected(std::string("key must be 32 bytes"));
    if (nonce.size() != kAesGcmNonceBytes) return std::unexpected(std::string("nonce must be 12 bytes"));
    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context) return std::unexpected(library_error("cannot create a cipher context"));
    auto* k = reinterpret_cast<const unsigned char*>(key.data());
    auto* n = reinterpret_cast<const unsigned char*>(nonce.data());
    // The 12-byte nonce is passed straight to init. That works because 12 bytes is GCM's default
    // IV length, so no separate IV-length control call is needed.
    int ok = encrypt ? EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, k, n)
                     : EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, k, n);
    if (ok != 1) return std::unexpected(library_error("cannot start the cipher"));
    return context;
}

}  // namespace

// RAND_bytes takes an int length, so a count above INT_MAX is refused before the call.
std::expected<std::string, std::string> secure_random_bytes(std::size_t count) {
    std::string bytes(count, '\0');
    if (count > INT_MAX || RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1)
        return std::unexpected(library_error("the random source failed"));
    return bytes;
}

std::string sha256(std::string_view bytes) {
    // The digest string is sized to SHA256_DIGEST_LENGTH, so SHA256 writes straight into it.
    std::string digest(SHA256_DIGEST_LENGTH, '\0');
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
           reinterpret_cast<unsigned char*>(digest.data()));
    return digest;
}

std::expected<std::string, std::string> aes256gcm_seal(std::string_view key, std::string_view nonce,
                                                       std::string_view plain) {
    // Keeping the plaintext within INT_MAX minus 16 lets its length fit EncryptUpdate's int
    // parameter, and lets the sealed size fit as well.
    if (plain.size() > static_cast<std::size_t>(INT_MAX) - kAesGcmTagBytes)
        return std::unexpected(std::string("plaintext is too long"));
    auto context = start(key, nonce, true);
    if (!context) return std::unexpected(context.error());
    // GCM adds no padding, so the ciphertext is as long as the plaintext. For example, 100 bytes
    // in gives 116 out, with the tag at offsets 100 to 115.
    std::string sealed(plain.size() + kAesGcmTagBytes, '\0');
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    int length = 0;
    if (EVP_EncryptUpdate(context->get(), out, &length, reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1)
        return std::unexpected(library_error("encryption failed"));
    int tail = 0;
    // For GCM, Final writes no further bytes, but it is what completes the tag. The tag is
    // therefore read only after this call.
    if (EVP_EncryptFinal_ex(context->get(), out + length, &tail) != 1)
        return std::unexpected(library_error("encryption failed"));
    if (EVP_CIPHER_CTX_ctrl(context->get(), EVP_CTRL_GCM_GET_TAG, kAesGcmTagBytes, out + plain.size()) != 1)
        return std::unexpected(library_error("cannot read the authentication tag"));
    return sealed;
}

std::expected<std::string, std::string> aes256gcm_open(std::string_view key, std::string_view nonce,
                                                       std::string_view sealed) {
    // Anything shorter than 16 bytes cannot hold a tag. Exactly 16 bytes opens to an empty
    // plaintext.
    if (sealed.size() < kAesGcmTagBytes) return std::unexpected(std::string("ciphertext shorter than its tag"));
    if (sealed.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected(std::string("ciphertext is too long"));
    auto context = start(key, nonce, false);
    if (!context) return std::unexpected(context.error());
    // For example, 116 sealed bytes split into 100 bytes of ciphertext, with the tag starting at
    // offset 100.
    std::size_t cipher_length = sealed.size() - kAesGcmTagBytes;
    std::string plain(cipher_length, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    int length = 0;
    if (EVP_DecryptUpdate(context->get(), out, &length, reinterpret_cast<const unsigned char*>(sealed.data()),
                          static_cast<int>(cipher_length)) != 1)
        return std::unexpected(library_error("decryption failed"));
    // The tag is copied into its own string because the control call takes a non-const pointer and
    // `sealed` is a read-only view.
    std::string tag(sealed.substr(cipher_length));
    // The expected tag must be set before DecryptFinal, because Final is where the comparison
    // happens.
    if (EVP_CIPHER_CTX_ctrl(context->get(), EVP_CTRL_GCM_SET_TAG, kAesGcmTagBytes, tag.data()) != 1)
        return std::unexpected(library_error("cannot set the authentication tag"));
    int tail = 0;
    // Final fails when the computed tag differs, which happens with a wrong key or nonce, or with
    // altered bytes. Any bytes already decrypted into `plain` are dropped, since only the error is
    // returned.
    if (EVP_DecryptFinal_ex(context->get(), out + length, &tail) != 1)
        return std::unexpected(library_error("authentication tag mismatch"));
    return plain;
}

}  // namespace cairnote::services
