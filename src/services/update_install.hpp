#pragma once
// Installing a verified update package into the release tree the program runs from.
//
// The release tree is the folder that holds the program, made by the project's packaging
// (scripts/package.sh) and carrying its marker file "cairnote-release"; an update package is the
// same tree as a gzip-compressed tar archive. The updater replaces only a folder with that marker:
// a program copied into a shared folder (~/.local/bin, /usr/local/bin, a build folder) is never
// updated, so nothing beside it is touched.
//
// Inside a tree, the update touches only what releases installed. The marker records the names at
// the top of the tree that the installed release put there, one line "installed: <name>" each;
// the updater writes that record for every package it installs. What the new package holds
// replaces the old release's entries of the same names, what the old release installed and the
// new one no longer holds goes, and everything else (a user's notes, a portable data folder) is
// left as it is. A name the new package brings that the user already has is not taken over: the
// update is refused before anything changes. A tree whose marker records nothing (made by an
// older release) loses nothing the new package does not replace.
//
// All the updater's work lies in the update folder ".cairnote-update" inside the tree: the
// downloaded package, its unpacked entries, the entries they replace, and the journal. The
// entries go into place only once the journal names them, each by an exchange of names, so the
// tree always holds a program to start; a start that finds the journal completes the install, or
// undoes it when it cannot be completed, before anything else runs. A kill at any moment thus
// leaves the old release or the new one, whole.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/files.hpp"
#include "services/update_manifest.hpp"

namespace cairnote::services {

inline constexpr std::string_view kReleaseMarker = "cairnote-release";
inline constexpr std::string_view kUpdateFolder = ".cairnote-update";
// A line of the marker that records one name the release installed.
inline constexpr std::string_view kInstalledRecordPrefix = "installed: ";

// Whether `install_dir` is a release tree (it holds the marker as a plain file); the failure is
// the text the user sees, and it says what to do instead.
UpdateResult<void> check_release_tree(const std::filesystem::path& install_dir);

// The names a release installed, as its marker records them; none when the marker records nothing.
std::optional<std::set<std::string>> installed_names(std::string_view marker_text);

// Called with the name of each step of an install just before it changes anything on disk; the
// tests stop the install there as a kill would.
using InstallStepObserver = std::function<void(std::string_view step)>;

// A release tree held for one update: while it is open no other update, and no start-up
// recovery of another process, works on the tree.
class ReleaseTree {
public:
    // Checks the marker, takes the tree, completes or undoes an install that was cut off, and
    // makes the update folder afresh.
    static UpdateResult<ReleaseTree> open(const std::filesystem::path& install_dir);
    ReleaseTree(ReleaseTree&&) = default;
    ReleaseTree& operator=(ReleaseTree&&) = delete;
    // Removes the update folder, unless it holds a journal still to be carried out.
    ~ReleaseTree();

    const std::filesystem::path& dir() const { return dir_; }
    // Where the package is downloaded to.
    std::filesystem::path package_file() const;

    // Unpacks `package` into the update folder, then puts its entries in place under the journal.
    // Nothing of the tree changes unless the whole archive reads and passes the archive reader's
    // checks; a failure while moving puts every entry back where it was.
    UpdateResult<void> install(const std::filesystem::path& package, const InstallStepObserver& observer = {});

    // Signature check, the signed version and platform against the offered, the running and this
    // machine's, then the installation: nothing is unpacked unless all of them hold.
    UpdateResult<void> verify_and_install(const std::filesystem::path& package, std::string_view signature_base64,
                                          const UpdaterSettings& settings, std::string_view offered_version,
                                          std::string_view running_version, std::string_view target);

private:
    ReleaseTree(std::filesystem::path dir, core::UniqueFd lock) : dir_(std::move(dir)), lock_(std::move(lock)) {}
    std::filesystem::path dir_;
    core::UniqueFd lock_;
};

// Opens the tree and installs `package` (a file outside the update folder).
UpdateResult<void> install_update_package(const std::filesystem::path& package, const std::filesystem::path& install_dir);

// Opens the tree, then verifies and installs `package` (a file outside the update folder).
UpdateResult<void> verify_and_install(const std::filesystem::path& package, std::string_view signature_base64,
                                      const UpdaterSettings& settings, const std::filesystem::path& install_dir,
                                      std::string_view offered_version, std::string_view running_version,
                                      std::string_view target = update_target());

// What a start found of an install that was cut off.
enum class InterruptedUpdate {
    None,       // nothing, or only the leftovers of an install cut off before it changed the tree
    Completed,  // the journal was carried out: the tree is the new release
    Undone,     // the journal could not be carried out: the tree is the old release again
    Failed,     // neither: the journal stays for the next start (the log says why)
    Busy,       // another process is updating the tree
};

// At start-up, before anything else: completes or undoes an install into the release tree
// `install_dir` whose journal exists, and removes what an install cut off earlier left. A folder
// that is no release tree is left alone. `observer` as for an install.
InterruptedUpdate recover_interrupted_update(const std::filesystem::path& install_dir,
                                             const InstallStepObserver& observer = {});

}  // namespace cairnote::services
