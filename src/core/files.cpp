#include "core/files.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <random>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/app_error.hpp"
#include "core/unicode.hpp"

namespace cairnote::core {

namespace {

constexpr std::string_view kNulInPathText = "file name contained an unexpected NUL byte";

struct NameParts {
    std::string stem;
    std::optional<std::string> extension;
};

NameParts split_name(const std::string& name) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {name, std::nullopt};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

std::optional<std::string> valid_or_none(std::optional<std::string> bytes) {
    if (bytes && !is_valid_utf8(*bytes)) return std::nullopt;
    return bytes;
}

enum class EntryKind { File, Folder, Other };

struct DirEntry {
    std::string name;
    EntryKind kind;
};

EntryKind kind_of(int dir_fd, const char* name, unsigned char d_type) {
    switch (d_type) {
    case DT_REG: return EntryKind::File;
    case DT_DIR: return EntryKind::Folder;
    case DT_UNKNOWN: break;
    default: return EntryKind::Other;  // links, devices, sockets, pipes
    }
    struct stat info {};
    if (::fstatat(dir_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::Other;
    if (S_ISREG(info.st_mode)) return EntryKind::File;
    if (S_ISDIR(info.st_mode)) return EntryKind::Folder;
    return EntryKind::Other;
}

// The entries of one folder in listing order. The folder is read whole and closed at once, so a
// deep tree never holds more than one folder open.
std::optional<std::vector<DirEntry>> list_folder(const std::filesystem::path& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return std::nullopt;
    std::vector<DirEntry> entries;
    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry) break;  // the end, or a read error: what was listed so far is walked
        std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        auto kind = kind_of(::dirfd(dir), entry->d_name, entry->d_type);
        if (kind != EntryKind::Other) entries.push_back({std::string(name), kind});
    }
    ::closedir(dir);
    return entries;
}

Unit write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            return fail(AppError::io_errno(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return {};
}

// The file a write to `path` lands in: the path itself, or what a symbolic link there names.
std::filesystem::path replaced_file(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_symlink(path, error)) return path;
    auto target = std::filesystem::weakly_canonical(path, error);
    return error ? path : target;
}

// A temporary file beside the target, removed again unless it replaces the target. Where the
// file system allows it, the file has no name at all while it is written (O_TMPFILE), so a
// process killed mid-write leaves nothing behind; it is named only for the rename. Otherwise it
// is a hidden name created exclusively (never an existing file, never through a planted link).
class TemporaryFile {
public:
    static Result<TemporaryFile> create_beside(const std::filesystem::path& target, unsigned mode) {
        const auto folder = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
        int unnamed = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (unnamed >= 0) return TemporaryFile(target, {}, UniqueFd(unnamed));
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto path = folder / hidden_name(target);
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
            if (fd >= 0) return TemporaryFile(target, std::move(path), UniqueFd(fd));
            if (errno != EEXIST) return fail(AppError::io_errno(errno));
        }
        return fail(AppError::io_errno(EEXIST));
    }
    TemporaryFile(TemporaryFile&&) = default;
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    ~TemporaryFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    int fd() const { return fd_.get(); }

