#include "services/update_archive.hpp"

#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <map>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/result.hpp"
#include "core/text.hpp"

namespace cairnote::services {

namespace {

namespace fs = std::filesystem;
using Kind = UpdateArchiveEntry::Kind;

constexpr std::uint64_t kMaxUnpackedBytes = 4ull << 30;

UpdateResult<std::string> gunzip(std::string_view compressed) {
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return update_failure("cannot start the gzip decoder");
    std::string out;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    char buffer[1 << 16];
    int code = Z_OK;
    while (code != Z_STREAM_END) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        code = inflate(&stream, Z_NO_FLUSH);
        if (code != Z_OK && code != Z_STREAM_END) {
            inflateEnd(&stream);
            return update_failure("the update package is not a valid gzip stream");
        }
        out.append(buffer, sizeof buffer - stream.avail_out);
        if (out.size() > kMaxUnpackedBytes) {
            inflateEnd(&stream);
            return update_failure("the update package unpacks to more than 4 GiB");
        }
        if (code == Z_OK && stream.avail_in == 0 && stream.avail_out != 0) {
            inflateEnd(&stream);
            return update_failure("the update package ends before its gzip stream does");
        }
    }
    inflateEnd(&stream);
    return out;
}

std::string_view field(std::string_view block, std::size_t offset, std::size_t length) {
    auto text = block.substr(offset, length);
    return text.substr(0, text.find('\0'));
}

std::optional<std::uint64_t> octal_field(std::string_view block, std::size_t offset, std::size_t length) {
    auto raw = block.substr(offset, length);
    if (!raw.empty() && (static_cast<unsigned char>(raw[0]) & 0x80)) {
        // Base-256: big-endian binary after the marker bit.
        std::uint64_t value = static_cast<unsigned char>(raw[0]) & 0x7f;
        for (std::size_t i = 1; i < raw.size(); ++i) {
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
    auto stored = octal_field(block, 148, 8);
    if (!stored) return false;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < 512; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(block[i]);
    return sum == *stored;
}

// "len key=value\n" records of a pax header.
std::map<std::string, std::string> pax_records(std::string_view data) {
    std::map<std::string, std::string> records;
    while (!data.empty()) {
        auto blank = data.find(' ');
        if (blank == std::string_view::npos) break;
        std::size_t length = 0;
        auto [end, error] = std::from_chars(data.data(), data.data() + blank, length);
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


UpdateResult<std::vector<UpdateArchiveEntry>> read_tar(std::string_view tar) {
    std::vector<UpdateArchiveEntry> entries;
    std::optional<std::string> long_name, long_link;
    std::map<std::string, std::string> pax;
    std::size_t at = 0;
    for (;;) {
        if (at + 512 > tar.size()) return update_failure("the update package ends inside a tar header");
        auto block = tar.substr(at, 512);
        if (std::ranges::all_of(block, [](char c) { return c == '\0'; })) break;
        if (!checksum_holds(block)) return update_failure("the update package holds a damaged tar header");
        auto size = octal_field(block, 124, 12);
        if (!size || *size > tar.size() - at - 512)
            return update_failure("the update package holds an entry longer than the archive");
        std::size_t data_offset = at + 512;
        std::string_view data = tar.substr(data_offset, *size);
        at += 512 + (*size + 511) / 512 * 512;
        char type = block[156];

        if (type == 'L') { long_name = std::string(data.substr(0, data.find('\0'))); continue; }
        if (type == 'K') { long_link = std::string(data.substr(0, data.find('\0'))); continue; }
        if (type == 'x') { pax = pax_records(data); continue; }
        if (type == 'g') continue;

        std::string name;
        if (pax.contains("path")) name = pax["path"];
        else if (long_name) name = *long_name;
        else {
            auto prefix = field(block, 345, 155);
            auto base = field(block, 0, 100);
            bool ustar = block.substr(257, 5) == "ustar";
            name = ustar && !prefix.empty() ? fmt::format("{}/{}", prefix, base) : std::string(base);
        }
        std::string link = pax.contains("linkpath") ? pax["linkpath"] : long_link ? *long_link : std::string(field(block, 157, 100));
        long_name.reset();
        long_link.reset();
        pax.clear();

        UpdateArchiveEntry entry;
        entry.name = TRY(tree_name(name));
        entry.offset = data_offset;
        entry.size = static_cast<std::size_t>(*size);
        entry.mode = static_cast<unsigned>(octal_field(block, 100, 8).value_or(0644) & 0777);
        switch (type) {
            case '0':
            case '\0':
            case '7': entry.kind = Kind::File; break;
            case '5': entry.kind = Kind::Directory; entry.size = 0; break;
            case '2':
                entry.kind = Kind::Symlink;
                entry.link = link;
                entry.size = 0;
                break;
            default:
                return update_failure(
                    fmt::format("the update package holds an entry of a kind that is not installed: {}", entry.name));
        }
        if (entry.name.empty()) {
            if (entry.kind == Kind::Directory) continue;  // "./" itself
            return update_failure("the update package holds an entry without a name");
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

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
    auto folder = core::split(link.name, '/');
    folder.pop_back();
    std::vector<std::string_view> pending;  // names still to walk, the next one last
    auto push_target = [&](std::string_view target) {
        auto parts = core::split(target, '/');
        pending.insert(pending.end(), parts.rbegin(), parts.rend());
    };
    if (link.link.empty() || link.link.front() == '/') return leaves();
    push_target(link.link);
    int followed = 0;
    while (!pending.empty()) {
        auto part = pending.back();
        pending.pop_back();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (folder.empty()) return leaves();
            folder.pop_back();
            continue;
        }
        folder.push_back(part);
        auto found = tree.find(joined(folder));
        if (found == tree.end() || found->second->kind != UpdateArchiveEntry::Kind::Symlink) continue;
        if (++followed > kMostLinksFollowed)
            return update_failure(fmt::format("the update package holds a loop of links: {}", link.name));
        const auto& target = found->second->link;
        if (target.empty() || target.front() == '/') return leaves();
        folder.pop_back();
        push_target(target);
    }
    return {};
}

// Checks the tree as a whole: nothing is written below a link, no link leads out.
UpdateResult<void> check_tree(const std::vector<UpdateArchiveEntry>& entries) {
    std::map<std::string_view, const UpdateArchiveEntry*> tree;
    for (const auto& entry : entries) {
        auto [at, added] = tree.emplace(entry.name, &entry);
        bool both_folders = entry.kind == UpdateArchiveEntry::Kind::Directory &&
                            at->second->kind == UpdateArchiveEntry::Kind::Directory;
        if (!added && !both_folders)
            return update_failure(fmt::format("the update package holds one name twice: {}", entry.name));
    }
    for (const auto& entry : entries) {
        // A folder on the way must not be a link: a link could lead the entry out.
        for (auto slash = entry.name.find('/'); slash != std::string::npos; slash = entry.name.find('/', slash + 1)) {
            auto above = tree.find(std::string_view(entry.name).substr(0, slash));
            if (above != tree.end() && above->second->kind == UpdateArchiveEntry::Kind::Symlink)
                return update_failure(fmt::format("the update package writes through a link: {}", entry.name));
        }
        if (entry.kind == UpdateArchiveEntry::Kind::Symlink) TRY(check_link_stays_inside(entry, tree));
    }
    return {};
}

UpdateResult<void> io_failure(std::string_view what, const fs::path& path, const std::error_code& error) {
    return update_failure(fmt::format("{} {}: {}", what, core::path_text(path), core::error_text(error)));
}

}  // namespace

UpdateResult<UpdateArchive> read_update_archive(std::string_view tar_gz) {
    UpdateArchive archive;
    archive.tar = TRY(gunzip(tar_gz));
    archive.entries = TRY(read_tar(archive.tar));
    TRY(check_tree(archive.entries));
    return archive;
}

UpdateResult<void> unpack_update_archive(const UpdateArchive& archive, const fs::path& root) {
    std::error_code error;
    for (const auto& entry : archive.entries) {
        fs::path target = root / fs::path(entry.name);
        // A folder on the way must not be a link: a link from an earlier entry could lead out.
        for (fs::path parent = target.parent_path(); parent != root; parent = parent.parent_path()) {
            if (fs::is_symlink(fs::symlink_status(parent, error)))
                return update_failure(fmt::format("the update package writes through a link: {}", entry.name));
        }
        fs::create_directories(target.parent_path(), error);
        if (error) return io_failure("cannot create the folder", target.parent_path(), error);
        if (fs::symlink_status(target, error).type() != fs::file_type::not_found && entry.kind != Kind::Directory)
            return update_failure(fmt::format("the update package holds one name twice: {}", entry.name));
        switch (entry.kind) {
            case Kind::Directory:
                fs::create_directories(target, error);
                if (error) return io_failure("cannot create the folder", target, error);
                break;
            case Kind::Symlink:
                fs::create_symlink(entry.link, target, error);
                if (error) return io_failure("cannot create the link", target, error);
                break;
            case Kind::File:
                if (auto written = core::write_file_bytes(target, archive.data(entry)); !written)
                    return update_failure(written.error().message());
                if (::chmod(target.c_str(), entry.mode) != 0)
                    return io_failure("cannot set the mode of", target, std::error_code(errno, std::generic_category()));
                break;
        }
    }
    return {};
}

}  // namespace cairnote::services
