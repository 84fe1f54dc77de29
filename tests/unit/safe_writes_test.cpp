// Whole-file writes: the file at the target is the old one or the whole new one, never a cut
// copy, whether the write fails half-way (a full disk, here a file size limit) or succeeds.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/files.hpp"
#include "core/logging.hpp"
#include "core/paths.hpp"
#include "services/app_setup.hpp"
#include "services/notes.hpp"
#include "support/lib/command_harness.hpp"
#include "support/lib/test_support.hpp"

namespace cairnote {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr std::uint64_t kLimit = 4096;

// Sorted, so the checks against expected name lists do not depend on the order the directory is
// read in; a missing folder makes the iterator throw.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Keeps the permission bits plus setuid, setgid and sticky, and drops the file-type bits. It
// returns 0 when stat fails, and stat follows symbolic links.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// Members are built in declaration order, so the harness uses the already created dir and the note
// can use harness.state. The note's 8192-byte content is too large to export under the limit.
class SafeWritesTest : public ::testing::Test {
protected:
    TempDir dir;
    TempDir files;
    testing::CommandHarness harness{dir.path()};
    std::int64_t note_id =
        testing::expect_ok(services::create_note(*harness.state, {.title = "n", .content = std::string(2 * kLimit, 'x'), .folder_id = {}})).id;
};

// Each command replaces (or creates) a file with more bytes than the disk has room for; what was
// there before must still be there, whole, and no temporary file may stay behind.
TEST_F(SafeWritesTest, AFailedWriteLeavesTheOldFileWhole) {
    // Twice kLimit, so writing this payload whole can never fit under FileSizeLimit(kLimit).
    const std::string big(2 * kLimit, 'x');
    const std::string old_content = "the earlier version";
    write_file(files / "big.docx", big);
    // The attachment path expected for the fixture's note, named from its id.
    const fs::path attached = dir / "sources" / fmt::format("{}.docx", note_id);
    const fs::path exported = files / "out" / "mine.md";

    struct Case {
        std::string name;
        fs::path target;
        std::function<commands::Reply()> run;
    } cases[] = {
        {"attach over an earlier attachment", attached,
         [&] {
             return harness.call("attach_source_file", {{"noteId", note_id},
                                                        {"sourcePath", (files / "big.docx").string()},
                                                        {"fileType", "docx"}});
         }},
        {"export over the user's file", exported,
         [&] { return harness.call("export_single_note", {{"id", note_id}, {"filePath", exported.string()}}); }},
    };
    for (const auto& c : cases) {
        // The 19-byte old version is written before the limit is set, so it always lands whole.
        write_file(c.target, old_content);
        commands::Reply reply;
        {
            // The limit covers only the command. Seeding and the checks run after the block has
            // closed.
            testing::FileSizeLimit limit(kLimit);
            reply = c.run();
        }
        // An empty Reply means the command reported the failure rather than a partial success.
        EXPECT_FALSE(reply.has_value()) << c.name;
        EXPECT_EQ(read_file(c.target), old_content) << c.name;
        // The target must be the only name in its folder, so no temporary file is left next to it.
        EXPECT_EQ(names_in(c.target.parent_path()), std::vector<std::string>{c.target.filename().string()}) << c.name;
    }
}

// Uses note id 5 directly, not the fixture's note. Both image commands run under the same limit.
TEST_F(SafeWritesTest, AFailedImageSaveLeavesNoPartialFile) {
    const std::string big(2 * kLimit, 'i');
    commands::Reply from_data, from_path;
    write_file(files / "photo.jpg", big);
    {
        testing::FileSizeLimit limit(kLimit);
        from_data = harness.call("save_note_image",
                                 {{"noteId", 5}, {"fileName", "a.png"}, {"base64Data", core::base64_encode(big)}});
        from_path = harness.call("save_note_image_from_path", {{"noteId", 5}, {"sourcePath", (files / "photo.jpg").string()}});
    }
    EXPECT_FALSE(from_data.has_value());
    EXPECT_FALSE(from_path.has_value());
    // The image folder for note 5 must hold nothing, neither a cut image nor a temporary file.
    EXPECT_EQ(names_in(dir / "qv_assets" / "images" / "5"), std::vector<std::string>{});
}

// The fixture note has no folder_id and is titled "n", so the test expects the whole-library
// export to target n.md in this folder.
TEST_F(SafeWritesTest, ExportOfAWholeLibraryKeepsTheFilesItCouldNotRewrite) {
    const fs::path unfiled = files / "out" / "未分类";
    write_file(unfiled / "n.md", "kept");
    model::ExportResult result;
    {
        testing::FileSizeLimit limit(kLimit);
        auto reply = harness.call("export_notes", {{"outputDir", (files / "out").string()}});
        // The command as a whole succeeds and reports the failed note in "errors" instead of
        // failing.
        ASSERT_TRUE(reply.has_value()) << reply.error();
        EXPECT_EQ((*reply)["exported"], 0);
        EXPECT_EQ((*reply)["errors"].size(), 1u);
    }
    // The pre-existing n.md keeps its content and gains no temporary sibling.
    EXPECT_EQ(read_file(unfiled / "n.md"), "kept");
    EXPECT_EQ(names_in(unfiled), std::vector<std::string>{"n.md"});
}

TEST(AtomicWriteTest, ReplacesWholeAndKeepsThePermissionBits) {
    TempDir dir;
    write_file(dir / "a.txt", "old and longer");
    // Set after the write, so the later check tests that the replace carries over 0640 rather than
    // a default.
    fs::permissions(dir / "a.txt", fs::perms(0640));
    testing::expect_ok(core::write_file_atomically(dir / "a.txt", "new"));
    EXPECT_EQ(read_file(dir / "a.txt"), "new");
    EXPECT_EQ(mode_of(dir / "a.txt"), 0640u);

    // A new file takes the explicit mode argument.
    testing::expect_ok(core::write_file_atomically(dir / "private", "p", 0600));
    EXPECT_EQ(mode_of(dir / "private"), 0600u);
    // Exactly the two targets remain, so no temporary file is left.
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.txt", "private"}));
}

TEST(AtomicWriteTest, WritesThroughASymbolicLinkAndKeepsTheLink) {
    TempDir dir;
    write_file(dir / "real.md", "old");
    // The write goes to the link's target. The link itself must not be replaced by a regular file.
    fs::create_symlink(dir / "real.md", dir / "link.md");
    testing::expect_ok(core::write_file_atomically(dir / "link.md", "new"));
    EXPECT_TRUE(fs::is_symlink(dir / "link.md"));
    EXPECT_EQ(read_file(dir / "real.md"), "new");

    write_file(dir / "source", "copied");
    // The copy follows the same rule as the write, again through the link.
    testing::expect_ok(core::copy_file_atomically(dir / "source", dir / "link.md"));
    EXPECT_TRUE(fs::is_symlink(dir / "link.md"));
    EXPECT_EQ(read_file(dir / "real.md"), "copied");
}

TEST(AtomicWriteTest, RefusalsTouchNothing) {
    TempDir dir;
    write_file(dir / "target", "old");
    fs::create_directory(dir / "folder");
    // Each result is computed while the array is built, before any check runs.
    struct Case {
        std::string name;
        Unit result;
        std::string error;
    } cases[] = {
        {"copy of a folder", core::copy_file_atomically(dir / "folder", dir / "target"), "IO 错误: 不是普通文件"},
        {"copy onto itself", core::copy_file_atomically(dir / "target", dir / "target"), "IO 错误: 源文件与目标文件是同一个文件"},
        {"missing source", core::copy_file_atomically(dir / "none", dir / "target"), ""},
        {"write into a missing folder", core::write_file_atomically(dir / "none" / "x", "x"), ""},
        {"write over a folder", core::write_file_atomically(dir / "folder", "x"), ""},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.result.has_value()) << c.name;
        // An empty expected error means only the failure is checked, not its text.
        if (!c.error.empty()) {
            EXPECT_EQ(c.result.error().display(), c.error) << c.name;
        }
    }
    // No refused call may change the target or add a name to the folder.
    EXPECT_EQ(read_file(dir / "target"), "old");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"folder", "target"}));
}

