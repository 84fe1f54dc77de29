/*
 * Checks an update package against a minisign public key and answers the signature's trusted
 * comment. verify_minisign decodes the key and the four-line signature file and checks their
 * sizes, algorithm tag and key id. It then verifies the package, either as a BLAKE2b-512 digest
 * streamed by blake2b512_of_file or as the whole file mapped by MappedPackage. Last, it verifies
 * the global signature over the signature bytes and the trusted comment. Each failed check returns
 * its own text before any later check runs.
 */
#include "services/update_signature.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/files.hpp"
#include "core/result.hpp"
#include "core/text.hpp"

namespace cairnote::services {

namespace {

// Sizes from the minisign layout: key and signature lines each begin with a two-byte algorithm tag
// followed by this key id.
constexpr std::size_t kKeyIdBytes = 8;
constexpr std::size_t kEd25519KeyBytes = 32;
constexpr std::size_t kEd25519SignatureBytes = 64;
constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";

// The non-empty lines of a key or signature file, without a "\r" before the line break.
std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    for (auto line : core::split(text, '\n')) {
        // Lines ending in "\r\n" lose the "\r", so such files compare and decode the same as files
        // with plain line breaks.
        if (line.ends_with('\r')) line.remove_suffix(1);
        // Blank lines are dropped, so the positions verify_minisign checks count only non-empty
        // lines.
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

UpdateResult<std::string> decode_base64(std::string_view text, std::string_view what) {
    auto bytes = core::base64_decode(text);
    if (!bytes) return update_failure(fmt::format("failed to decode base64 {}: {}", what, bytes.error()));
    return *bytes;
}

bool ed25519_verify(std::string_view public_key, std::string_view message, std::string_view signature) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(public_key.data()), public_key.size()),
        EVP_PKEY_free);
    // A key libcrypto cannot load makes the check answer no match rather than an error.
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 takes no separate digest, so the init step gets no digest type and DigestVerify
    // checks the whole message in one call; only a result of 1 counts as a match.
    return context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::unexpected<std::string> package_read_failure(const std::filesystem::path& package, int error) {
    return update_failure(fmt::format("cannot read the update package {}: {}", core::path_text(package),
                                      core::error_text(std::error_code(error, std::generic_category()))));
}

// BLAKE2b-512 of the whole file, read a block at a time.
UpdateResult<std::string> blake2b512_of_file(const std::filesystem::path& package, int fd) {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_blake2b512(), nullptr) != 1)
        return update_failure("cannot compute the BLAKE2b-512 digest of the update package");
    // The file is read in 64 KiB blocks, so memory use stays the same whatever the package size.
    std::vector<char> block(1 << 16);
    for (;;) {
        ssize_t got = ::read(fd, block.data(), block.size());
        // A read interrupted by a signal before it got anything is retried rather than reported.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return package_read_failure(package, errno);
        if (got == 0) break;
        if (EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(got)) != 1)
            return update_failure("cannot compute the BLAKE2b-512 digest of the update package");
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        return update_failure("cannot compute the BLAKE2b-512 digest of the update package");
    // For BLAKE2b-512 the length is 64; these raw bytes are the message that an "ED" signature
    // covers.
    return std::string(reinterpret_cast<const char*>(digest), length);
}

// The file's bytes mapped read-only, unmapped on every way out.
class MappedPackage {
public:
    static UpdateResult<MappedPackage> map(const std::filesystem::path& package, int fd) {
        struct stat info {};
        if (::fstat(fd, &info) != 0) return package_read_failure(package, errno);
        // mmap refuses a length of zero, so an empty file gets an empty view without any mapping.
        if (info.st_size == 0) return MappedPackage(nullptr, 0);
        void* bytes = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (bytes == MAP_FAILED) return package_read_failure(package, errno);
        return MappedPackage(bytes, static_cast<std::size_t>(info.st_size));
    }
    // The moved-from object is left with a null pointer, so exactly one of the two unmaps the
    // region.
    MappedPackage(MappedPackage&& other) noexcept
        : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    MappedPackage& operator=(MappedPackage&&) = delete;
    ~MappedPackage() {
        if (bytes_) ::munmap(bytes_, size_);
    }
    std::string_view view() const { return {static_cast<const char*>(bytes_), size_}; }

private:
    MappedPackage(void* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
    void* bytes_;
    std::size_t size_;
};

}  // namespace

