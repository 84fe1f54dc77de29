/*
 * Builds sync packages as ZIP archives entirely in memory, and reads such archives back.
 * PackageWriter::add hands each entry's bytes to a Compressor, whose threads compute the CRC and a
 * raw Deflate stream. finish waits for those threads, then gives libzip each Entry as a source
 * that states it is already deflated, so libzip copies the stream into a Destination that writes
 * straight into one string. Entries must outlive the compressor threads and libzip's reads, and
 * the archive must be discarded before its destination. PackageReader opens an archive over bytes
 * the caller keeps alive and opens single entries as EntryReaders.
 */
#include "services/sync_archive.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

#include <zip.h>
#include <zlib.h>

#include <fmt/format.h>

namespace cairnote::services {

namespace {

// S_IFREG | 0644 in the upper half of the external attributes, as Unix archivers record it.
constexpr zip_uint32_t kRegularFileAttributes = 0100644u << 16;
// 2^32 − 1 = 4294967295, the largest size a 32-bit ZIP size field holds without the large-file
// extension.
constexpr std::uint64_t kLargestEntry = std::numeric_limits<std::uint32_t>::max();

// The message is copied out here because every caller calls zip_error_fini on the error
// afterwards.
std::string error_text(zip_error_t* error) { return zip_error_strerror(error); }

AppError archive_error(zip_t* archive) { return AppError::zip(zip_strerror(archive)); }

}  // namespace

DosTime dos_time_of(std::time_t utc) {
    std::tm parts{};
    // tm_year counts from 1900, so 80..207 is 1980..2107, the range of the 7-bit DOS year field.
    // The fallback date (1 << 5) | 1 is year 0, month 1, day 1, which is 1980-01-01 at time 0.
    // Example: 2024-03-15 14:30:45 gives time 28672 + 960 + 22 = 29654, with seconds halved to fit
    // 5 bits, and date 22528 + 96 + 15 = 22639.
    if (!gmtime_r(&utc, &parts) || parts.tm_year < 80 || parts.tm_year > 207) return DosTime{0, (1 << 5) | 1};
    return DosTime{
        .time = static_cast<std::uint16_t>((parts.tm_hour << 11) | (parts.tm_min << 5) | (parts.tm_sec / 2)),
        .date = static_cast<std::uint16_t>(((parts.tm_year - 80) << 9) | ((parts.tm_mon + 1) << 5) | parts.tm_mday),
    };
}

// The archive's output, written by libzip through the source protocol. Writing straight into one
// string (reserved for the whole package) spares the buffer source's fragments and the copy out of
// them: a package of a gigabyte of photographs is mostly copying otherwise.
struct PackageWriter::Destination {
    // The finished archive. pending holds what libzip writes between BEGIN_WRITE and COMMIT_WRITE,
    // and only a commit replaces committed.
    std::string committed;
    std::string pending;
    std::uint64_t read_position = 0;
    std::uint64_t write_position = 0;
    // Summed by add over entry sizes and names; used only to reserve pending once, so the archive
    // is not grown by repeated copying.
    std::uint64_t expected_bytes = 0;
    zip_error_t error;

    Destination() { zip_error_init(&error); }
    ~Destination() { zip_error_fini(&error); }

    // Records the code so that a later ZIP_SOURCE_ERROR reports it to libzip.
    zip_int64_t fail_with(int code) {
        zip_error_set(&error, code, 0);
        return -1;
    }

    zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
        switch (command) {
        case ZIP_SOURCE_SUPPORTS:
            // Advertises a seekable, writable source; the variadic list ends at the -1 marker.
            return zip_source_make_command_bitmap(
                ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE,
                ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE,
                ZIP_SOURCE_REMOVE, ZIP_SOURCE_SUPPORTS, static_cast<zip_source_cmd_t>(-1));
        case ZIP_SOURCE_STAT: {
            // Reports the committed archive as plain stored data of its full size.
            if (length < sizeof(zip_stat_t)) return fail_with(ZIP_ER_INVAL);
            auto* stat = static_cast<zip_stat_t*>(data);
            zip_stat_init(stat);
            stat->size = committed.size();
            stat->comp_size = committed.size();
            stat->comp_method = ZIP_CM_STORE;
            stat->encryption_method = ZIP_EM_NONE;
            stat->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_OPEN: read_position = 0; return 0;
        case ZIP_SOURCE_READ: {
            // Clamps the read to what is left after read_position, so reading at the end returns
            // 0.
            std::uint64_t count = std::min<std::uint64_t>(length, committed.size() - read_position);
            std::memcpy(data, committed.data() + read_position, count);
            read_position += count;
            return static_cast<zip_int64_t>(count);
        }
        case ZIP_SOURCE_CLOSE: return 0;
        case ZIP_SOURCE_SEEK: {
            // Resolves the seek arguments libzip passes in data; a negative result means the error
            // has already been set.
            zip_int64_t offset = zip_source_seek_compute_offset(read_position, committed.size(), data, length, &error);
            if (offset < 0) return -1;
            read_position = static_cast<std::uint64_t>(offset);
            return 0;
        }
        case ZIP_SOURCE_TELL: return static_cast<zip_int64_t>(read_position);
        case ZIP_SOURCE_BEGIN_WRITE:
            pending.clear();
            // Stored-like data grows by a few bytes per block under Deflate; headers are small.
            pending.reserve(expected_bytes + expected_bytes / 64 + 65536);
            write_position = 0;
            return 0;
        case ZIP_SOURCE_WRITE: {
            auto* bytes = static_cast<const char*>(data);
            // Writes first overwrite bytes already present from write_position, as happens after a
            // SEEK_WRITE back into earlier output, and then append the rest. Example: with 100
            // pending bytes, position 90 and 30 bytes written, 10 are overwritten and 20 appended,
            // leaving 110.
            std::uint64_t overlap = std::min<std::uint64_t>(length, pending.size() - write_position);
            std::memcpy(pending.data() + write_position, bytes, overlap);
            pending.append(bytes + overlap, length - overlap);
            write_position += length;
            return static_cast<zip_int64_t>(length);
        }
        case ZIP_SOURCE_SEEK_WRITE: {
            zip_int64_t offset = zip_source_seek_compute_offset(write_position, pending.size(), data, length, &error);
            if (offset < 0) return -1;
            write_position = static_cast<std::uint64_t>(offset);
            return 0;
        }
        case ZIP_SOURCE_TELL_WRITE: return static_cast<zip_int64_t>(write_position);
        // Assigning an empty string releases pending's buffer, which clear would keep.
        case ZIP_SOURCE_COMMIT_WRITE: committed = std::move(pending); pending = std::string(); return 0;
        case ZIP_SOURCE_ROLLBACK_WRITE: pending = std::string(); return 0;
        case ZIP_SOURCE_REMOVE: committed = std::string(); return 0;
        // Copies the recorded error into libzip's buffer.
        case ZIP_SOURCE_ERROR: return zip_error_to_data(&error, data, length);
        // Nothing is freed because the writer's unique_ptr owns the Destination.
        case ZIP_SOURCE_FREE: return 0;  // owned by the writer
        default: return fail_with(ZIP_ER_OPNOTSUPP);
        }
    }

    static zip_int64_t callback(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command) {
        return static_cast<Destination*>(self)->handle(data, length, command);
    }
};

// One entry: its bytes until they are compressed, then its raw Deflate stream, CRC and size, which
// libzip copies into the archive as they are (the source says it is already deflated).
struct PackageWriter::Entry {
    std::string name;
    std::string bytes;
    std::string deflated;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    std::string error;  // set when compression failed
    std::uint64_t read_position = 0;