// Other users of the machine must not read the library: the folder is 0700, the database with its
// journal files and the log 0600, whatever the umask says.
TEST(PrivateDataTest, AFreshLibraryIsTheOwnersAlone) {
    TempDir home;
    const auto data = home / "share" / "com.velmora.qv";
    // The sink is added before the state opens the library, so the log line at 180 creates the log
    // file.
    auto log_sink = core::make_capped_file_sink(data / "logs" / "Cairnote.log", core::kLogFileLimitBytes);
    core::add_log_sink(log_sink);
    {
        auto state = testing::make_test_state(data);
        testing::expect_ok(state->lock_db())->execute_batch("CREATE TABLE t (x); INSERT INTO t VALUES (1)");
        core::logger("cairnote_lib").info("line");
        // The -wal and -shm files exist because a write has just gone through the database.
        for (const char* name : {"app.db", "app.db-wal", "app.db-shm", "logs/Cairnote.log"})
            EXPECT_EQ(mode_of(data / name), 0600u) << name;
        // Group and other bits must all be clear; the empty name checks the data folder itself.
        for (const char* name : {"", "logs", "share"}) EXPECT_EQ(mode_of(data / name) & 077, 0u) << name;
    }
    // Removed so the sink does not outlive this test's folder.
    core::remove_log_sink(log_sink);
}

TEST(PrivateDataTest, AnOpenLibraryIsNarrowedOnceWithOneLogLine) {
    TempDir home;
    const auto data = home / "data";
    // The first open creates the library. Its modes are then widened by hand to simulate an old
    // library.
    testing::make_test_state(data);
    fs::permissions(data, fs::perms(0755));
    // The journal files may be absent, so only the ones present are widened.
    for (const char* name : {"app.db", "app.db-wal", "app.db-shm"})
        if (fs::exists(data / name)) fs::permissions(data / name, fs::perms(0644));

    testing::LogCapture capture;
    // Opening twice checks that narrowing happens on the first open and that the second open finds
    // nothing to change.
    testing::make_test_state(data);
    testing::make_test_state(data);
    EXPECT_EQ(mode_of(data), 0700u);
    for (const char* name : {"app.db", "app.db-wal", "app.db-shm"})
        if (fs::exists(data / name)) {
            EXPECT_EQ(mode_of(data / name), 0600u) << name;
        }
    auto lines = capture.messages("cairnote_lib");
    auto narrowed = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        // Matched by prefix, because the message ends with the folder path.
        return line.starts_with("数据目录对其他用户可读，已改为仅本人可访问 (0700): ");
    });
    EXPECT_EQ(narrowed, 1);
}

}  // namespace
}  // namespace cairnote
