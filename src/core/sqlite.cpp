/*
 * Wraps SQLite connections and prepared statements in move-only owners that finalize or close
 * their handle when destroyed, and reads result columns through Row, which checks each column's
 * storage class before converting. A Db opens a connection and prepares Statements, which keep a
 * copy of its raw handle to read error messages. A Statement binds values, steps through rows and
 * exposes the current row to a Row reader. Failures become AppError values carrying the
 * connection's message. Transaction runs BEGIN through a Db and rolls back on destruction unless
 * commit succeeded.
 */
#include "core/sqlite.hpp"

#include <atomic>
#include <limits>

#include <fmt/format.h>

#include "core/unicode.hpp"

namespace cairnote::core {

namespace {

// Any code other than the four value classes reads "Null", which covers SQLITE_NULL.
const char* storage_class_name(int type) {
    switch (type) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
    }
}

// With no connection there is no message to ask SQLite for, so a fixed text is used; it matches
// the case where sqlite3_open_v2 could not allocate a handle.
AppError error_of(sqlite3* db) {
    return AppError::database(db ? sqlite3_errmsg(db) : "out of memory");
}

}  // namespace

// --- Row --------------------------------------------------------------------------------------

AppError Row::wrong_type(int index) const {
    // sqlite3_column_name can return null, and an empty name is printed then.
    const char* name = sqlite3_column_name(statement_, index);
    return AppError::database(fmt::format("Invalid column type {} at index: {}, name: {}",
                                          storage_class_name(sqlite3_column_type(statement_, index)),
                                          index, name ? name : ""));
}

// The index is checked first so sqlite3_column_type is only asked about an existing column; e.g.
// index 2 of a two-column row fails with "Invalid column index: 2". No conversion is attempted, so
// a REAL asked for as an integer fails instead of being truncated.
Unit Row::expect(int index, int storage_class) const {
    if (index < 0 || index >= column_count())
        return fail(AppError::database(fmt::format("Invalid column index: {}", index)));
    // NULL fails here too, since SQLITE_NULL matches no requested class; the opt_ readers test
    // is_null first for that reason.
    if (sqlite3_column_type(statement_, index) != storage_class) return fail(wrong_type(index));
    return {};
}

Result<std::int64_t> Row::i64(int index) const {
    TRY(expect(index, SQLITE_INTEGER));
    return sqlite3_column_int64(statement_, index);
}

// Reads 64 bits and narrows only after the range check, so 3000000000 fails as out of range
// instead of wrapping.
Result<std::int32_t> Row::i32(int index) const {
    auto value = TRY(i64(index));
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return fail(AppError::database(fmt::format("Integer {} out of range at index {}", value, index)));
    return static_cast<std::int32_t>(value);
}

// Negative values are refused rather than reinterpreted; -1 would otherwise become 2^64-1.
Result<std::uint64_t> Row::u64(int index) const {
    auto value = TRY(i64(index));
    if (value < 0) return fail(AppError::database(fmt::format("Integer {} out of range at index {}", value, index)));
    return static_cast<std::uint64_t>(value);
}

Result<double> Row::real(int index) const {
    TRY(expect(index, SQLITE_FLOAT));
    return sqlite3_column_double(statement_, index);
}

// Only INTEGER passes: a REAL 1.0 or the text '1' fails in expect.
Result<bool> Row::flag(int index) const { return TRY(i64(index)) != 0; }

Result<std::string> Row::text(int index) const {
    TRY(expect(index, SQLITE_TEXT));
    // The size is read after the text pointer, so it counts the UTF-8 form just fetched; passing
    // the length keeps embedded NUL bytes.
    auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, index));
    std::string value(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(statement_, index)));
    // Stored text that is not valid UTF-8 is refused, naming the byte offset where the first bad
    // sequence starts.
    if (auto bad = first_invalid_utf8(value))
        return fail(AppError::database(fmt::format(
            "Conversion error from type Text at index: {}, invalid utf-8 sequence from index {}", index, *bad)));
    return value;
}

Result<std::vector<std::uint8_t>> Row::blob(int index) const {
    TRY(expect(index, SQLITE_BLOB));
    // For a zero-length blob SQLite gives a null pointer, and the range from null to null+0 builds
    // an empty vector.
    auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, index));
    return std::vector<std::uint8_t>(bytes, bytes + sqlite3_column_bytes(statement_, index));
}

Result<std::optional<std::int64_t>> Row::opt_i64(int index) const {
    if (is_null(index)) return std::nullopt;
    return TRY(i64(index));
}

Result<std::optional<std::int32_t>> Row::opt_i32(int index) const {
    if (is_null(index)) return std::nullopt;
    return TRY(i32(index));
}

Result<std::optional<std::string>> Row::opt_text(int index) const {
    if (is_null(index)) return std::nullopt;
    return TRY(text(index));
}

// --- Statement --------------------------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), statement_(std::exchange(other.statement_, nullptr)) {}

// The held statement is finalized before the other's is taken so it is not leaked; the self check
// stops a self-move from finalizing the handle it would keep.
Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (statement_) sqlite3_finalize(statement_);
        db_ = std::exchange(other.db_, nullptr);
        statement_ = std::exchange(other.statement_, nullptr);
    }
    return *this;
}

// A default-built or moved-from Statement has a null handle and finalizes nothing.
Statement::~Statement() {
    if (statement_) sqlite3_finalize(statement_);
}