UpdateResult<std::string> verify_minisign(const std::filesystem::path& package, std::string_view signature_base64,
                                          std::string_view pubkey_base64) {
    // The public key: a comment line and the key line "Ed" + key id + 32 key bytes.
    auto key_file = TRY(decode_base64(pubkey_base64, "public key"));
    std::string_view key_line;
    for (auto line : text_lines(key_file))
        if (!line.starts_with("untrusted comment:")) key_line = line;
    auto key = TRY(decode_base64(key_line, "public key"));
    // The key must decode to 2 + 8 + 32 = 42 bytes and begin with "Ed".
    if (key.size() != 2 + kKeyIdBytes + kEd25519KeyBytes || key.substr(0, 2) != "Ed")
        return update_failure("the public key is not a minisign Ed25519 key");

    // The signature file: comment, signature line, trusted comment, global signature.
    auto signature_file = TRY(decode_base64(signature_base64, "signature"));
    auto lines = text_lines(signature_file);
    // The file must have exactly four non-empty lines, with the untrusted comment first and the
    // trusted comment third.
    if (lines.size() != 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrustedCommentPrefix))
        return update_failure("the signature is not a minisign signature file");
    auto signature = TRY(decode_base64(lines[1], "signature"));
    auto global_signature = TRY(decode_base64(lines[3], "signature"));
    // The signature line must decode to 2 + 8 + 64 = 74 bytes, and the global signature to 64 bare
    // bytes.
    if (signature.size() != 2 + kKeyIdBytes + kEd25519SignatureBytes || global_signature.size() != kEd25519SignatureBytes)
        return update_failure("the signature is not a minisign signature file");
    auto algorithm = signature.substr(0, 2);
    // "ED" means the signature covers the BLAKE2b-512 digest; "Ed" means it covers the file's
    // bytes themselves.
    if (algorithm != "Ed" && algorithm != "ED") return update_failure("the signature uses an unknown algorithm");
    // The key id in the signature must equal the key's id, so a signature made with any other
    // minisign key is refused before any cryptography runs.
    if (signature.substr(2, kKeyIdBytes) != key.substr(2, kKeyIdBytes))
        return update_failure("the signature was made with another key than the update key");

    std::string_view public_key = std::string_view(key).substr(2 + kKeyIdBytes);
    std::string_view signature_bytes = std::string_view(signature).substr(2 + kKeyIdBytes);
    core::UniqueFd fd(::open(package.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) return package_read_failure(package, errno);
    bool matches = false;
    if (algorithm == "ED") {
        auto digest = TRY(blake2b512_of_file(package, fd.get()));
        matches = ed25519_verify(public_key, digest, signature_bytes);
    } else {
        auto mapped = TRY(MappedPackage::map(package, fd.get()));
        matches = ed25519_verify(public_key, mapped.view(), signature_bytes);
    }
    if (!matches) return update_failure("the update package's signature does not match its contents");
    // The trusted comment is the rest of the line after the prefix, with any "\r" already removed
    // by text_lines.
    std::string trusted_comment(lines[2].substr(kTrustedCommentPrefix.size()));
    // The global signature covers the 64 signature bytes followed by the trusted comment, so this
    // fails if the comment was edited or paired with the signature of another package.
    if (!ed25519_verify(public_key, std::string(signature_bytes) + trusted_comment, global_signature))
        return update_failure("the signature's trusted comment has been changed");
    return trusted_comment;
}

}  // namespace cairnote::services
