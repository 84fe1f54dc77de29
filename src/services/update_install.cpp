#include "services/update_install.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/files.hpp"
#include "core/logging.hpp"
#include "core/result.hpp"
#include "core/text.hpp"
#include "services/update_archive.hpp"
#include "services/update_signature.hpp"

namespace cairnote::services {

namespace {

namespace fs = std::filesystem;

auto& log() { return core::logger("cairnote_lib::services::updater"); }

// Inside the update folder: the download, the unpacked package, the entries it replaced, and the
// journal that names the moves of one install.
constexpr std::string_view kPackageFileName = "package.tar.gz";
constexpr std::string_view kIncomingFolder = "new";
constexpr std::string_view kReplacedFolder = "old";
constexpr std::string_view kJournalFileName = "journal";
// Work folders of older releases of the updater; a package may not bring these names either.
constexpr std::string_view kOlderWorkFolders[] = {".cairnote-update-new", ".cairnote-update-old"};

bool is_reserved_name(std::string_view name) {
    return name == kUpdateFolder || std::ranges::find(kOlderWorkFolders, name) != std::end(kOlderWorkFolders);
}

// One name at the top of the tree: no folder part, nothing that climbs out, and nothing that a
// line of the marker could not hold.
bool is_plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           std::ranges::none_of(name, [](char c) { return c == '/' || c == '\0' || c == '\n' || c == '\r'; });
}

std::unexpected<std::string> os_failure(std::string_view what, const fs::path& path, int error = errno) {
    return update_failure(fmt::format("{} {}: {}", what, core::path_text(path),
                                      core::error_text(std::error_code(error, std::generic_category()))));
}

using core::file_id;
using core::FileId;

bool present(const fs::path& path) { return core::entry_exists(path); }

// Takes the tree for this process; a second open of the same folder, also by this process, is
// refused while the first is held. The lock goes with the process, so a kill never leaves it.
UpdateResult<core::UniqueFd> lock_tree(const fs::path& dir) {
    core::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return os_failure("cannot open the program's folder", dir);
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return update_failure(
                fmt::format("another update is being installed into the program's folder {}", core::path_text(dir)));
        return os_failure("cannot lock the program's folder", dir);
    }
    return fd;
}

// --- the journal ---------------------------------------------------------------------------------

// One move of the install: an entry of the package put in place (`id` names the unpacked entry,
// so that a start can tell whether it is in place already), or an entry of the old release that
// the new one no longer holds set aside.
struct Step {
    enum class Kind { Place, Remove } kind = Kind::Place;
    std::string name;
    FileId id;
};

std::string journal_text(const std::vector<Step>& steps) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& step : steps) {
        if (step.kind == Step::Kind::Place)
            list.push_back({{"place", step.name}, {"device", step.id.device}, {"inode", step.id.inode}});
        else
            list.push_back({{"remove", step.name}});
    }
    return nlohmann::ordered_json{{"steps", std::move(list)}}.dump(1) + "\n";
}

UpdateResult<std::vector<Step>> parse_journal(std::string_view text) {
    auto bad = [] { return update_failure("the update journal is damaged"); };
    nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object() || !json.contains("steps") || !json["steps"].is_array()) return bad();
    std::vector<Step> steps;
    for (const auto& item : json["steps"]) {
        if (!item.is_object()) return bad();
        Step step;
        if (item.contains("place") && item["place"].is_string() && item.contains("device") &&
            item["device"].is_number_unsigned() && item.contains("inode") && item["inode"].is_number_unsigned()) {
            step.name = item["place"].get<std::string>();
            step.id = {item["device"].get<std::uint64_t>(), item["inode"].get<std::uint64_t>()};
        } else if (item.contains("remove") && item["remove"].is_string()) {
            step.kind = Step::Kind::Remove;
            step.name = item["remove"].get<std::string>();
        } else {
            return bad();
        }
        // The journal moves names at the top of the tree only.
        if (!is_plain_name(step.name) || is_reserved_name(step.name)) return bad();
        steps.push_back(std::move(step));
    }
    return steps;
}

// --- the moves -----------------------------------------------------------------------------------

// Carries out and undoes the steps of a journal. Every step can be carried out again, or undone,
// from whatever state a kill left it in: which entry sits where is read from the disk (the
// unpacked entry is known by its device and inode), never assumed.
class TreeMoves {
public:
    TreeMoves(fs::path dir, const InstallStepObserver& observer)
        : dir_(std::move(dir)),
          incoming_(dir_ / kUpdateFolder / kIncomingFolder),
          replaced_(dir_ / kUpdateFolder / kReplacedFolder),
          moves_([&observer](std::string_view what) {
              if (observer) observer(what);
              return Unit{};
          }) {}