Unit Statement::bind_null(int position) {
    if (sqlite3_bind_null(statement_, position) != SQLITE_OK) return fail(error_of(db_));
    return {};
}

Unit Statement::bind(int position, std::int64_t value) {
    if (sqlite3_bind_int64(statement_, position, value) != SQLITE_OK) return fail(error_of(db_));
    return {};
}

Unit Statement::bind(int position, double value) {
    if (sqlite3_bind_double(statement_, position, value) != SQLITE_OK) return fail(error_of(db_));
    return {};
}

// SQLITE_TRANSIENT makes SQLite copy the bytes at bind time, so the viewed storage may end before
// step(); the explicit size means no terminator is needed.
Unit Statement::bind(int position, std::string_view value) {
    if (sqlite3_bind_text64(statement_, position, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
        SQLITE_OK)
        return fail(error_of(db_));
    return {};
}

// Any code other than ROW or DONE is an error; its message is read before the reset, so the reset
// cannot replace the text that is reported.
Result<bool> Statement::step() {
    switch (sqlite3_step(statement_)) {
    case SQLITE_ROW: return true;
    case SQLITE_DONE: return false;
    default: {
        auto error = error_of(db_);
        sqlite3_reset(statement_);
        return fail(std::move(error));
    }
    }
}

// Besides rewinding, every parameter is set back to NULL until bound again; the reset's result is
// ignored because it only repeats the last step's error.
Unit Statement::reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
    return {};
}

// --- Db ---------------------------------------------------------------------------------------

Db::Db(sqlite3* db) : db_(db) {
    // A process-wide atomic counter gives serials from 1 upward, leaving 0 for closed connections;
    // a failed open also takes a number, since the Db is built before rc is checked.
    static std::atomic<std::uint64_t> opened{0};
    serial_ = ++opened;
}

Result<Db> Db::open(const std::filesystem::path& path, OpenOptions options) {
    // Read-only never adds CREATE: {create=true, read_only=true} opens with READONLY|URI|NOMUTEX.
    // NOMUTEX leaves the connection unserialized by SQLite, so one thread at a time may use it.
    int flags = options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (options.create && !options.read_only) flags |= SQLITE_OPEN_CREATE;
    flags |= SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    sqlite3* handle = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
    // Wrapping the handle before rc is checked means a failed open that still produced a handle is
    // closed by the Db destructor after its message is read.
    Db db(handle);
    if (rc != SQLITE_OK) return fail(error_of(handle));
    sqlite3_extended_result_codes(handle, 1);
    // A locked database is retried for up to busy_timeout_ms (5000 by default) before the call
    // fails as busy.
    sqlite3_busy_timeout(handle, options.busy_timeout_ms);
    return db;
}

// sqlite3_close_v2 defers the real close while statements prepared on the connection are still
// unfinalized; the moved-from side is left with serial 0.
Db& Db::operator=(Db&& other) noexcept {
    if (this != &other) {
        if (db_) sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
        serial_ = std::exchange(other.serial_, 0);
    }
    return *this;
}

Db::~Db() {
    if (db_) sqlite3_close_v2(db_);
}

AppError Db::last_error() const { return error_of(db_); }

std::optional<std::filesystem::path> Db::file_path() const {
    // SQLite reports an empty name for in-memory and temporary databases, so null and empty both
    // give no path.
    const char* name = db_ ? sqlite3_db_filename(db_, "main") : nullptr;
    if (!name || !*name) return std::nullopt;
    return std::filesystem::path(name);
}

Unit Db::execute_batch(std::string_view sql) {
    if (!db_) return fail(AppError::database(std::string(kClosedConnectionText)));
    // sqlite3_exec needs NUL-terminated text, which a string_view need not have.
    std::string text(sql);
    char* message = nullptr;
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        // SQLite allocated the message, so sqlite3_free releases it once it is copied.
        std::string detail = message ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        return fail(AppError::database(std::move(detail)));
    }
    return {};
}

Result<Statement> Db::prepare(std::string_view sql) {
    if (!db_) return fail(AppError::database(std::string(kClosedConnectionText)));
    sqlite3_stmt* statement = nullptr;
    // Only the first statement is compiled; with a null tail pointer any text after it is ignored.
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK)
        return fail(error_of(db_));
    // Text with only white space or comments compiles to no statement while still reporting
    // SQLITE_OK.
    if (!statement) return fail(AppError::database("empty statement"));
    return Statement(db_, statement);
}

// --- Transaction ------------------------------------------------------------------------------

Result<Transaction> Transaction::begin(Db& db, std::string_view begin_sql) {
    // If begin_sql fails no Transaction exists, so nothing will later roll back.
    TRY(db.execute_batch(begin_sql));
    return Transaction(db);
}

Transaction::~Transaction() {
    // Skipped after commit or move (db_ null) and when SQLite has already ended the transaction
    // itself; a failed ROLLBACK is dropped because a destructor cannot report it.
    if (db_ && db_->in_transaction()) (void)db_->execute_batch("ROLLBACK");
}

Unit Transaction::commit() {
    TRY(db_->execute_batch("COMMIT"));
    // Cleared only after COMMIT succeeds, so a failed commit still rolls back in the destructor.
    db_ = nullptr;
    return {};
}

}  // namespace cairnote::core
