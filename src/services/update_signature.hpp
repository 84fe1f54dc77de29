#pragma once
// The minisign signature of an update package, checked against the built-in public key with
// libcrypto's Ed25519 (and BLAKE2b-512 for the pre-hashed form minisign makes by default). The
// package is checked where it lies on disk: a package may be gigabytes, so it is never read into
// memory whole.

#include <filesystem>
#include <string>
#include <string_view>

#include "services/update_manifest.hpp"

namespace cairnote::services {

// Checks the minisign signature of the file `package` (both the legacy and the pre-hashed
// BLAKE2b-512 form, and the signature over the trusted comment). `signature_base64` is base64 of
// the whole ".minisig" file; `pubkey_base64` base64 of the whole public key file. Answers the
// trusted comment (the text after "trusted comment: "), which the signature vouches for as much
// as for the package. The pre-hashed form reads the file piece by piece; the legacy form signs
// the bytes themselves, which Ed25519 must see at once, so the file is mapped (its pages are the
// file's own and the system drops them at will), not copied.
UpdateResult<std::string> verify_minisign(const std::filesystem::path& package, std::string_view signature_base64,
                                          std::string_view pubkey_base64);

}  // namespace cairnote::services
