#include "core/files.hpp"

#include <cerrno>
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
    while (!bytes.empty()) {
        ssize_t count = ::write(fd.get(), bytes.data(), bytes.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            return fail(AppError::io_errno(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    if (fd.close() != 0) return fail(AppError::io_errno(errno));
    return {};
}

Unit write_file_atomically(const std::filesystem::path& path, std::string_view bytes) {
    TRY(check_no_nul(path));
    auto name = file_name_bytes(path);
    if (!name) return fail(AppError::io_errno(EISDIR));
    // A name of our own beside the target: the rename stays within one file system.
    std::filesystem::path temporary;
    UniqueFd fd(-1);
    for (unsigned attempt = 0; !fd.valid(); ++attempt) {
        temporary = path.parent_path() / fmt::format(".{}.{}-{}.tmp", *name, ::getpid(), attempt);
        fd = UniqueFd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!fd.valid() && (errno != EEXIST || attempt == 100)) return fail(AppError::io_errno(errno));
    }
    auto written = [&]() -> Unit {
        std::string_view rest = bytes;
        while (!rest.empty()) {
            ssize_t count = ::write(fd.get(), rest.data(), rest.size());
            if (count < 0) {
                if (errno == EINTR) continue;
                return fail(AppError::io_errno(errno));
            }
            rest.remove_prefix(static_cast<std::size_t>(count));
        }
        if (::fsync(fd.get()) != 0) return fail(AppError::io_errno(errno));
        if (fd.close() != 0) return fail(AppError::io_errno(errno));
        if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(AppError::io_errno(errno));
        return {};
    }();
    if (!written) ::unlink(temporary.c_str());
    return written;
}

std::optional<std::uint64_t> file_size_of(const std::filesystem::path& path) {
    struct stat info {};
    if (!check_no_nul(path) || ::stat(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_size);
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
