/*
 * Reads and installs an update package, a gzip-compressed tar archive, in two passes over the
 * file. read_update_archive walks the whole stream once, collecting each entry's name, kind, size,
 * mode and link target. It lets zlib check the gzip trailer, then refuses trees with repeated
 * names, writes through links, or links that climb out. unpack_update_archive walks the package
 * again and writes into a root folder only entries equal, in order, to the listed ones, then syncs
 * every folder. GzipReader feeds walk_tar, which decodes tar headers, GNU long names and pax
 * records, and hands each entry with an EntryBytes view of its data to a visitor.
 */
#include "services/update_archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/result.hpp"
#include "core/text.hpp"

namespace cairnote::services {

namespace {

namespace fs = std::filesystem;
using Kind = UpdateArchiveEntry::Kind;

// Caps both the total bytes unpacked and any single entry's size.
constexpr std::uint64_t kMaxUnpackedBytes = 4ull << 30;
// A pax header or a GNU long name is a few hundred bytes; one larger than this is no honest one.
constexpr std::uint64_t kMaxHeaderDataBytes = 1 << 20;
// The size of the compressed read buffer and of the file write buffer.
constexpr std::size_t kBlockBytes = 1 << 16;

std::unexpected<std::string> io_failure(std::string_view what, const fs::path& path, const std::error_code& error) {
    return update_failure(fmt::format("{} {}: {}", what, core::path_text(path), core::error_text(error)));
}

// Must be called right after the failing call, before anything else can change errno.
std::unexpected<std::string> errno_failure(std::string_view what, const fs::path& path) {
    return io_failure(what, path, std::error_code(errno, std::generic_category()));
}

// The unpacked bytes of a gzip file, read in order. Holds one block of the file and zlib's window.
class GzipReader {
public:
    GzipReader() = default;
    // Not copyable: it owns the file descriptor and zlib's stream state, and a copy would end that
    // stream twice.
    GzipReader(const GzipReader&) = delete;
    GzipReader& operator=(const GzipReader&) = delete;
    ~GzipReader() {
        // inflateEnd is called only when inflateInit2 succeeded.
        if (started_) inflateEnd(&stream_);
    }

    UpdateResult<void> open(const fs::path& file) {
        file_ = file;
        fd_ = core::UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd_.valid()) return errno_failure("cannot read the update package", file);
        // 16 + MAX_WBITS tells zlib to expect a gzip header and trailer and to allow the largest
        // window.
        if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK) return update_failure("cannot start the gzip decoder");
        started_ = true;
        return {};
    }

    // Exactly `length` bytes into `out`; the stream ending first is an error.
    UpdateResult<void> read(char* out, std::size_t length) {
        // Loops because read_some may return fewer bytes than asked.
        while (length > 0) {
            auto got = TRY(read_some(out, length));
            if (got == 0) return update_failure("the update package ends inside its tar archive");
            out += got;
            length -= got;
        }
        return {};
    }

    UpdateResult<void> skip(std::uint64_t length) {
        // A gzip stream cannot be seeked, so skipped bytes are unpacked into this scratch buffer
        // and dropped.
        std::array<char, 4096> sink;
        while (length > 0) {
            auto part = static_cast<std::size_t>(std::min<std::uint64_t>(length, sink.size()));
            TRY(read(sink.data(), part));
            length -= part;
        }
        return {};
    }

