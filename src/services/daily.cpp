/*
 * Validates "YYYY-MM-DD" day texts, then reads, creates and lists daily notes in the notes table.
 * Every database step runs only after validation and while the AppState lock handle is held. Dates
 * are stored and compared exactly as given, so the month listing matches them by text prefix.
 */
#include "services/daily.hpp"

#include <charconv>

#include <fmt/format.h>

#include "core/unicode.hpp"
#include "services/notes.hpp"

namespace cairnote::services {

namespace {

AppError bad_format() { return AppError::invalid_input("日期格式必须为 YYYY-MM-DD"); }

// A signed 32-bit decimal: one optional "+" or "-", then digits only, nothing else.
std::optional<std::int32_t> parse_i32(std::string_view text) {
    // from_chars does not accept a leading "+", so one is stripped first. For example, "+03" reads
    // 3, while "+-3" is refused here.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') return std::nullopt;
    }
    // This catches an empty part, and a second "+" as in "++3". A lone "-" goes on to from_chars
    // and fails there.
    if (text.empty() || text.front() == '+') return std::nullopt;
    std::int32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing text, so "12a" gives none. A value outside 32 bits gives
    // result_out_of_range.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

constexpr std::string_view kDailyNoteQuery =
    "SELECT id, title, content, folder_id, is_daily, daily_date, is_pinned, word_count, created_at, updated_at, "
    "source_file_path, source_file_type FROM notes WHERE is_daily = 1 AND daily_date = ?1 AND is_deleted = 0";

// Only a failed prepare is an error; anything that goes wrong afterwards reads as no note.
Result<std::optional<model::Note>> find_daily(core::Db& db, std::string_view date) {
    auto statement = TRY(db.prepare(kDailyNoteQuery));
    // Only the first matching row is read, so if several live notes share a date, the first one
    // returned is the answer.
    if (!statement.bind_all(date)) return std::nullopt;
    auto has_row = statement.step();
    if (!has_row || !*has_row) return std::nullopt;
    auto note = model::note_from_row(statement.row());
    if (!note) return std::nullopt;
    return std::move(*note);
}

}  // namespace

Unit validate_daily_date(std::string_view date) {
    if (date.size() != 10) return fail(bad_format());
    const auto chars = core::to_u32(date);
    // The size is counted in bytes while the dash positions are counted in characters. A 10-byte
    // text with multibyte characters can decode to fewer than 8 characters, and the size guard
    // keeps the indexing in range.
    if (chars.size() <= 7 || chars[4] != U'-' || chars[7] != U'-') return fail(bad_format());

    // The text is split on every dash. For example, "2024-01--1" has dashes at 4 and 7 but gives
    // four parts, so it fails.
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    while (true) {
        auto dash = date.find('-', from);
        parts.push_back(date.substr(from, dash == std::string_view::npos ? std::string_view::npos : dash - from));
        if (dash == std::string_view::npos) break;
        from = dash + 1;
    }
    if (parts.size() != 3) return fail(bad_format());

    // The year only has to parse, so "0000" passes.
    if (!parse_i32(parts[0])) return fail(AppError::invalid_input("年份无效"));
    auto month = parse_i32(parts[1]);
    if (!month) return fail(AppError::invalid_input("月份无效"));
    auto day = parse_i32(parts[2]);
    if (!day) return fail(AppError::invalid_input("日期无效"));
    // "2024-02-31" passes, because the day is never checked against the month.
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31) return fail(AppError::invalid_input("日期不合法"));
    return {};
}

Result<std::optional<model::Note>> get_daily(AppState& state, std::string_view date) {
    TRY(validate_daily_date(date));
    auto db = TRY(state.lock_db());
    return find_daily(*db, date);
}

Result<model::Note> get_or_create_daily(AppState& state, std::string_view date) {
    TRY(validate_daily_date(date));
    // One hold from the look-up to the read-back, so two calls for a day cannot both create.
    auto db = TRY(state.lock_db());
    if (auto found = TRY(find_daily(*db, date))) return std::move(*found);
    // The new note's title is the date followed by a fixed suffix, and its body is empty.
    TRY(db->execute("INSERT INTO notes (title, content, is_daily, daily_date) VALUES (?1, '', 1, ?2)",
                    fmt::format("{} 的日记", date), date));
    // The note is read back by rowid while the same lock is held, so the answer carries the stored
    // row, including columns filled by defaults.
    return load_note_by_id(*db, db->last_insert_rowid());
}

Result<std::vector<std::string>> list_daily_dates(AppState& state, std::int32_t year, std::int32_t month) {
    // Both ranges are checked before the lock is taken.
    if (month < 1 || month > 12) return fail(AppError::invalid_input("月份必须在 1-12 之间"));
    if (year < 1970 || year > 9999) return fail(AppError::invalid_input("年份无效"));
    auto db = TRY(state.lock_db());
    // Year 2024 and month 3 give "2024-03-%", which LIKE matches as a prefix of daily_date.
    return db->query_all("SELECT daily_date FROM notes WHERE is_daily = 1 AND is_deleted = 0 AND daily_date LIKE ?1 "
                         "ORDER BY daily_date DESC",
                         model::text_from_row, fmt::format("{}-{:02}-%", year, month));
}

}  // namespace cairnote::services