    // Level 6 with zlib's default window and memory, as Info-ZIP and libzip use.
    void compress() {
        // Size and CRC are taken from the uncompressed bytes before they are freed. crc32_z(0,
        // nullptr, 0) supplies the CRC's starting value.
        size = bytes.size();
        crc = static_cast<std::uint32_t>(
            crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
        z_stream stream{};
        // Negative window bits make a raw Deflate stream with no zlib header or trailer, the form
        // a ZIP entry stores.
        if (deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
            error = "deflate could not start";
            return;
        }
        // Sized for the worst case without being cleared first: deflate writes every byte it keeps.
        deflated.resize_and_overwrite(deflateBound(&stream, bytes.size()), [](char*, std::size_t n) { return n; });
        stream.next_in = reinterpret_cast<Bytef*>(bytes.data());
        stream.next_out = reinterpret_cast<Bytef*>(deflated.data());
        // zlib counts in 32-bit units: feed a large entry in slices.
        std::size_t in_left = bytes.size();
        std::size_t out_left = deflated.size();
        int status = Z_OK;
        // Input and output are fed in slices of at most 1 GiB because avail_in and avail_out are
        // uInt. Z_FINISH is passed only when the current slice holds all remaining input. Example:
        // 2.5 GiB of input is fed as 1, 1 and then 0.5 GiB with Z_FINISH.
        while (status == Z_OK) {
            constexpr std::size_t kSlice = 1u << 30;
            std::size_t in_now = std::min(in_left, kSlice);
            std::size_t out_now = std::min(out_left, kSlice);
            stream.avail_in = static_cast<uInt>(in_now);
            stream.avail_out = static_cast<uInt>(out_now);
            status = deflate(&stream, in_left == in_now ? Z_FINISH : Z_NO_FLUSH);
            in_left -= in_now - stream.avail_in;
            out_left -= out_now - stream.avail_out;
            // Z_BUF_ERROR only means this slice allowed no progress; while output room remains
            // overall the loop goes on with fresh slices, and otherwise it ends without
            // Z_STREAM_END.
            if (status == Z_BUF_ERROR && out_left > 0) status = Z_OK;
        }
        deflateEnd(&stream);
        // Anything but Z_STREAM_END is a failure: the partial output is dropped and the error text
        // is left for finish to report.
        if (status != Z_STREAM_END) {
            error = "deflate failed";
            deflated = std::string();
            return;
        }
        // Trims the unused tail of the worst-case buffer, which is out_left bytes.
        deflated.resize(deflated.size() - out_left);
        // The input is no longer needed once the compressed copy exists, so its memory is
        // released.
        bytes = std::string();
    }

    zip_int64_t handle(void* data, zip_uint64_t length, zip_source_cmd_t command) {
        switch (command) {
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, static_cast<zip_source_cmd_t>(-1));
        // Stating Deflate together with the CRC and both sizes is what lets libzip copy deflated
        // as it is, without compressing it again.
        case ZIP_SOURCE_STAT: {
            if (length < sizeof(zip_stat_t)) return -1;
            auto* stat = static_cast<zip_stat_t*>(data);
            zip_stat_init(stat);
            stat->size = size;
            stat->comp_size = deflated.size();
            stat->comp_method = ZIP_CM_DEFLATE;
            stat->crc = crc;
            stat->encryption_method = ZIP_EM_NONE;
            stat->valid |= ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC |
                           ZIP_STAT_ENCRYPTION_METHOD;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_OPEN: read_position = 0; return 0;
        case ZIP_SOURCE_READ: {
            std::uint64_t count = std::min<std::uint64_t>(length, deflated.size() - read_position);
            std::memcpy(data, deflated.data() + read_position, count);
            read_position += count;
            return static_cast<zip_int64_t>(count);
        }
        case ZIP_SOURCE_CLOSE: return 0;
        // Entries report an empty error, with a fresh error value built for each query.
        case ZIP_SOURCE_ERROR: {
            zip_error_t none;
            zip_error_init(&none);
            zip_int64_t written = zip_error_to_data(&none, data, length);
            zip_error_fini(&none);
            return written;
        }
        case ZIP_SOURCE_FREE: return 0;  // owned by the writer
        default: return -1;
        }
    }

    static zip_int64_t callback(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command) {
        return static_cast<Entry*>(self)->handle(data, length, command);
    }
};

// A few threads that compress entries in the order they were added.
struct PackageWriter::Compressor {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Entry*> queue;
    bool closing = false;
    std::vector<std::jthread> threads;