    // Reads on to the end of the gzip stream, whose trailer zlib checks (CRC and length).
    UpdateResult<void> finish() {
        std::array<char, 4096> sink;
        // Stops only at a 0 from read_some, which comes after Z_STREAM_END. zlib reports that only
        // once the trailer has checked out. Bytes after the tar end blocks still count toward the
        // cap.
        while (TRY(read_some(sink.data(), sink.size())) > 0) {
        }
        return {};
    }

private:
    // Up to `length` bytes; 0 only at the end of the gzip stream.
    UpdateResult<std::size_t> read_some(char* out, std::size_t length) {
        // Once the stream has ended, every later read answers 0.
        if (ended_ || length == 0) return 0;
        stream_.next_out = reinterpret_cast<Bytef*>(out);
        // avail_out is a uInt, so a longer request is cut to its maximum, and callers loop for the
        // rest.
        stream_.avail_out = static_cast<uInt>(std::min<std::size_t>(length, std::numeric_limits<uInt>::max()));
        const uInt wanted = stream_.avail_out;
        // Repeats until at least one byte comes out or the stream ends. A short result returns at
        // once.
        while (stream_.avail_out == wanted) {
            if (stream_.avail_in == 0) {
                // Refills only when zlib has used up all its input.
                ssize_t got = ::read(fd_.get(), input_.get(), kBlockBytes);
                if (got < 0 && errno == EINTR) continue;
                if (got < 0) return errno_failure("cannot read the update package", file_);
                // The file ending before Z_STREAM_END means the package is cut short.
                if (got == 0) return update_failure("the update package ends before its gzip stream does");
                stream_.next_in = reinterpret_cast<Bytef*>(input_.get());
                stream_.avail_in = static_cast<uInt>(got);
            }
            int code = inflate(&stream_, Z_NO_FLUSH);
            if (code == Z_STREAM_END) {
                ended_ = true;
                break;
            }
            // With input and room left, zlib either moves on or reports the stream damaged.
            if (code != Z_OK && !(code == Z_BUF_ERROR && stream_.avail_in == 0))
                return update_failure("the update package is not a valid gzip stream");
        }
        // Asking for 512 bytes when the stream ends after 300 more returns 300 and marks the
        // stream ended.
        std::size_t got = wanted - stream_.avail_out;
        unpacked_ += got;
        // The count spans every entry and the padding, not only file data.
        if (unpacked_ > kMaxUnpackedBytes) return update_failure("the update package unpacks to more than 4 GiB");
        return got;
    }

    fs::path file_;
    core::UniqueFd fd_{-1};
    z_stream stream_{};
    bool started_ = false;
    bool ended_ = false;
    std::uint64_t unpacked_ = 0;
    std::unique_ptr<char[]> input_ = std::make_unique<char[]>(kBlockBytes);
};

// Cuts at the first NUL, so a 100-byte name field holding bin/app followed by NULs gives bin/app.
// substr clamps a field that runs past the end.
std::string_view field(std::string_view block, std::size_t offset, std::size_t length) {
    auto text = block.substr(offset, length);
    return text.substr(0, text.find('\0'));
}

// A set high bit on the first byte marks base-256. Otherwise the field is octal: spaces and NULs
// before the digits are skipped, and the first one after them ends it. For example, "0000644"
// followed by a NUL gives 420. A blank field gives 0. Overflow or a non-octal character gives
// nullopt.
std::optional<std::uint64_t> octal_field(std::string_view block, std::size_t offset, std::size_t length) {
    auto raw = block.substr(offset, length);
    if (!raw.empty() && (static_cast<unsigned char>(raw[0]) & 0x80)) {
        // Base-256: big-endian binary after the marker bit.
        std::uint64_t value = static_cast<unsigned char>(raw[0]) & 0x7f;
        for (std::size_t i = 1; i < raw.size(); ++i) {
            // Checked before shifting, so value << 8 cannot overflow.
            if (value > (std::numeric_limits<std::uint64_t>::max() >> 8)) return std::nullopt;
            value = (value << 8) | static_cast<unsigned char>(raw[i]);
        }
        return value;
    }
    std::uint64_t value = 0;
    bool any = false;
    for (char c : raw) {
        if (c == '\0' || c == ' ') {
            if (any) break;
            continue;
        }
        if (c < '0' || c > '7') return std::nullopt;
        if (value > (std::numeric_limits<std::uint64_t>::max() >> 3)) return std::nullopt;
        value = value * 8 + static_cast<std::uint64_t>(c - '0');
        any = true;
    }
    return value;
}

bool checksum_holds(std::string_view block) {
    // The standard ustar sum: all 512 bytes as unsigned values, with the 8-byte checksum field
    // counted as spaces, compared with the octal value stored there.
    auto stored = octal_field(block, 148, 8);
    if (!stored) return false;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < 512; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(block[i]);
    return sum == *stored;
}

