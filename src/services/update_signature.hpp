#pragma once
// The minisign signature of an update package, checked against the built-in public key with
// libcrypto's Ed25519 (and BLAKE2b-512 for the pre-hashed form minisign makes by default).

#include <string>
#include <string_view>

#include "services/update_manifest.hpp"

namespace cairnote::services {

// Checks a minisign signature (both the legacy and the pre-hashed BLAKE2b-512 form, and the
// signature over the trusted comment). `signature_base64` is base64 of the whole ".minisig" file;
// `pubkey_base64` base64 of the whole public key file. Answers the trusted comment (the text
// after "trusted comment: "), which the signature vouches for as much as for the package.
UpdateResult<std::string> verify_minisign(std::string_view data, std::string_view signature_base64,
                                          std::string_view pubkey_base64);

}  // namespace cairnote::services
