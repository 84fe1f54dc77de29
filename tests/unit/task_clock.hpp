#pragma once
// Makes "now" and "today" deterministic for the task suites: the local time zone is pinned to
// UTC+8 without daylight saving, and SQLite's clock (what 'now' means in its date functions) is
// answered by a wrapper of the default VFS that reads a time the test sets. Everything else about
// the database is the real thing.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <stdexcept>
#include <string>

#include <sqlite3.h>

namespace cairnote::testing {

class TaskClock {
public:
    // Installs the clock (once per process) before any database is opened.
    static void install() {
        static const bool installed = [] {
            setenv("TZ", "CST-8", 1);
            tzset();
            static sqlite3_vfs vfs = *sqlite3_vfs_find(nullptr);
            vfs.zName = "cairnote-task-clock";
            vfs.xCurrentTime = [](sqlite3_vfs*, double* julian_day) {
                *julian_day = static_cast<double>(now_ms_.load()) / 86400000.0;
                return SQLITE_OK;
            };
            vfs.xCurrentTimeInt64 = [](sqlite3_vfs*, sqlite3_int64* julian_ms) {
                *julian_ms = now_ms_.load();
                return SQLITE_OK;
            };
            if (sqlite3_vfs_register(&vfs, 1) != SQLITE_OK) throw std::runtime_error("cannot register the clock");
            return true;
        }();
        (void)installed;
    }

    // Sets "now" to a local time written "YYYY-MM-DD HH:MM:SS".
    static void set_local(const std::string& local) {
        std::tm fields{};
        if (std::sscanf(local.c_str(), "%d-%d-%d %d:%d:%d", &fields.tm_year, &fields.tm_mon, &fields.tm_mday,
                        &fields.tm_hour, &fields.tm_min, &fields.tm_sec) != 6)
            throw std::invalid_argument("not a local time: " + local);
        fields.tm_year -= 1900;
        fields.tm_mon -= 1;
        fields.tm_isdst = -1;
        std::time_t unix_seconds = std::mktime(&fields);
        // SQLite counts milliseconds from the Julian day epoch; the Unix epoch is this far from it.
        constexpr sqlite3_int64 kUnixEpochJulianMs = 210866760000000LL;
        now_ms_.store(kUnixEpochJulianMs + static_cast<sqlite3_int64>(unix_seconds) * 1000);
    }

private:
    static inline std::atomic<sqlite3_int64> now_ms_{0};
};

}  // namespace cairnote::testing