// "len key=value\n" records of a pax header.
std::map<std::string, std::string> pax_records(std::string_view data) {
    // The length counts the whole record, digits, space and newline included. For example, "20
    // path=bin/app.txt" plus a newline is 20 bytes. A repeated key keeps its last value.
    std::map<std::string, std::string> records;
    while (!data.empty()) {
        auto blank = data.find(' ');
        if (blank == std::string_view::npos) break;
        std::size_t length = 0;
        auto [end, error] = std::from_chars(data.data(), data.data() + blank, length);
        // The length must reach past the digits and the space and fit in what remains. A bad
        // record stops parsing but keeps the earlier records.
        if (error != std::errc() || length <= blank + 1 || length > data.size()) break;
        auto record = data.substr(blank + 1, length - blank - 1);
        if (!record.empty() && record.back() == '\n') record.remove_suffix(1);
        if (auto equals = record.find('='); equals != std::string_view::npos)
            records[std::string(record.substr(0, equals))] = std::string(record.substr(equals + 1));
        data.remove_prefix(length);
    }
    return records;
}

// A name inside the tree: relative, no "..", no empty result; "./" and repeated slashes are dropped.
UpdateResult<std::string> tree_name(std::string_view name) {
    // ./a//b/ becomes a/b, and a lone "." becomes the empty name, which walk_tar takes as the root
    // folder.
    if (name.empty()) return update_failure("the update package holds an entry without a name");
    if (name.front() == '/') return update_failure(fmt::format("the update package holds an absolute name: {}", name));
    if (name.find('\0') != std::string_view::npos) return update_failure("the update package holds a name with a NUL byte");
    std::string clean;
    for (auto part : core::split(name, '/')) {
        if (part.empty() || part == ".") continue;
        if (part == "..") return update_failure(fmt::format("the update package holds a name with \"..\": {}", name));
        if (!clean.empty()) clean += '/';
        clean += part;
    }
    return clean;
}


// Rejoins components in the form tree_name produces, so the results match the keys of the tree
// map.
std::string joined(const std::vector<std::string_view>& parts) {
    std::string out;
    for (auto part : parts) {
        if (!out.empty()) out += '/';
        out += part;
    }
    return out;
}

// Follows `link` as the system will in the unpacked tree: each name of its target in turn, every
// link met on the way replaced by its own target, read from the folder that holds it. A name the
// package does not hold is taken as a plain folder (the system would stop there). Fails as soon
// as a step climbs above the tree, and on a loop.
UpdateResult<void> check_link_stays_inside(const UpdateArchiveEntry& link,
                                           const std::map<std::string_view, const UpdateArchiveEntry*>& tree) {
    constexpr int kMostLinksFollowed = 40;  // the system's own limit
    auto leaves = [&] {
        return update_failure(
            fmt::format("the update package holds a link that leaves the install folder: {} -> {}", link.name, link.link));
    };
    // A relative target is resolved from the folder that holds the link, so the walk starts there.
    auto folder = core::split(link.name, '/');
    folder.pop_back();
    // Kept reversed so pop_back yields names in target order. For example, link a/b pointing to
    // ../c/d starts with folder [a] and pending [d, c, ..]. ".." gives [], then c gives [c], then
    // d gives [c, d]. If c were itself a link to x, c would be replaced by x and the walk would go
    // on at x/d.
    std::vector<std::string_view> pending;  // names still to walk, the next one last
    auto push_target = [&](std::string_view target) {
        auto parts = core::split(target, '/');
        pending.insert(pending.end(), parts.rbegin(), parts.rend());
    };
    // An empty or absolute target is refused outright.
    if (link.link.empty() || link.link.front() == '/') return leaves();
    push_target(link.link);
    int followed = 0;
    while (!pending.empty()) {
        auto part = pending.back();
        pending.pop_back();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // A ".." at the top of the tree climbs out.
            if (folder.empty()) return leaves();
            folder.pop_back();
            continue;
        }
        folder.push_back(part);
        auto found = tree.find(joined(folder));
        // Names the package does not hold, and names that are not links, are simply descended
        // into.
        if (found == tree.end() || found->second->kind != UpdateArchiveEntry::Kind::Symlink) continue;
        if (++followed > kMostLinksFollowed)
            return update_failure(fmt::format("the update package holds a loop of links: {}", link.name));
        const auto& target = found->second->link;
        if (target.empty() || target.front() == '/') return leaves();
        // The link's own name is dropped before its target is pushed, because the target is read
        // from the folder holding the link.
        folder.pop_back();
        push_target(target);
    }
    return {};
}