    // Flushes the file and renames it over the target; on success it is no longer removed.
    Unit replace() {
        if (::fsync(fd_.get()) != 0) return fail(AppError::io_errno(errno));
        if (path_.empty()) {
            // The unnamed file gets a name beside the target, then takes the target's place.
            const auto proc_path = "/proc/self/fd/" + std::to_string(fd_.get());
            for (int attempt = 0; path_.empty(); ++attempt) {
                auto path = folder() / hidden_name(target_);
                if (::linkat(AT_FDCWD, proc_path.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) path_ = path;
                else if (errno != EEXIST || attempt == 100) return fail(AppError::io_errno(errno));
            }
        }
        if (fd_.close() != 0) return fail(AppError::io_errno(errno));
        if (::rename(path_.c_str(), target_.c_str()) != 0) return fail(AppError::io_errno(errno));
        path_.clear();
        // The rename itself reaches the disk with the folder; a file system that cannot flush a
        // folder still has the whole file under one of the two names.
        flush_folder(folder());
        return {};
    }

private:
    TemporaryFile(std::filesystem::path target, std::filesystem::path path, UniqueFd fd)
        : target_(std::move(target)), path_(std::move(path)), fd_(std::move(fd)) {}

    std::filesystem::path folder() const {
        return target_.parent_path().empty() ? std::filesystem::path(".") : target_.parent_path();
    }

    static std::string hidden_name(const std::filesystem::path& target) {
        static std::atomic<unsigned> counter{0};
        std::random_device random;
        auto base = target.filename().native();
        // A long name plus the suffix could pass the file system's name limit.
        if (base.size() > 200) base.resize(200);
        return "." + base + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
               std::to_string(random() % 1000000);
    }

    std::filesystem::path target_;
    std::filesystem::path path_;  // empty while the file has no name
    UniqueFd fd_;
};

// The permission bits the new file gets: those of the file it replaces, else the caller's, else
// the usual 0666 less the umask (applied by open).
Result<TemporaryFile> temporary_for(const std::filesystem::path& target, std::optional<unsigned> new_file_mode) {
    struct stat existing {};
    bool replaces = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);
    unsigned mode = new_file_mode.value_or(0666);
    auto temporary = TRY(TemporaryFile::create_beside(target, replaces ? 0600 : mode));
    if (replaces && ::fchmod(temporary.fd(), existing.st_mode & 07777) != 0) return fail(AppError::io_errno(errno));
    return temporary;
}

}  // namespace

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

int UniqueFd::close() { return ::close(std::exchange(fd_, -1)); }

std::optional<std::string> file_name_bytes(const std::filesystem::path& path) {
    const std::string& text = path.native();
    // The last component that is neither empty (repeated or trailing slashes) nor ".".
    std::size_t end = text.size();
    while (end > 0) {
        std::size_t start = text.rfind('/', end - 1);
        start = start == std::string::npos ? 0 : start + 1;
        std::string_view component(text.data() + start, end - start);
        if (!component.empty() && component != ".") {
            if (component == "..") return std::nullopt;
            return std::string(component);
        }
        if (start == 0) break;
        end = start - 1;
    }
    return std::nullopt;
}

std::optional<std::string> file_stem_bytes(const std::filesystem::path& path) {
    auto name = file_name_bytes(path);
    if (!name) return std::nullopt;
    return split_name(*name).stem;
}

std::optional<std::string> file_extension_bytes(const std::filesystem::path& path) {
    auto name = file_name_bytes(path);
    if (!name) return std::nullopt;
    return split_name(*name).extension;
}

std::optional<std::string> utf8_file_name(const std::filesystem::path& path) {
    return valid_or_none(file_name_bytes(path));
}
std::optional<std::string> utf8_file_stem(const std::filesystem::path& path) {
    return valid_or_none(file_stem_bytes(path));
}
std::optional<std::string> utf8_file_extension(const std::filesystem::path& path) {
    return valid_or_none(file_extension_bytes(path));
}

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::string error_text(const std::error_code& error) {
    if (error.category() == std::system_category() || error.category() == std::generic_category())
        return os_error_text(error.value());
    return error.message();
}

Unit check_no_nul(const std::filesystem::path& path) {
    if (path.native().find('\0') != std::string::npos)
        return fail(AppError::io(std::string(kNulInPathText)));
    return {};
}

Result<std::string> read_file_bytes(const std::filesystem::path& path) {
    TRY(check_no_nul(path));
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return fail(AppError::io_errno(errno));
    std::string bytes;
    std::size_t filled = 0;
    struct stat info {};
    if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        // Read straight into the result: large files (a library's photographs) are not copied twice.
        bytes.resize_and_overwrite(static_cast<std::size_t>(info.st_size), [](char*, std::size_t n) { return n; });
    }
    char spill[64 * 1024];
    while (true) {
        // Files that grow or shrink while being read are read to their actual end; what lies beyond
        // the size seen at the start goes through a small buffer.
        bool inside = filled < bytes.size();
        ssize_t count = inside ? ::read(fd.get(), bytes.data() + filled, bytes.size() - filled)
                               : ::read(fd.get(), spill, sizeof spill);
        if (count < 0) {
            if (errno == EINTR) continue;
            return fail(AppError::io_errno(errno));
        }
        if (count == 0) break;
        if (!inside) bytes.append(spill, static_cast<std::size_t>(count));
        filled += static_cast<std::size_t>(count);
    }
    bytes.resize(filled);
    return bytes;
}

