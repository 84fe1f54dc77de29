#pragma once
// The reader of update packages: a gzip-compressed tar archive of the release tree, checked whole
// before anything is written. Names that are absolute or hold "..", special files, and links that
// lead out of the tree are refused. A link is judged by following it through the package's own
// links, as the system will once they are all unpacked: "s -> ." with "t/u -> ../s/.." reads
// harmless one at a time, yet "t/u" then names the folder above the tree.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "services/update_manifest.hpp"

namespace cairnote::services {

struct UpdateArchiveEntry {
    enum class Kind { File, Directory, Symlink } kind = Kind::File;
    std::string name;  // relative, "/"-separated, without "." parts or repeated slashes
    std::string link;  // a link's target as written
    std::size_t offset = 0, size = 0;  // a file's bytes within the unpacked tar
    unsigned mode = 0644;
};

struct UpdateArchive {
    std::string tar;  // the unpacked tar stream
    std::vector<UpdateArchiveEntry> entries;

    std::string_view data(const UpdateArchiveEntry& entry) const {
        return std::string_view(tar).substr(entry.offset, entry.size);
    }
};

// Unpacks the gzip stream, reads every tar header (ustar, GNU long names, pax paths) and checks
// the tree: no entry below a link, no link that leads out of it, no loop of links.
UpdateResult<UpdateArchive> read_update_archive(std::string_view tar_gz);

// Writes the entries under `root`, which must exist. A name met twice, or a path that would pass
// through a link, is refused.
UpdateResult<void> unpack_update_archive(const UpdateArchive& archive, const std::filesystem::path& root);

}  // namespace cairnote::services