    UpdateResult<void> carry_out(const std::vector<Step>& steps) {
        for (const auto& step : steps) TRY(step.kind == Step::Kind::Place ? place(step) : set_aside(step));
        moves_.flush_changed_folders();
        return {};
    }

    UpdateResult<void> undo(const std::vector<Step>& steps) {
        for (auto it = steps.rbegin(); it != steps.rend(); ++it)
            TRY(it->kind == Step::Kind::Place ? unplace(*it) : bring_back(*it));
        moves_.flush_changed_folders();
        return {};
    }

private:
    // The new entry takes the old one's place (the program's name is never missing where the file
    // system can exchange names); the old one goes to the replaced entries.
    UpdateResult<void> place(const Step& step) {
        auto live = dir_ / step.name, incoming = incoming_ / step.name, aside = replaced_ / step.name;
        if (file_id(live) == step.id) {
            // The old entry may still wait among the unpacked ones, left there by the exchange.
            if (auto old = file_id(incoming); old && *old != step.id) return done(moves_.move(incoming, aside), "move", incoming);
            return {};
        }
        if (file_id(incoming) != step.id)
            return update_failure(fmt::format("the unpacked entry {} of the update is missing", step.name));
        if (!present(live)) return done(moves_.move(incoming, live), "move", incoming);
        return done(moves_.replace(incoming, live, aside, core::Links::NotFollowed), "put in place", live);
    }

    UpdateResult<void> set_aside(const Step& step) {
        auto live = dir_ / step.name;
        if (!present(live)) return {};
        return done(moves_.move(live, replaced_ / step.name), "move", live);
    }

    // Brings the old entry back to its name and the new one back among the unpacked entries, so
    // that the step stands as before it began.
    UpdateResult<void> unplace(const Step& step) {
        auto live = dir_ / step.name, incoming = incoming_ / step.name, aside = replaced_ / step.name;
        if (file_id(live) != step.id) {
            // Not in place; the old entry is there, or waits aside (a folder moved without the exchange).
            if (!present(live) && present(aside)) return done(moves_.move(aside, live), "move", aside);
            return {};
        }
        if (auto in_incoming = file_id(incoming); in_incoming && *in_incoming != step.id) {
            // Exchanged and not yet set aside: the old entry is among the unpacked ones.
            auto exchanged = moves_.exchange(incoming, live);
            if (!exchanged) return done(fail(exchanged.error()), "exchange", incoming);
            if (*exchanged) return {};
            TRY(done(moves_.move(incoming, aside), "move", incoming));
        }
        if (!present(aside)) return done(moves_.move(live, incoming), "move", live);  // a name the old release did not have
        return done(moves_.replace(aside, live, incoming, core::Links::NotFollowed), "put back", live);
    }

    UpdateResult<void> bring_back(const Step& step) {
        auto live = dir_ / step.name, aside = replaced_ / step.name;
        if (!present(live) && present(aside)) return done(moves_.move(aside, live), "move", aside);
        return {};
    }

    // A change's failure in the updater's words.
    static UpdateResult<void> done(const Unit& result, std::string_view what, const fs::path& path) {
        if (result) return {};
        return update_failure(fmt::format("cannot {} {}: {}", what, core::path_text(path), result.error().message()));
    }

    fs::path dir_, incoming_, replaced_;
    core::EntryMoves moves_;
};

void observe(const InstallStepObserver& observer, std::string_view step) {
    if (observer) observer(step);
}

// The journal's moves are over, one way or the other: the journal goes first, then the rest.
void clear_update_folder(const fs::path& dir, const InstallStepObserver& observer) {
    const auto folder = dir / kUpdateFolder;
    observe(observer, "remove journal");
    if (auto removed = core::remove_journal(folder / kJournalFileName); !removed)
        log().warn("the update journal stays behind: {}", removed.error().message());
    observe(observer, "clear update folder");
    std::error_code error;
    fs::remove_all(folder, error);
    if (error) log().warn("the update folder {} stays behind: {}", core::path_text(folder), core::error_text(error));
}

