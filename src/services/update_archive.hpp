#pragma once
// The reader of update packages: a gzip-compressed tar archive of the release tree, read from the
// file it was downloaded to, a block at a time (a package may be gigabytes; neither it nor its
// unpacked tar is ever held in memory whole). The package is read twice: once to list and check
// every entry before anything is written, then again to write the entries it listed. Names that
// are absolute or hold "..", special files, and links that lead out of the tree are refused. A
// link is judged by following it through the package's own links, as the system will once they
// are all unpacked: "s -> ." with "t/u -> ../s/.." reads harmless one at a time, yet "t/u" then
// names the folder above the tree.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "services/update_manifest.hpp"

namespace cairnote::services {

struct UpdateArchiveEntry {
    enum class Kind { File, Directory, Symlink } kind = Kind::File;
    std::string name;  // relative, "/"-separated, without "." parts or repeated slashes
    std::string link;  // a link's target as written
    std::uint64_t size = 0;  // a file's length
    unsigned mode = 0644;

    bool operator==(const UpdateArchiveEntry&) const = default;
};

// The checked listing of a package, in the package's order.
struct UpdateArchive {
    std::vector<UpdateArchiveEntry> entries;
};

// Reads every tar header of the package (ustar, GNU long names, pax paths), passing over the
// files' bytes, to the end of its gzip stream, and checks the tree: no entry below a link, no
// link that leads out of it, no loop of links.
UpdateResult<UpdateArchive> read_update_archive(const std::filesystem::path& package);

// Writes the entries of `archive`, read once more from `package`, under `root`, which must exist.
// The package must still hold exactly the listed entries. A name met twice, or a path that would
// pass through a link, is refused. Files are written as they are read, not flushed to the disk.
UpdateResult<void> unpack_update_archive(const std::filesystem::path& package, const UpdateArchive& archive,
                                         const std::filesystem::path& root);

}  // namespace cairnote::services
