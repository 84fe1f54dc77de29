/*
 * Checks the process-wide logger: line shape, UTC time stamps, level filtering and the size cap on
 * the log file. LogCapture collects formatted lines from core::logger during the first test. The
 * second test points logging at a file and resets it to no file at the end, so later tests write
 * nowhere stale.
 */
#include <gtest/gtest.h>

#include <regex>

#include "core/logging.hpp"
#include "support/lib/test_support.hpp"

namespace cairnote {
namespace {

// Renders the current UTC time to the minute in the same bracketed form that starts a log line.
// The 32-byte buffer fits the 19 characters produced.
std::string utc_stamp() {
    std::time_t now = std::time(nullptr);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "[%Y-%m-%d][%H:%M", std::gmtime(&now));
    return stamp;
}

TEST(LoggingTest, LinesHaveTheUtcDateTimeTargetAndLevelGroups) {
    // A local zone far from UTC shows whether the stamp is taken in UTC.
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    testing::LogCapture capture;
    // Stamps are taken before and after logging, so a line still matches one of them if the minute
    // rolls over in between.
    auto before = utc_stamp();
    core::logger("cairnote_lib").info("[launch] 启动参数带入 md: {}", "a.md");
    core::logger("cairnote_lib::tray").warn("w");
    core::logger("cairnote_lib::services::sync").error("e");
    // Debug is below the written level, so only three lines are expected.
    core::logger("cairnote_lib").debug("not written");
    auto after = utc_stamp();
    auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 3u);
    // Group 1 is the target, group 2 the level and group 3 the message. The target part allows
    // lowercase letters, underscores and colons.
    std::regex shape(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[([a-z_:]+)\]\[(INFO|WARN|ERROR)\] (.*))");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, shape)) << lines[0];
    EXPECT_EQ(match[1], "cairnote_lib");
    EXPECT_EQ(match[3], "[launch] 启动参数带入 md: a.md");
    EXPECT_TRUE(lines[0].starts_with(before) || lines[0].starts_with(after)) << lines[0] << " vs " << before;
    EXPECT_TRUE(lines[1].ends_with("[cairnote_lib::tray][WARN] w")) << lines[1];
    EXPECT_TRUE(lines[2].ends_with("[cairnote_lib::services::sync][ERROR] e")) << lines[2];
}

TEST(LoggingTest, FileIsCutAtTheLimitWithoutCopies) {
    testing::TempDir dir;
    auto path = dir / "logs" / "Cairnote.log";
    core::init_logging({.to_stdout = false, .file = path});
    std::string filler(300, 'x');
    // 400 lines of over 300 bytes each go into one file, which must still end at or under
    // kLogFileLimitBytes.
    for (int i = 0; i < 400; ++i) core::logger("cairnote_lib").info("{} {}", i, filler);
    auto size = std::filesystem::file_size(path);
    EXPECT_LE(size, core::kLogFileLimitBytes);
    EXPECT_GT(size, 0u);
    // The newest line survives, the oldest is gone.
    auto content = testing::read_file(path);
    EXPECT_NE(content.find("] 399 x"), std::string::npos);
    EXPECT_EQ(content.find("] 0 x"), std::string::npos);
    // Exactly one entry in logs shows that the cut happens inside the one file and leaves no
    // rotated copies.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()),
                            std::filesystem::directory_iterator()),
              1);
    // Resets logging to no file so later tests don't write into this test's temporary folder.
    core::init_logging({.to_stdout = false, .file = std::nullopt});
}

}  // namespace
}  // namespace cairnote