// With the tree held: completes the install whose journal exists, or undoes it when it cannot be
// completed. Without a journal, whatever lies in the update folder belongs to no install.
InterruptedUpdate recover_locked(const fs::path& dir, const InstallStepObserver& observer) {
    const auto journal = dir / kUpdateFolder / kJournalFileName;
    if (!present(journal)) {
        if (present(dir / kUpdateFolder)) clear_update_folder(dir, observer);
        return InterruptedUpdate::None;
    }
    auto text = core::read_file_bytes(journal);
    if (!text) {
        log().error("an update of {} was cut off, and its journal cannot be read: {}", core::path_text(dir),
                    text.error().message());
        return InterruptedUpdate::Failed;
    }
    auto steps = parse_journal(*text);
    if (!steps) {
        log().error("an update of {} was cut off: {}", core::path_text(dir), steps.error());
        return InterruptedUpdate::Failed;
    }
    TreeMoves moves(dir, observer);
    auto completed = moves.carry_out(*steps);
    if (completed) {
        clear_update_folder(dir, observer);
        log().info("an update of {} that was cut off has been completed", core::path_text(dir));
        return InterruptedUpdate::Completed;
    }
    log().error("an update of {} that was cut off cannot be completed: {}", core::path_text(dir), completed.error());
    if (auto undone = moves.undo(*steps); !undone) {
        log().error("nor undone, the next start tries again: {}", undone.error());
        return InterruptedUpdate::Failed;
    }
    clear_update_folder(dir, observer);
    log().info("an update of {} that was cut off has been undone", core::path_text(dir));
    return InterruptedUpdate::Undone;
}

// --- the package ---------------------------------------------------------------------------------

// The names at the top of the package, checked: a release tree with its marker, and none of the
// names the updater keeps for itself.
UpdateResult<std::set<std::string>> package_top_names(const UpdateArchive& archive) {
    bool has_marker = false;
    std::set<std::string> names;
    for (const auto& entry : archive.entries) {
        if (entry.name == kReleaseMarker && entry.kind == UpdateArchiveEntry::Kind::File) has_marker = true;
        auto top = entry.name.substr(0, entry.name.find('/'));
        if (is_reserved_name(top))
            return update_failure(fmt::format("the update package holds a name the updater keeps for itself: {}", entry.name));
        if (!is_plain_name(top))
            return update_failure(fmt::format("the update package holds a name that cannot be recorded: {}", top));
        names.insert(std::move(top));
    }
    if (!has_marker)
        return update_failure(fmt::format("the update package is not a release tree: it holds no \"{}\" file", kReleaseMarker));
    return names;
}

// The package's own marker lines, then the record of what this install puts at the top of the tree.
std::string marker_with_record(std::string_view packaged, const std::set<std::string>& names) {
    std::string text;
    for (auto line : core::split(packaged, '\n')) {
        if (line.empty() || line.starts_with(kInstalledRecordPrefix)) continue;
        text += line;
        text += '\n';
    }
    for (const auto& name : names) text += fmt::format("{}{}\n", kInstalledRecordPrefix, name);
    return text;
}

}  // namespace

UpdateResult<void> check_release_tree(const fs::path& install_dir) {
    std::error_code error;
    if (fs::symlink_status(install_dir / kReleaseMarker, error).type() == fs::file_type::regular) return {};
    return update_failure(fmt::format(
        "the program's folder {} is not a Cairnote release folder (it has no \"{}\" file), so the update leaves it "
        "alone; install the new version by hand",
        core::path_text(install_dir), kReleaseMarker));
}

std::optional<std::set<std::string>> installed_names(std::string_view marker_text) {
    std::optional<std::set<std::string>> names;
    for (auto line : core::split(marker_text, '\n')) {
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (!line.starts_with(kInstalledRecordPrefix)) continue;
        if (!names) names.emplace();
        auto name = line.substr(kInstalledRecordPrefix.size());
        // A name that could reach outside the top of the tree, or into the updater's own folder,
        // is no release's.
        if (is_plain_name(name) && !is_reserved_name(name)) names->emplace(name);
    }
    return names;
}

UpdateResult<ReleaseTree> ReleaseTree::open(const fs::path& install_dir) {
    TRY(check_release_tree(install_dir));
    auto lock = TRY(lock_tree(install_dir));
    if (recover_locked(install_dir, {}) == InterruptedUpdate::Failed)
        return update_failure(fmt::format(
            "an earlier update of {} was cut off and can be neither completed nor undone; see the log",
            core::path_text(install_dir)));
    const auto folder = install_dir / kUpdateFolder;
    if (::mkdir(folder.c_str(), 0700) != 0) return os_failure("cannot create the update folder", folder);
    return ReleaseTree(install_dir, std::move(lock));
}

