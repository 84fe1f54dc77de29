#pragma once
// File names and whole-file work shared by every area that touches the user's files: the name,
// stem and extension rules, file names as text, the operating system's error texts, whole-file
// reads and writes, and the folder walk.
//
// Name rules work on the last component as the operating system stores it (bytes): "." and
// trailing slashes are passed over, a path that ends in ".." or is a bare root has no file name.
// The stem is the name without its last extension; a name whose only dot is its first character
// has no extension (".hidden.md" has stem ".hidden", ".md" has stem ".md" and no extension), and
// "a." has stem "a" and the empty extension.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace cairnote::core {

// The last component's bytes, or none.
std::optional<std::string> file_name_bytes(const std::filesystem::path& path);
std::optional<std::string> file_stem_bytes(const std::filesystem::path& path);
std::optional<std::string> file_extension_bytes(const std::filesystem::path& path);

// The same three, only when the part exists and is valid UTF-8.
std::optional<std::string> utf8_file_name(const std::filesystem::path& path);
std::optional<std::string> utf8_file_stem(const std::filesystem::path& path);
std::optional<std::string> utf8_file_extension(const std::filesystem::path& path);

// A path as the interface sees it: its bytes with each invalid UTF-8 sequence replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// The operating system's text for an error, as "<text> (os error N)"; errors that do not come
// from the operating system give their own message.
std::string error_text(const std::error_code& error);

// An open file descriptor, closed on every way out.
class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    ~UniqueFd();
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now, so that a failing close (a delayed write error) can be reported; 0 on success.
    int close();

private:
    int fd_;
};

// The name given to a file or a note that has none of its own.
inline constexpr std::string_view kUntitledName = "未命名";

// The text of a read refused because the bytes are not UTF-8.
inline constexpr std::string_view kInvalidUtf8Text = "stream did not contain valid UTF-8";

// A path holding a NUL byte cannot be handed to the operating system: it would stop reading the
// name there and act on another file. The check fails with an Io error.
Unit check_no_nul(const std::filesystem::path& path);

// The whole file's bytes. The error text is the operating system's.
Result<std::string> read_file_bytes(const std::filesystem::path& path);
// The whole file as UTF-8 text; bytes that are not UTF-8 are an Io error with kInvalidUtf8Text.
Result<std::string> read_utf8_file(const std::filesystem::path& path);
// Creates the file or truncates it, then writes all the bytes. Both refuse a path with a NUL byte.
// Only for files nobody else has yet (a fresh temporary file): a failure leaves a cut file behind.
Unit write_file_bytes(const std::filesystem::path& path, std::string_view bytes);

// The text of a copy refused because source and target are one file.
inline constexpr std::string_view kSameFileText = "源文件与目标文件是同一个文件";
// The text of a copy refused because the source is a folder, a pipe or a device.
inline constexpr std::string_view kNotRegularFileText = "不是普通文件";

// Replaces the file at `path` so that it holds either what it held before or all of `bytes`,
// never a cut copy, also when the disk fills or the process dies half-way: the bytes go to a
// temporary file in the same folder, are flushed to the disk, and the temporary file is renamed
// over the target; on any failure it is removed and the target is untouched. A target that is a
// symbolic link is followed (the file it names is replaced, the link stays). A replaced file
// keeps its permission bits; a new one gets 0666 less the umask, or `new_file_mode` when given.
// Every file the program writes whole (its own and the user's) goes through here.
Unit write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                           std::optional<unsigned> new_file_mode = std::nullopt);
// The same for a copy of the regular file `from`, streamed without reading it whole. Copying a
// file onto itself (same device and inode) is refused with kSameFileText, a source that is not a
// regular file with kNotRegularFileText, both before anything is written.
Unit copy_file_atomically(const std::filesystem::path& from, const std::filesystem::path& to,
                          std::optional<unsigned> new_file_mode = std::nullopt);

// Which file a name stands for (the entry itself, not where a link leads). A rename keeps it, so
// it tells whether a move has already happened; none when the name is not there.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
};
std::optional<FileId> file_id(const std::filesystem::path& path);

