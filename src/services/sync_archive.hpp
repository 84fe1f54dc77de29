#pragma once
// The ZIP side of sync packages, on libzip: a writer that builds a whole archive in memory with
// the same options for every entry, and a reader over an archive held in memory.

#include <cstdint>
#include <ctime>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

struct zip;
struct zip_file;
struct zip_source;

namespace cairnote::services {

// The ZIP format's MS-DOS date and time of a moment, read in UTC; 1980-01-01 00:00 for moments
// the format cannot hold.
struct DosTime {
    std::uint16_t time = 0;
    std::uint16_t date = 0;
};
DosTime dos_time_of(std::time_t utc);

// Every entry: Deflate at level 6, a regular file with mode 0644, modified at the given moment.
// Entries are compressed on a few threads of their own while the caller reads the next files;
// libzip then writes the already-compressed data as it is.
class PackageWriter {
public:
    static Result<PackageWriter> create(std::time_t modified);
    PackageWriter(PackageWriter&&) noexcept;
    PackageWriter& operator=(PackageWriter&&) = delete;
    ~PackageWriter();

    // Adds an entry; the writer keeps its compressed form until the archive is finished. Entries
    // over 4 GiB − 1 are refused (Io): the archive is written without the large-file option.
    Unit add(std::string_view name, std::string bytes);
    // Waits for the compression, writes the central directory and hands back the archive's bytes.
    Result<std::string> finish() &&;

    struct Destination;
    struct Entry;
    struct Compressor;

private:
    PackageWriter(std::unique_ptr<Destination> destination, zip* archive, DosTime modified);

    std::unique_ptr<Destination> destination_;  // where the archive is written, straight into one string
    zip* archive_ = nullptr;
    DosTime modified_;
    std::vector<std::unique_ptr<Entry>> entries_;  // stable addresses: the compressor and libzip read them
    std::unique_ptr<Compressor> compressor_;
};

// One entry being read; the library checks the CRC when the end is reached.
class EntryReader {
public:
    explicit EntryReader(zip_file* file) : file_(file) {}
    EntryReader(EntryReader&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}
    EntryReader(const EntryReader&) = delete;
    EntryReader& operator=(const EntryReader&) = delete;
    ~EntryReader();

    // Up to `size` bytes; 0 at the end. The error is the reader's description.
    std::expected<std::size_t, std::string> read(char* buffer, std::size_t size);
    std::expected<std::string, std::string> read_all();

private:
    zip_file* file_;
};

class PackageReader {
public:
    // The bytes must outlive the reader. The error is the reader's description.
    static std::expected<PackageReader, std::string> open(std::string_view bytes);
    PackageReader(PackageReader&& other) noexcept : archive_(std::exchange(other.archive_, nullptr)) {}
    PackageReader(const PackageReader&) = delete;
    PackageReader& operator=(const PackageReader&) = delete;
    ~PackageReader();

    std::uint64_t entry_count() const;
    // The entry's name as text (names not marked UTF-8 are read as code page 437).
    std::string name(std::uint64_t index) const;
    std::optional<std::uint64_t> find(const std::string& name) const;
    // The entry's size once unpacked, as the archive states it; none when it states none. The
    // reader does not hold an entry to it: whoever reads one counts what comes out.
    std::optional<std::uint64_t> size(std::uint64_t index) const;
    std::expected<EntryReader, std::string> open_entry(std::uint64_t index) const;

private:
    explicit PackageReader(zip* archive) : archive_(archive) {}
    zip* archive_;
};

}  // namespace cairnote::services