ReleaseTree::~ReleaseTree() {
    if (!lock_.valid()) return;  // moved from
    const auto folder = dir_ / kUpdateFolder;
    if (present(folder / kJournalFileName)) return;  // for the next start
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

fs::path ReleaseTree::package_file() const { return dir_ / kUpdateFolder / kPackageFileName; }

UpdateResult<void> ReleaseTree::install(const fs::path& package, const InstallStepObserver& observer) {
    const auto folder = dir_ / kUpdateFolder;
    const auto incoming = folder / kIncomingFolder;
    auto archive = TRY(read_update_archive(package));
    auto names = TRY(package_top_names(archive));

    auto marker = core::read_file_bytes(dir_ / kReleaseMarker);
    if (!marker) return update_failure(fmt::format("cannot read {}: {}", kReleaseMarker, marker.error().message()));
    auto installed = installed_names(*marker);
    if (installed) {
        for (const auto& name : names) {
            if (name == kReleaseMarker || installed->contains(name) || !present(dir_ / name)) continue;
            return update_failure(fmt::format(
                "the program's folder {} holds \"{}\", which the new version installs but the installed one did not; "
                "move it out of the folder and try again",
                core::path_text(dir_), name));
        }
    }

    observe(observer, "unpack");
    for (const auto& work : {incoming, folder / kReplacedFolder})
        if (::mkdir(work.c_str(), 0700) != 0) return os_failure("cannot create the update folder", work);
    // What is unpacked reaches the disk before the journal makes it part of the tree.
    TRY(unpack_update_archive(package, archive, incoming));
    if (package == package_file()) ::unlink(package.c_str());  // room on the disk for the moves
    auto packaged_marker = core::read_file_bytes(incoming / kReleaseMarker);
    if (!packaged_marker) return update_failure(fmt::format("cannot read {}: {}", kReleaseMarker, packaged_marker.error().message()));
    if (auto written = core::write_file_atomically(incoming / kReleaseMarker, marker_with_record(*packaged_marker, names));
        !written)
        return update_failure(fmt::format("cannot write {}: {}", kReleaseMarker, written.error().message()));

    std::vector<Step> steps;
    for (const auto& name : names) {
        auto id = file_id(incoming / name);
        if (!id) return update_failure(fmt::format("the unpacked entry {} of the update is missing", name));
        steps.push_back({Step::Kind::Place, name, *id});
    }
    if (installed) {
        for (const auto& name : *installed)
            if (!names.contains(name) && present(dir_ / name)) steps.push_back({Step::Kind::Remove, name, {}});
    }
    observe(observer, "write journal");
    if (auto written = core::write_journal(folder / kJournalFileName, journal_text(steps)); !written)
        return update_failure(fmt::format("cannot write the update journal: {}", written.error().message()));

    TreeMoves moves(dir_, observer);
    if (auto moved = moves.carry_out(steps); !moved) {
        if (auto undone = moves.undo(steps); !undone) {
            log().error("an update of {} failed ({}) and cannot be undone ({}); the next start tries again",
                        core::path_text(dir_), moved.error(), undone.error());
            return update_failure(fmt::format("{}; the program's folder is put right at the next start", moved.error()));
        }
        clear_update_folder(dir_, observer);
        return moved;
    }
    clear_update_folder(dir_, observer);
    log().info("update installed into {}", core::path_text(dir_));
    return {};
}

UpdateResult<void> ReleaseTree::verify_and_install(const fs::path& package, std::string_view signature_base64,
                                                   const UpdaterSettings& settings, std::string_view offered_version,
                                                   std::string_view running_version, std::string_view target) {
    auto trusted_comment = TRY(verify_minisign(package, signature_base64, settings.pubkey));
    TRY(check_signed_release(trusted_comment, offered_version, running_version, target));
    return install(package);
}

UpdateResult<void> install_update_package(const fs::path& package, const fs::path& install_dir) {
    auto tree = TRY(ReleaseTree::open(install_dir));
    return tree.install(package);
}

UpdateResult<void> verify_and_install(const fs::path& package, std::string_view signature_base64,
                                      const UpdaterSettings& settings, const fs::path& install_dir,
                                      std::string_view offered_version, std::string_view running_version,
                                      std::string_view target) {
    auto tree = TRY(ReleaseTree::open(install_dir));
    return tree.verify_and_install(package, signature_base64, settings, offered_version, running_version, target);
}

InterruptedUpdate recover_interrupted_update(const fs::path& install_dir, const InstallStepObserver& observer) {
    if (!present(install_dir / kUpdateFolder) || !check_release_tree(install_dir)) return InterruptedUpdate::None;
    auto lock = lock_tree(install_dir);
    if (!lock) {
        log().warn("an update of {} is not looked at: {}", core::path_text(install_dir), lock.error());
        return InterruptedUpdate::Busy;
    }
    return recover_locked(install_dir, observer);
}

}  // namespace cairnote::services