// Flushes a folder, so that the renames and new entries in it reach the disk; a file system that
// cannot flush a folder is passed over.
void flush_folder(const std::filesystem::path& folder);

// --- entries put in place under a journal ------------------------------------------------------
// The sync import and the update put entries in place by renames that a journal lists first, so
// that a start after a kill at any moment finds a state it can carry on from or undo. Both take
// these steps.

// Whether the name is there (the entry itself: a link counts, wherever it leads).
bool entry_exists(const std::filesystem::path& path);

// Whether a link to a folder counts as the folder.
enum class Links { Followed, NotFollowed };
bool is_folder(const std::filesystem::path& path, Links links);

// The changes of one installation. Each is announced to `before` first, which can refuse it (a
// test stands in a failing disk there, or stops the program as a kill would). The folders whose
// entries changed are remembered, so that every change reaches the disk before the journal that
// names it is removed.
class EntryMoves {
public:
    using Before = std::function<Unit(std::string_view what)>;
    explicit EntryMoves(Before before = {}) : before_(std::move(before)) {}

    // `from` goes to the free name `to`: an entry standing at `to` is never replaced (EEXIST).
    Unit move(const std::filesystem::path& from, const std::filesystem::path& to);
    // Swaps two entries in one step; false, with nothing changed, where the file system cannot.
    Result<bool> exchange(const std::filesystem::path& a, const std::filesystem::path& b);
    // `incoming` takes the place of `live`, and what stood there goes to the free name `aside`. An
    // exchange leaves no moment without an entry at `live`. Where the file system cannot exchange,
    // a file is linked aside and then replaced by one rename (an `aside` that is already a link of
    // `live` is that link, made before a kill), and a folder (or a file system without links)
    // steps aside before the new entry comes.
    Unit replace(const std::filesystem::path& incoming, const std::filesystem::path& live, const std::filesystem::path& aside,
                 Links links);
    // Removes one name of a file that has another (the link `replace` makes aside).
    Unit remove_link(const std::filesystem::path& path);
    // Makes the folder unless one is there (a link to one counts).
    Unit make_folder(const std::filesystem::path& path, unsigned mode = 0777);
    // Removes the folder when it is empty; anything put there meanwhile stays, and a folder that
    // cannot be removed is left as it is.
    Unit remove_empty_folder(const std::filesystem::path& path);
    // Flushes every folder whose entries changed so far.
    void flush_changed_folders();

    // Tests stand in a file system without the exchange; none restores the real one.
    static void pretend_no_exchange(bool pretend);

private:
    Unit announce(std::string_view what, const std::filesystem::path& a, const std::filesystem::path& b = {});
    void changed(const std::filesystem::path& path);

    Before before_;
    std::vector<std::filesystem::path> changed_;
};

// The journal of such an installation: written whole or not at all, readable by its owner only,
// and in its folder on the disk before any change it lists is made.
Unit write_journal(const std::filesystem::path& path, std::string_view text);
// Removes the journal, and makes that reach the disk: from then on nothing it names is needed. A
// journal that is not there is removed already.
Unit remove_journal(const std::filesystem::path& path);

// The size of a file, following links; none when it cannot be read.
std::optional<std::uint64_t> file_size_of(const std::filesystem::path& path);

// Removal of what the program made for itself and no longer needs (temporary files, staging
// folders): a failure leaves it behind, to be removed another time, and is not reported.
// One file (or link, or empty folder); a folder with files in it stays.
void remove_file_quietly(const std::filesystem::path& path);
// A file, or a folder with everything in it.
void remove_tree_quietly(const std::filesystem::path& path);

// A regular file met by walk_regular_files: the path as reached from the root (the root exactly
// as passed, then the names below it) and its last component.
struct WalkedFile {
    const std::filesystem::path& path;
    std::string_view name;
};

// Walks a folder depth-first with no depth limit, taking the entries of each folder in the order
// the file system lists them, and calls `visit` for every regular file. The root is followed when
// it is a symbolic link; links below it are neither followed nor reported. Folders and entries
// that cannot be read are passed over without a report.
void walk_regular_files(const std::filesystem::path& root, const std::function<void(const WalkedFile&)>& visit);

}  // namespace cairnote::core