Result<std::string> read_utf8_file(const std::filesystem::path& path) {
    auto bytes = TRY(read_file_bytes(path));
    if (!is_valid_utf8(bytes)) return fail(AppError::io(std::string(kInvalidUtf8Text)));
    return bytes;
}

Unit write_file_bytes(const std::filesystem::path& path, std::string_view bytes) {
    TRY(check_no_nul(path));
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return fail(AppError::io_errno(errno));
    TRY(write_all(fd.get(), bytes));
    if (fd.close() != 0) return fail(AppError::io_errno(errno));
    return {};
}

Unit write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                           std::optional<unsigned> new_file_mode) {
    TRY(check_no_nul(path));
    const auto target = replaced_file(path);
    auto temporary = TRY(temporary_for(target, new_file_mode));
    TRY(write_all(temporary.fd(), bytes));
    return temporary.replace();
}

Unit copy_file_atomically(const std::filesystem::path& from, const std::filesystem::path& to,
                          std::optional<unsigned> new_file_mode) {
    TRY(check_no_nul(from));
    TRY(check_no_nul(to));
    // O_NONBLOCK so that opening a named pipe does not wait for a writer; it is refused below.
    UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!source.valid()) return fail(AppError::io_errno(errno));
    struct stat source_info {};
    if (::fstat(source.get(), &source_info) != 0) return fail(AppError::io_errno(errno));
    if (!S_ISREG(source_info.st_mode)) return fail(AppError::io(std::string(kNotRegularFileText)));
    const auto target = replaced_file(to);
    struct stat target_info {};
    if (::stat(target.c_str(), &target_info) == 0 && target_info.st_dev == source_info.st_dev &&
        target_info.st_ino == source_info.st_ino)
        return fail(AppError::io(std::string(kSameFileText)));

    auto temporary = TRY(temporary_for(target, new_file_mode));
    char buffer[64 * 1024];
    while (true) {
        ssize_t count = ::read(source.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            return fail(AppError::io_errno(errno));
        }
        if (count == 0) break;
        TRY(write_all(temporary.fd(), std::string_view(buffer, static_cast<std::size_t>(count))));
    }
    return temporary.replace();
}