// Checks the tree as a whole: nothing is written below a link, no link leads out.
UpdateResult<void> check_tree(const std::vector<UpdateArchiveEntry>& entries) {
    // The keys are views into entries' names and stay valid only while entries is unchanged.
    std::map<std::string_view, const UpdateArchiveEntry*> tree;
    for (const auto& entry : entries) {
        auto [at, added] = tree.emplace(entry.name, &entry);
        bool both_folders = entry.kind == UpdateArchiveEntry::Kind::Directory &&
                            at->second->kind == UpdateArchiveEntry::Kind::Directory;
        // A folder listed again is allowed. Any other repeat, such as a file and a folder under
        // one name, is refused.
        if (!added && !both_folders)
            return update_failure(fmt::format("the update package holds one name twice: {}", entry.name));
    }
    for (const auto& entry : entries) {
        // A folder on the way must not be a link: a link could lead the entry out.
        for (auto slash = entry.name.find('/'); slash != std::string::npos; slash = entry.name.find('/', slash + 1)) {
            // Tests every proper prefix of the name: a/b/c checks a and a/b.
            auto above = tree.find(std::string_view(entry.name).substr(0, slash));
            if (above != tree.end() && above->second->kind == UpdateArchiveEntry::Kind::Symlink)
                return update_failure(fmt::format("the update package writes through a link: {}", entry.name));
        }
        // Checked against the full map, so links listed later in the archive count too.
        if (entry.kind == UpdateArchiveEntry::Kind::Symlink) TRY(check_link_stays_inside(entry, tree));
    }
    return {};
}


// The bytes of the file entry being visited, read in pieces.
class EntryBytes {
public:
    // Bounded by the entry's size, so reads never run into the padding or the next header.
    EntryBytes(GzipReader& reader, std::uint64_t size) : reader_(reader), left_(size) {}
    // Up to `length` bytes of the entry; 0 at its end.
    UpdateResult<std::size_t> read(char* out, std::size_t length) {
        // With nothing left, part is 0 and the read answers 0.
        auto part = static_cast<std::size_t>(std::min<std::uint64_t>(length, left_));
        TRY(reader_.read(out, part));
        left_ -= part;
        return part;
    }
    std::uint64_t left() const { return left_; }

private:
    GzipReader& reader_;
    std::uint64_t left_;
};

using EntryVisitor = std::function<UpdateResult<void>(const UpdateArchiveEntry&, EntryBytes&)>;

// The whole record is read into memory, and the cap bounds that allocation.
UpdateResult<std::string> header_data(GzipReader& reader, std::uint64_t size) {
    if (size > kMaxHeaderDataBytes) return update_failure("the update package holds an oversized tar header record");
    std::string data(static_cast<std::size_t>(size), '\0');
    TRY(reader.read(data.data(), data.size()));
    return data;
}