    Compressor() {
        // hardware_concurrency may return 0; clamping makes at least one thread and at most eight.
        unsigned count = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
        for (unsigned i = 0; i < count; ++i) threads.emplace_back([this] { run(); });
    }
    ~Compressor() { close(); }

    void push(Entry* entry) {
        {
            std::lock_guard lock(mutex);
            queue.push_back(entry);
        }
        wake.notify_one();
    }

    // Waits until every queued entry is compressed.
    void close() {
        {
            std::lock_guard lock(mutex);
            closing = true;
        }
        wake.notify_all();
        // Clearing the jthreads joins them. Each thread returns only once the queue is empty, so
        // every queued entry has been compressed when this returns.
        threads.clear();
    }

    void run() {
        while (true) {
            Entry* entry = nullptr;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return closing || !queue.empty(); });
                // Reached only when closing is set or work is queued, so an empty queue here means
                // closing with nothing left to do.
                if (queue.empty()) return;
                entry = queue.front();
                queue.pop_front();
            }
            // Compression runs outside the lock so that several entries are compressed at once.
            entry->compress();
        }
    }
};

PackageWriter::PackageWriter(std::unique_ptr<Destination> destination, zip* archive, DosTime modified)
    : destination_(std::move(destination)),
      archive_(archive),
      modified_(modified),
      compressor_(std::make_unique<Compressor>()) {}

// Nulling other.archive_ stops the moved-from writer's destructor from discarding the archive. Its
// compressor_ is left null, which reset handles.
PackageWriter::PackageWriter(PackageWriter&& other) noexcept
    : destination_(std::move(other.destination_)),
      archive_(std::exchange(other.archive_, nullptr)),
      modified_(other.modified_),
      entries_(std::move(other.entries_)),
      compressor_(std::move(other.compressor_)) {}

// Resetting the compressor first joins its threads.
PackageWriter::~PackageWriter() {
    // The threads stop before the entries they work on go; the archive goes before the
    // destination it still talks to while being discarded.
    compressor_.reset();
    if (archive_) zip_discard(archive_);
}

Result<PackageWriter> PackageWriter::create(std::time_t modified) {
    auto destination = std::make_unique<Destination>();
    zip_error_t error;
    zip_error_init(&error);
    // The callback keeps the Destination's raw address. The unique_ptr keeps that address fixed
    // when the writer is moved.
    zip_source_t* source = zip_source_function_create(&Destination::callback, destination.get(), &error);
    if (!source) {
        auto text = error_text(&error);
        zip_error_fini(&error);
        return fail(AppError::zip(text));
    }
    zip_t* archive = zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) {
        auto text = error_text(&error);
        zip_error_fini(&error);
        // When opening fails the archive has not taken the source, so it is freed here.
        zip_source_free(source);
        return fail(AppError::zip(text));
    }
    zip_error_fini(&error);
    // The time is converted once; every entry is stamped with the same value.
    return PackageWriter(std::move(destination), archive, dos_time_of(modified));
}

Unit PackageWriter::add(std::string_view name, std::string bytes) {
    // Oversized bytes are refused before anything is queued or counted.
    if (bytes.size() > kLargestEntry)
        return fail(AppError::io(
            fmt::format("{} is larger than 4 GiB, which a package without the large-file option cannot hold", name)));
    destination_->expected_bytes += bytes.size() + name.size();
    // Each Entry sits in its own allocation, so the pointer given to the compressor and later to
    // libzip stays valid when entries_ grows.
    auto& entry = *entries_.emplace_back(std::make_unique<Entry>(Entry{.name = std::string(name), .bytes = std::move(bytes)}));
    compressor_->push(&entry);
    return {};
}

