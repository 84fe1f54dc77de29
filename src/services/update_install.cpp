#include "services/update_install.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/logging.hpp"
#include "core/result.hpp"
#include "services/update_archive.hpp"
#include "services/update_signature.hpp"

namespace cairnote::services {

namespace {

namespace fs = std::filesystem;

auto& log() { return core::logger("cairnote_lib::services::updater"); }

// The work folders, inside the tree so that nothing outside it is ever written: the unpacked
// package, and the entries it replaces until the update has gone through.
constexpr std::string_view kNewEntriesFolder = ".cairnote-update-new";
constexpr std::string_view kOldEntriesFolder = ".cairnote-update-old";

bool is_work_folder(std::string_view name) { return name == kNewEntriesFolder || name == kOldEntriesFolder; }

UpdateResult<void> io_failure(std::string_view what, const fs::path& path, const std::error_code& error) {
    return update_failure(fmt::format("{} {}: {}", what, core::path_text(path), core::error_text(error)));
}

std::string top_name(const std::string& name) { return name.substr(0, name.find('/')); }

UpdateResult<void> check_package_tree(const UpdateArchive& archive) {
    bool has_marker = false;
    for (const auto& entry : archive.entries) {
        if (entry.name == kReleaseMarker && entry.kind == UpdateArchiveEntry::Kind::File) has_marker = true;
        if (is_work_folder(top_name(entry.name)))
            return update_failure(fmt::format("the update package holds a name the updater keeps for itself: {}", entry.name));
    }
    if (!has_marker)
        return update_failure(fmt::format("the update package is not a release tree: it holds no \"{}\" file", kReleaseMarker));
    return {};
}

// The top-level names of a folder, sorted.
UpdateResult<std::vector<std::string>> names_in(const fs::path& folder) {
    std::error_code error;
    std::vector<std::string> names;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        names.push_back(it->path().filename().string());
    if (error)
        return update_failure(fmt::format("cannot read the folder {}: {}", core::path_text(folder), core::error_text(error)));
    std::ranges::sort(names);
    return names;
}

// The renames of one update, undone in reverse order when a later one fails.
class MoveJournal {
public:
    UpdateResult<void> move(const fs::path& from, const fs::path& to) {
        std::error_code error;
        fs::rename(from, to, error);
        if (error) return io_failure("cannot move", from, error);
        done_.emplace_back(from, to);
        return {};
    }
    void undo() {
        for (auto it = done_.rbegin(); it != done_.rend(); ++it) {
            std::error_code error;
            fs::rename(it->second, it->first, error);
            if (error)
                log().error("cannot move {} back to {}: {}", core::path_text(it->second), core::path_text(it->first),
                            core::error_text(error));
        }
        done_.clear();
    }

private:
    std::vector<std::pair<fs::path, fs::path>> done_;
};

}  // namespace

UpdateResult<void> check_release_tree(const fs::path& install_dir) {
    std::error_code error;
    if (fs::symlink_status(install_dir / kReleaseMarker, error).type() == fs::file_type::regular) return {};
    return update_failure(fmt::format(
        "the program's folder {} is not a Cairnote release folder (it has no \"{}\" file), so the update leaves it "
        "alone; install the new version by hand",
        core::path_text(install_dir), kReleaseMarker));
}

UpdateResult<void> install_update_package(std::string_view tar_gz, const fs::path& install_dir) {
    TRY(check_release_tree(install_dir));
    auto archive = TRY(read_update_archive(tar_gz));
    TRY(check_package_tree(archive));

    const fs::path unpacked = install_dir / kNewEntriesFolder;
    const fs::path replaced = install_dir / kOldEntriesFolder;
    std::error_code error;
    // Left behind by an update that was cut off; both lie inside the tree.
    for (const auto& folder : {unpacked, replaced}) {
        fs::remove_all(folder, error);
        if (error) return io_failure("cannot clear the work folder", folder, error);
    }
    fs::create_directory(unpacked, error);
    if (error) return io_failure("cannot create the work folder", unpacked, error);
    auto clear_work_folders = [&] {
        std::error_code ignored;
        fs::remove_all(unpacked, ignored);
        fs::remove_all(replaced, ignored);
    };
    if (auto written = unpack_update_archive(archive, unpacked); !written) {
        clear_work_folders();
        return written;
    }
    fs::create_directory(replaced, error);
    if (error) {
        clear_work_folders();
        return io_failure("cannot create the work folder", replaced, error);
    }

    // Each entry goes into place with one rename, so the program file is never seen half
    // written; the running program keeps the file it was started from.
    MoveJournal journal;
    auto moved = [&]() -> UpdateResult<void> {
        auto incoming = TRY(names_in(unpacked));
        for (const auto& name : incoming) {
            if (fs::symlink_status(install_dir / name, error).type() != fs::file_type::not_found)
                TRY(journal.move(install_dir / name, replaced / name));
            TRY(journal.move(unpacked / name, install_dir / name));
        }
        std::set<std::string> kept(incoming.begin(), incoming.end());
        auto present = TRY(names_in(install_dir));
        for (const auto& name : present)
            if (!kept.contains(name) && !is_work_folder(name)) TRY(journal.move(install_dir / name, replaced / name));
        return {};
    }();
    if (!moved) {
        journal.undo();
        clear_work_folders();
        return moved;
    }
    for (const auto& folder : {unpacked, replaced}) {
        fs::remove_all(folder, error);
        if (error) log().warn("the work folder {} stays behind: {}", core::path_text(folder), core::error_text(error));
    }
    log().info("update installed into {}", core::path_text(install_dir));
    return {};
}

UpdateResult<void> verify_and_install(std::string_view package, std::string_view signature_base64,
                                      const UpdaterSettings& settings, const fs::path& install_dir,
                                      std::string_view offered_version, std::string_view running_version) {
    auto trusted_comment = TRY(verify_minisign(package, signature_base64, settings.pubkey));
    TRY(check_signed_version(trusted_comment, offered_version, running_version));
    return install_update_package(package, install_dir);
}

}  // namespace cairnote::services