// Reads the tar archive to its end blocks, calling `visit` for every entry in order. Whatever of
// a file's bytes the visitor leaves unread is passed over.
UpdateResult<void> walk_tar(GzipReader& reader, const EntryVisitor& visit) {
    // These hold the extra name data for the next real entry only, and are reset once it is read.
    std::optional<std::string> long_name, long_link;
    std::map<std::string, std::string> pax;
    std::array<char, 512> raw;
    for (;;) {
        TRY(reader.read(raw.data(), raw.size()));
        std::string_view block(raw.data(), raw.size());
        // An all-zero block ends the archive. Whatever follows is left for finish to read.
        if (std::ranges::all_of(block, [](char c) { return c == '\0'; })) return {};
        if (!checksum_holds(block)) return update_failure("the update package holds a damaged tar header");
        auto size = octal_field(block, 124, 12);
        if (!size || *size > kMaxUnpackedBytes) return update_failure("the update package holds an entry longer than the archive");
        // For size 700: 700 % 512 = 188 and 512 − 188 = 324 bytes of padding. For size 1024, the
        // outer % turns 512 into 0.
        const std::uint64_t padding = (512 - *size % 512) % 512;
        // The type flag sits at offset 156 of the header.
        char type = block[156];

        // L is a GNU long name, K a GNU long link target and x a pax header. Each applies to the
        // next entry, and L and K data is cut at its first NUL.
        if (type == 'L' || type == 'K' || type == 'x') {
            auto data = TRY(header_data(reader, *size));
            TRY(reader.skip(padding));
            if (type == 'x') pax = pax_records(data);
            else (type == 'L' ? long_name : long_link) = data.substr(0, data.find('\0'));
            continue;
        }
        if (type == 'g') {
            // A global pax header is skipped whole; its records are never applied.
            TRY(reader.skip(*size + padding));
            continue;
        }

        std::string name;
        // The name is taken first from pax path, then from a GNU long name, then from the header
        // itself.
        if (pax.contains("path")) name = pax["path"];
        else if (long_name) name = *long_name;
        else {
            auto prefix = field(block, 345, 155);
            auto base = field(block, 0, 100);
            // The prefix field at 345 is joined only when the magic at offset 257 reads ustar.
            bool ustar = block.substr(257, 5) == "ustar";
            name = ustar && !prefix.empty() ? fmt::format("{}/{}", prefix, base) : std::string(base);
        }
        // Read for every entry with the same precedence, but kept only for links.
        std::string link = pax.contains("linkpath") ? pax["linkpath"] : long_link ? *long_link : std::string(field(block, 157, 100));
        long_name.reset();
        long_link.reset();
        pax.clear();

        UpdateArchiveEntry entry;
        entry.name = TRY(tree_name(name));
        entry.size = *size;
        // Masked to the permission bits, so setuid, setgid and sticky bits never pass. An
        // unreadable mode becomes 0644.
        entry.mode = static_cast<unsigned>(octal_field(block, 100, 8).value_or(0644) & 0777);
        switch (type) {
            case '0':
            case '\0':
            // Types 0, NUL and 7 are all written as regular files. Hard links, devices and every
            // other type are refused below.
            case '7': entry.kind = Kind::File; break;
            case '5': entry.kind = Kind::Directory; break;
            case '2':
                entry.kind = Kind::Symlink;
                entry.link = link;
                break;
            default:
                return update_failure(
                    fmt::format("the update package holds an entry of a kind that is not installed: {}", entry.name));
        }
        std::uint64_t data_size = *size;
        // Non-file entries offer no bytes to the visitor, and their recorded data is skipped
        // through data_size minus entry.size.
        if (entry.kind != Kind::File) entry.size = 0;
        if (entry.name.empty() && entry.kind != Kind::Directory)
            return update_failure("the update package holds an entry without a name");
        EntryBytes bytes(reader, entry.size);
        // An empty name passes only for a folder, meaning the root itself, and it is not visited.
        if (!entry.name.empty()) TRY(visit(entry, bytes));  // an empty name is "./" itself
        // Skips unread data, then the data of non-file entries, then the padding, so the next read
        // lands on a header. A fully read 700-byte file skips 0 + 0 + 324.
        TRY(reader.skip(bytes.left() + (data_size - entry.size) + padding));
    }
}

// Opens the package and walks its tar archive.
UpdateResult<void> walk_package(const fs::path& package, const EntryVisitor& visit, bool to_the_end) {
    // A fresh reader for each call, so each pass starts at the first byte of the file.
    GzipReader reader;
    TRY(reader.open(package));
    TRY(walk_tar(reader, visit));
    // The listing pass checks the trailer; the install pass stops after the tar end block.
    if (to_the_end) TRY(reader.finish());
    return {};
}


void flush_written_folder(const fs::path& folder) {
    // Syncing a folder records the names created in it. O_NOFOLLOW keeps a link from being
    // followed, and a failed open or fsync is ignored.
    core::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd.get());
}