// Can only be called on an rvalue, so the writer is consumed. The first compression error stops
// the build before anything is written.
Result<std::string> PackageWriter::finish() && {
    compressor_->close();
    for (auto& entry : entries_) {
        if (!entry->error.empty()) return fail(AppError::zip(fmt::format("{}: {}", entry->name, entry->error)));
        // Entries are handed to libzip in the order they were added, which is the order they take
        // in the archive.
        zip_source_t* source = zip_source_function(archive_, &Entry::callback, entry.get());
        if (!source) return fail(archive_error(archive_));
        zip_int64_t index = zip_file_add(archive_, entry->name.c_str(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            // libzip did not take a source whose add failed, so it is freed here.
            zip_source_free(source);
            return fail(archive_error(archive_));
        }
        auto added = static_cast<zip_uint64_t>(index);
        // The entry's method is set to Deflate 6 to match what its source states. The DOS time and
        // Unix 0644 attributes are set on every entry alike.
        if (zip_set_file_compression(archive_, added, ZIP_CM_DEFLATE, 6) != 0 ||
            zip_file_set_dostime(archive_, added, modified_.time, modified_.date, 0) != 0 ||
            zip_file_set_external_attributes(archive_, added, 0, ZIP_OPSYS_UNIX, kRegularFileAttributes) != 0)
            return fail(archive_error(archive_));
    }
    // zip_close writes every entry and the central directory through the Destination and commits
    // them into committed.
    if (zip_close(archive_) != 0) return fail(archive_error(archive_));
    // Nulled because zip_close has already freed the archive, so the destructor must not discard
    // it.
    archive_ = nullptr;
    entries_.clear();
    // The archive's bytes are moved out rather than copied.
    return std::move(destination_->committed);
}

EntryReader::~EntryReader() {
    if (file_) zip_fclose(file_);
}

std::expected<std::size_t, std::string> EntryReader::read(char* buffer, std::size_t size) {
    zip_int64_t count = zip_fread(file_, buffer, size);
    // A negative count is turned into the file's error text.
    if (count < 0) return std::unexpected(std::string(zip_file_strerror(file_)));
    return static_cast<std::size_t>(count);
}

// Reads 8 KiB at a time until a read returns 0. Any error discards the partial bytes and returns
// that read's error text.
std::expected<std::string, std::string> EntryReader::read_all() {
    std::string bytes;
    char buffer[8192];
    while (true) {
        auto count = read(buffer, sizeof buffer);
        if (!count) return std::unexpected(count.error());
        if (*count == 0) return bytes;
        bytes.append(buffer, *count);
    }
}

PackageReader::~PackageReader() {
    if (archive_) zip_discard(archive_);
}

std::expected<PackageReader, std::string> PackageReader::open(std::string_view bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // A freep of 0 makes the buffer source neither copy nor free the bytes, which is why they must
    // outlive the reader.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) {
        auto text = error_text(&error);
        zip_error_fini(&error);
        return std::unexpected(text);
    }
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        auto text = error_text(&error);
        zip_error_fini(&error);
        zip_source_free(source);
        return std::unexpected(text);
    }
    zip_error_fini(&error);
    return PackageReader(archive);
}

std::uint64_t PackageReader::entry_count() const {
    return static_cast<std::uint64_t>(zip_get_num_entries(archive_, 0));
}

std::string PackageReader::name(std::uint64_t index) const {
    const char* name = zip_get_name(archive_, index, 0);
    // Gives an empty name when libzip has none for the index.
    return name ? std::string(name) : std::string();
}

std::optional<std::uint64_t> PackageReader::find(const std::string& name) const {
    // With flags 0 the name must match the stored entry name exactly, case included.
    zip_int64_t index = zip_name_locate(archive_, name.c_str(), 0);
    if (index < 0) return std::nullopt;
    return static_cast<std::uint64_t>(index);
}

std::optional<std::uint64_t> PackageReader::size(std::uint64_t index) const {
    zip_stat_t stat;
    zip_stat_init(&stat);
    // Gives none when the stat fails or the archive gives no valid size for the entry.
    if (zip_stat_index(archive_, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) return std::nullopt;
    return static_cast<std::uint64_t>(stat.size);
}

std::expected<EntryReader, std::string> PackageReader::open_entry(std::uint64_t index) const {
    zip_file_t* file = zip_fopen_index(archive_, index, 0);
    // The error text is the archive's last error.
    if (!file) return std::unexpected(std::string(zip_strerror(archive_)));
    return EntryReader(file);
}

}  // namespace cairnote::services
