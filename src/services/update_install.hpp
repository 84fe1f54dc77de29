#pragma once
// Installing a verified update package into the release tree the program runs from.
//
// The release tree is the folder that holds the program, made by the project's packaging
// (scripts/package.sh) and carrying its marker file "cairnote-release"; an update package is the
// same tree as a gzip-compressed tar archive. The updater replaces only a folder with that marker:
// a program copied into a shared folder (~/.local/bin, /usr/local/bin, a build folder) is never
// updated, so nothing beside it is touched. Inside an owned tree, the package's entries take the
// place of the old ones and whatever the package no longer holds is removed.

#include <filesystem>
#include <string_view>

#include "services/update_manifest.hpp"

namespace cairnote::services {

inline constexpr std::string_view kReleaseMarker = "cairnote-release";

// Whether `install_dir` is a release tree (it holds the marker as a plain file); the failure is
// the text the user sees, and it says what to do instead.
UpdateResult<void> check_release_tree(const std::filesystem::path& install_dir);

// Unpacks the package into a work folder inside the tree and moves its entries into place, the
// old ones aside into a second work folder, which goes at the end. Nothing is written unless the
// tree is owned and the whole archive reads and passes the archive reader's checks; a failure
// while moving puts every entry back where it was.
UpdateResult<void> install_update_package(std::string_view tar_gz, const std::filesystem::path& install_dir);

// Signature check, the signed version against the offered and the running one, then the
// installation: nothing is unpacked unless the signature and the version hold.
UpdateResult<void> verify_and_install(std::string_view package, std::string_view signature_base64,
                                      const UpdaterSettings& settings, const std::filesystem::path& install_dir,
                                      std::string_view offered_version, std::string_view running_version);

}  // namespace cairnote::services