// Writes one file entry, streamed from the package, with its mode, through to the disk.
UpdateResult<void> write_entry_file(const fs::path& target, const UpdateArchiveEntry& entry, EntryBytes& bytes) {
    // O_EXCL with O_NOFOLLOW fails if anything already has the name, a link included, so nothing
    // existing is overwritten or followed. The file starts at 0600 until fchmod sets its mode.
    core::UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return errno_failure("cannot create the file", target);
    auto block = std::make_unique<char[]>(kBlockBytes);
    for (;;) {
        auto got = TRY(bytes.read(block.get(), kBlockBytes));
        if (got == 0) break;
        // write may take fewer bytes, so the loop resumes from the offset reached.
        for (std::size_t written = 0; written < got;) {
            ssize_t put = ::write(fd.get(), block.get() + written, got - written);
            if (put < 0 && errno == EINTR) continue;
            if (put < 0) return errno_failure("cannot write the file", target);
            written += static_cast<std::size_t>(put);
        }
    }
    // fchmod sets the exact mode, unaffected by the umask.
    if (::fchmod(fd.get(), entry.mode) != 0) return errno_failure("cannot set the mode of", target);
    // Synced before closing so the data is on disk; an error from close is reported too.
    if (::fsync(fd.get()) != 0 || fd.close() != 0) return errno_failure("cannot write the file", target);
    return {};
}

}  // namespace

// The visitor ignores the bytes, and walk_tar skips them. The trailer is checked before the
// listing is trusted.
UpdateResult<UpdateArchive> read_update_archive(const fs::path& package) {
    UpdateArchive archive;
    TRY(walk_package(
        package,
        [&](const UpdateArchiveEntry& entry, EntryBytes&) -> UpdateResult<void> {
            archive.entries.push_back(entry);
            return {};
        },
        true));
    TRY(check_tree(archive.entries));
    return archive;
}

// archive must come from read_update_archive on the same package. Each entry met is compared in
// order with the listed one.
UpdateResult<void> unpack_update_archive(const fs::path& package, const UpdateArchive& archive, const fs::path& root) {
    std::size_t next = 0;
    TRY(walk_package(
        package,
        [&](const UpdateArchiveEntry& entry, EntryBytes& bytes) -> UpdateResult<void> {
            // Only what was listed and checked is written.
            if (next >= archive.entries.size() || archive.entries[next] != entry)
                return update_failure("the update package changed while it was being installed");
            ++next;
            std::error_code error;
            fs::path target = root / fs::path(entry.name);
            // A folder on the way must not be a link: a link from an earlier entry could lead out.
            for (fs::path parent = target.parent_path(); parent != root; parent = parent.parent_path()) {
                if (fs::is_symlink(fs::symlink_status(parent, error)))
                    return update_failure(fmt::format("the update package writes through a link: {}", entry.name));
            }
            // Creates any missing folders on the way.
            fs::create_directories(target.parent_path(), error);
            if (error) return io_failure("cannot create the folder", target.parent_path(), error);
            // An existing name is refused unless this entry is a folder, so a folder listed twice
            // or already present passes.
            if (fs::symlink_status(target, error).type() != fs::file_type::not_found && entry.kind != Kind::Directory)
                return update_failure(fmt::format("the update package holds one name twice: {}", entry.name));
            switch (entry.kind) {
                case Kind::Directory:
                    fs::create_directories(target, error);
                    if (error) return io_failure("cannot create the folder", target, error);
                    return {};
                case Kind::Symlink:
                    // The link holds the stored target text unresolved; check_tree has already
                    // checked where it leads.
                    fs::create_symlink(entry.link, target, error);
                    if (error) return io_failure("cannot create the link", target, error);
                    return {};
                // Streams the file's bytes from the current position in the package.
                case Kind::File: return write_entry_file(target, entry, bytes);
            }
            return {};
        },
        false));
    // Fewer entries on this pass also means the package changed.
    if (next != archive.entries.size()) return update_failure("the update package changed while it was being installed");
    // The names of the files reach the disk with their folders.
    std::error_code error;
    // Syncs every real folder in the tree, skipping links to folders. An iteration error ends the
    // walk quietly.
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error))
        if (it->is_directory() && !it->is_symlink()) flush_written_folder(it->path());
    // root itself is synced last.
    flush_written_folder(root);
    return {};
}

}  // namespace cairnote::services