std::optional<std::uint64_t> file_size_of(const std::filesystem::path& path) {
    struct stat info {};
    if (!check_no_nul(path) || ::stat(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
}

std::optional<FileId> file_id(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return FileId{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

void flush_folder(const std::filesystem::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd.get());
}

bool entry_exists(const std::filesystem::path& path) { return file_id(path).has_value(); }

bool is_folder(const std::filesystem::path& path, Links links) {
    struct stat info {};
    int status = links == Links::Followed ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
    return status == 0 && S_ISDIR(info.st_mode);
}

namespace {
std::atomic<bool> exchange_pretended_missing{false};

bool cannot_exchange(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }
}  // namespace

void EntryMoves::pretend_no_exchange(bool pretend) { exchange_pretended_missing = pretend; }

Unit EntryMoves::announce(std::string_view what, const std::filesystem::path& a, const std::filesystem::path& b) {
    if (!before_) return {};
    return before_(b.empty() ? fmt::format("{} {}", what, path_text(a))
                             : fmt::format("{} {} {}", what, path_text(a), path_text(b)));
}

void EntryMoves::changed(const std::filesystem::path& path) {
    auto folder = path.parent_path();
    if (std::ranges::find(changed_, folder) == changed_.end()) changed_.push_back(std::move(folder));
}

Unit EntryMoves::move(const std::filesystem::path& from, const std::filesystem::path& to) {
    TRY(announce("move", from, to));
    changed(from);
    changed(to);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (!cannot_exchange(errno)) return fail(AppError::io_errno(errno));
    // A file system without the flag: the check and the rename are two steps, and nothing else
    // works in these folders meanwhile.
    if (entry_exists(to)) return fail(AppError::io_errno(EEXIST));
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(AppError::io_errno(errno));
    return {};
}

Result<bool> EntryMoves::exchange(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (exchange_pretended_missing) return false;
    TRY(announce("exchange", a, b));
    changed(a);
    changed(b);
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return true;
    if (cannot_exchange(errno)) return false;
    return fail(AppError::io_errno(errno));
}

Unit EntryMoves::replace(const std::filesystem::path& incoming, const std::filesystem::path& live,
                         const std::filesystem::path& aside, Links links) {
    if (TRY(exchange(incoming, live))) return move(incoming, aside);
    if (!is_folder(live, links) && !is_folder(incoming, links)) {
        bool linked = file_id(aside) == file_id(live);
        if (!linked) {
            TRY(announce("link", live, aside));
            changed(aside);
            linked = ::linkat(AT_FDCWD, live.c_str(), AT_FDCWD, aside.c_str(), 0) == 0;
            if (!linked && errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return fail(AppError::io_errno(errno));
        }
        if (linked) {
            // One rename replaces the entry: `live` is never missing.
            TRY(announce("rename", incoming, live));
            changed(incoming);
            if (::rename(incoming.c_str(), live.c_str()) != 0) return fail(AppError::io_errno(errno));
            return {};
        }
    }
    TRY(move(live, aside));
    return move(incoming, live);
}

Unit EntryMoves::remove_link(const std::filesystem::path& path) {
    TRY(announce("unlink", path));
    changed(path);
    if (::unlink(path.c_str()) != 0) return fail(AppError::io_errno(errno));
    return {};
}

Unit EntryMoves::make_folder(const std::filesystem::path& path, unsigned mode) {
    if (is_folder(path, Links::Followed)) return {};
    TRY(announce("make folder", path));
    changed(path);
    if (::mkdir(path.c_str(), mode) != 0 && !(errno == EEXIST && is_folder(path, Links::Followed)))
        return fail(AppError::io_errno(errno));
    return {};
}

Unit EntryMoves::remove_empty_folder(const std::filesystem::path& path) {
    if (!is_folder(path, Links::NotFollowed)) return {};
    TRY(announce("remove folder", path));
    changed(path);
    ::rmdir(path.c_str());
    return {};
}

void EntryMoves::flush_changed_folders() {
    for (const auto& folder : changed_) flush_folder(folder);
}

Unit write_journal(const std::filesystem::path& path, std::string_view text) {
    // Written to a temporary file, flushed, renamed into place and its folder flushed.
    return write_file_atomically(path, text, 0600);
}

Unit remove_journal(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) {
        if (errno == ENOENT) return {};
        return fail(AppError::io_errno(errno));
    }
    flush_folder(path.parent_path());
    return {};
}

void remove_file_quietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

void remove_tree_quietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

void walk_regular_files(const std::filesystem::path& root, const std::function<void(const WalkedFile&)>& visit) {
    struct Frame {
        std::filesystem::path folder;
        std::vector<DirEntry> entries;
        std::size_t next = 0;
    };
    // An explicit stack instead of recursion: the depth of the user's tree is not ours to bound.
    std::vector<Frame> stack;
    if (auto entries = list_folder(root)) stack.push_back({root, std::move(*entries)});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.entries.size()) {
            stack.pop_back();
            continue;
        }
        const DirEntry& entry = frame.entries[frame.next++];
        std::filesystem::path path = frame.folder / entry.name;
        if (entry.kind == EntryKind::File) {
            visit(WalkedFile{path, entry.name});
        } else if (auto entries = list_folder(path)) {
            stack.push_back({std::move(path), std::move(*entries)});  // `frame` is not used after this
        }
    }
}

}  // namespace cairnote::core
