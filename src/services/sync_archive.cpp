#include "services/sync_archive.hpp"

#include <limits>

#include <zip.h>

#include <fmt/format.h>

namespace cairnote::services {

namespace {

// S_IFREG | 0644 in the upper half of the external attributes, as Unix archivers record it.
constexpr zip_uint32_t kRegularFileAttributes = 0100644u << 16;
constexpr std::uint64_t kLargestEntry = std::numeric_limits<std::uint32_t>::max();

std::string error_text(zip_error_t* error) { return zip_error_strerror(error); }

AppError archive_error(zip_t* archive) { return AppError::zip(zip_strerror(archive)); }

}  // namespace

DosTime dos_time_of(std::time_t utc) {
    std::tm parts{};
    if (!gmtime_r(&utc, &parts) || parts.tm_year < 80 || parts.tm_year > 207) return DosTime{0, (1 << 5) | 1};
    return DosTime{
        .time = static_cast<std::uint16_t>((parts.tm_hour << 11) | (parts.tm_min << 5) | (parts.tm_sec / 2)),
        .date = static_cast<std::uint16_t>(((parts.tm_year - 80) << 9) | ((parts.tm_mon + 1) << 5) | parts.tm_mday),
    };
}

PackageWriter::PackageWriter(zip_source* buffer, zip* archive, DosTime modified)
    : buffer_(buffer), archive_(archive), modified_(modified) {}

PackageWriter::PackageWriter(PackageWriter&& other) noexcept
    : buffer_(std::exchange(other.buffer_, nullptr)),
      archive_(std::exchange(other.archive_, nullptr)),
      modified_(other.modified_),
      contents_(std::move(other.contents_)) {}

PackageWriter::~PackageWriter() {
    if (archive_) zip_discard(archive_);
    if (buffer_) zip_source_free(buffer_);
}

Result<PackageWriter> PackageWriter::create(std::time_t modified) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!buffer) {
        auto text = error_text(&error);
        zip_error_fini(&error);
        return fail(AppError::zip(text));
    }
    // One reference for the archive, one for us: the written bytes are read back from it.
    zip_source_keep(buffer);
    zip_t* archive = zip_open_from_source(buffer, ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) {
        auto text = error_text(&error);
        zip_error_fini(&error);
        zip_source_free(buffer);
        zip_source_free(buffer);
        return fail(AppError::zip(text));
    }
    zip_error_fini(&error);
    return PackageWriter(buffer, archive, dos_time_of(modified));
}

Unit PackageWriter::add(std::string_view name, std::string bytes) {
    if (bytes.size() > kLargestEntry)
        return fail(AppError::io(fmt::format("{} is larger than 4 GiB, which a package without the large-file option cannot hold", name)));
    const std::string& kept = contents_.emplace_back(std::move(bytes));
    zip_source_t* source = zip_source_buffer(archive_, kept.data(), kept.size(), 0);
    if (!source) return fail(archive_error(archive_));
    zip_int64_t index = zip_file_add(archive_, std::string(name).c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        return fail(archive_error(archive_));
    }
    auto entry = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive_, entry, ZIP_CM_DEFLATE, 6) != 0 ||
        zip_file_set_dostime(archive_, entry, modified_.time, modified_.date, 0) != 0 ||
        zip_file_set_external_attributes(archive_, entry, 0, ZIP_OPSYS_UNIX, kRegularFileAttributes) != 0)
        return fail(archive_error(archive_));
    return {};
}

Result<std::string> PackageWriter::finish() && {
    if (zip_close(archive_) != 0) return fail(archive_error(archive_));
    archive_ = nullptr;
    contents_.clear();

    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_stat(buffer_, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE))
        return fail(AppError::zip(error_text(zip_source_error(buffer_))));
    if (zip_source_open(buffer_) != 0) return fail(AppError::zip(error_text(zip_source_error(buffer_))));
    std::string bytes(stat.size, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        zip_int64_t count = zip_source_read(buffer_, bytes.data() + filled, bytes.size() - filled);
        if (count <= 0) break;
        filled += static_cast<std::size_t>(count);
    }
    zip_source_close(buffer_);
    if (filled != bytes.size()) return fail(AppError::zip(error_text(zip_source_error(buffer_))));
    return bytes;
}

EntryReader::~EntryReader() {
    if (file_) zip_fclose(file_);
}

std::expected<std::size_t, std::string> EntryReader::read(char* buffer, std::size_t size) {
    zip_int64_t count = zip_fread(file_, buffer, size);
    if (count < 0) return std::unexpected(std::string(zip_file_strerror(file_)));
    return static_cast<std::size_t>(count);
}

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
    return name ? std::string(name) : std::string();
}

std::optional<std::uint64_t> PackageReader::find(const std::string& name) const {
    zip_int64_t index = zip_name_locate(archive_, name.c_str(), 0);
    if (index < 0) return std::nullopt;
    return static_cast<std::uint64_t>(index);
}

std::expected<EntryReader, std::string> PackageReader::open_entry(std::uint64_t index) const {
    zip_file_t* file = zip_fopen_index(archive_, index, 0);
    if (!file) return std::unexpected(std::string(zip_strerror(archive_)));
    return EntryReader(file);
}

}  // namespace cairnote::services
