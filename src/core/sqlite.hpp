#pragma once
// A small RAII layer over SQLite: one owner per connection and statement, values always bound
// (?N), and strict column readers that refuse a wrong storage class instead of converting.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <sqlite3.h>

#include "core/result.hpp"

namespace cairnote::core {

inline constexpr std::string_view kNoRowsText = "Query returned no rows";
// What a connection answers after it was closed (moved from): only a database swap that could
// not reopen the file leaves one behind, and every later statement then fails with this text.
inline constexpr std::string_view kClosedConnectionText = "数据库连接已关闭";

// One result row of a running statement. Indexes are 0-based, like SQLite's columns.
class Row {
public:
    explicit Row(sqlite3_stmt* statement) : statement_(statement) {}

    Result<std::int64_t> i64(int index) const;
    Result<std::int32_t> i32(int index) const;
    Result<std::uint64_t> u64(int index) const;
    Result<double> real(int index) const;
    // 0 is false, anything else true; the storage class must be INTEGER.
    Result<bool> flag(int index) const;
    Result<std::string> text(int index) const;
    Result<std::vector<std::uint8_t>> blob(int index) const;

    Result<std::optional<std::int64_t>> opt_i64(int index) const;
    Result<std::optional<std::int32_t>> opt_i32(int index) const;
    Result<std::optional<std::string>> opt_text(int index) const;

    bool is_null(int index) const { return sqlite3_column_type(statement_, index) == SQLITE_NULL; }
    int column_count() const { return sqlite3_column_count(statement_); }

private:
    AppError wrong_type(int index) const;
    Unit expect(int index, int storage_class) const;

    sqlite3_stmt* statement_;
};

class Statement {
public:
    Statement() = default;
    Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    Unit bind_null(int position);
    Unit bind(int position, std::int64_t value);
    Unit bind(int position, double value);
    Unit bind(int position, std::string_view value);
    Unit bind(int position, std::nullptr_t) { return bind_null(position); }
    Unit bind(int position, const char* value) { return bind(position, std::string_view(value)); }
    Unit bind(int position, const std::string& value) { return bind(position, std::string_view(value)); }
    Unit bind(int position, bool value) { return bind(position, std::int64_t{value ? 1 : 0}); }
    template <typename T>
        requires(std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, std::int64_t>)
    Unit bind(int position, T value) {
        return bind(position, static_cast<std::int64_t>(value));
    }
    template <typename T>
    Unit bind(int position, const std::optional<T>& value) {
        return value ? bind(position, *value) : bind_null(position);
    }

    // Binds the values to ?1, ?2, ... in order.
    template <typename... Args>
    Unit bind_all(const Args&... args) {
        int position = 0;
        Unit result;
        ((result = result ? bind(++position, args) : result), ...);
        return result;
    }

    // True while a row is available; false when the statement is done.
    Result<bool> step();
    Unit reset();
    Row row() const { return Row(statement_); }
    sqlite3_stmt* handle() const { return statement_; }

    // Runs the statement and collects each row through `read`; the first row that fails fails all.
    template <typename F>
    auto collect(F&& read) -> Result<std::vector<typename std::invoke_result_t<F, const Row&>::value_type>> {
        std::vector<typename std::invoke_result_t<F, const Row&>::value_type> rows;
        while (TRY(step())) rows.push_back(TRY(read(row())));
        return rows;
    }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* statement_ = nullptr;
};

class Db {
public:
    struct OpenOptions {
        bool create = true;
        bool read_only = false;
        int busy_timeout_ms = 5000;
    };

    static Result<Db> open(const std::filesystem::path& path, OpenOptions options);
    static Result<Db> open(const std::filesystem::path& path) { return open(path, OpenOptions{}); }

    Db(Db&& other) noexcept : db_(std::exchange(other.db_, nullptr)), serial_(std::exchange(other.serial_, 0)) {}
    Db& operator=(Db&& other) noexcept;
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    ~Db();

    sqlite3* handle() const { return db_; }
    // Which opening this connection is: every open takes a number never used before in the
    // process, and a closed connection has 0. What lives on a connection alone (functions,
    // temporary triggers) is known to be there by this number, never by the handle's address,
    // which a connection opened after another was closed often reuses.
    std::uint64_t serial() const { return serial_; }
    // The file of the main database; none for one held in memory or a temporary one.
    std::optional<std::filesystem::path> file_path() const;

    // Runs every statement of the text in order, with no transaction around them.
    Unit execute_batch(std::string_view sql);
    Result<Statement> prepare(std::string_view sql);

    // Runs one statement with bound values and answers the number of rows it changed.
    template <typename... Args>
    Result<std::int64_t> execute(std::string_view sql, const Args&... args) {
        auto statement = TRY(prepare(sql));
        TRY(statement.bind_all(args...));
        while (TRY(statement.step())) {
        }
        return changes();
    }

    // Reads the first row of a query through `read`; no row is "Query returned no rows".
    template <typename F, typename... Args>
    auto query_row(std::string_view sql, F&& read, const Args&... args)
        -> Result<typename std::invoke_result_t<F, const Row&>::value_type> {
        auto statement = TRY(prepare(sql));
        TRY(statement.bind_all(args...));
        if (!TRY(statement.step())) return fail(AppError::database(std::string(kNoRowsText)));
        return read(statement.row());
    }

    // Like query_row, but no row is no value.
    template <typename F, typename... Args>
    auto query_optional(std::string_view sql, F&& read, const Args&... args)
        -> Result<std::optional<typename std::invoke_result_t<F, const Row&>::value_type>> {
        auto statement = TRY(prepare(sql));
        TRY(statement.bind_all(args...));
        if (!TRY(statement.step())) return std::nullopt;
        return TRY(read(statement.row()));
    }

    template <typename F, typename... Args>
    auto query_all(std::string_view sql, F&& read, const Args&... args)
        -> Result<std::vector<typename std::invoke_result_t<F, const Row&>::value_type>> {
        auto statement = TRY(prepare(sql));
        TRY(statement.bind_all(args...));
        return statement.collect(std::forward<F>(read));
    }

    std::int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
    std::int64_t changes() const { return sqlite3_changes64(db_); }
    bool in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }
    AppError last_error() const;

private:
    explicit Db(sqlite3* db);
    sqlite3* db_ = nullptr;
    std::uint64_t serial_ = 0;
};

// BEGIN on creation; ROLLBACK when it goes out of scope without commit().
class Transaction {
public:
    static Result<Transaction> begin(Db& db, std::string_view begin_sql = "BEGIN DEFERRED");
    Transaction(Transaction&& other) noexcept
        : db_(std::exchange(other.db_, nullptr)) {}
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();

    Unit commit();

private:
    explicit Transaction(Db& db) : db_(&db) {}
    Db* db_;
};

// Reads the first column as an integer, for COUNT(*) and other single-value queries.
inline Result<std::int64_t> read_i64(const Row& row) { return row.i64(0); }

}  // namespace cairnote::core
