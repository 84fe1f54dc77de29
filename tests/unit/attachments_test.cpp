/*
 * Tests the attachment commands through a command harness: attaching a source file to a note,
 * asking for the absolute path of that attachment, and reading any file as base64. Each test gets
 * a fresh data folder behind the harness, a separate folder for the files it hands over, and one
 * note made up front. The checks compare the exact reply text, the bytes on disk and the note's
 * stored fields, so both the copy and the database update are observed. Error texts, including the
 * operating system's own wording, are matched exactly.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fmt/format.h>

#include "commands/areas.hpp"
#include "core/app_error.hpp"
#include "core/base64.hpp"
#include "services/attachments.hpp"
#include "services/notes.hpp"
#include "support/lib/command_harness.hpp"
#include "support/lib/test_support.hpp"

namespace cairnote {
namespace {

namespace fs = std::filesystem;
using commands::Value;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Members are built in declaration order: dir before harness, which uses its path, harness before
// state, and state before note_id. Moving a member above the one it reads would use it before it
// exists.
class AttachmentsTest : public ::testing::Test {
protected:
    TempDir dir;
    TempDir files;
    testing::CommandHarness harness{dir.path()};
    std::shared_ptr<AppState> state = harness.state;
    // Every test starts with this one note, and stored() builds its expected paths from this id.
    std::int64_t note_id = testing::expect_ok(services::create_note(*state, {.title = "n", .content = "", .folder_id = {}})).id;

    commands::Reply call(std::string_view name, const core::Json& args) {
        return harness.call(name, args);
    }
    // The argument names here are the ones the command reads: noteId, sourcePath and fileType.
    commands::Reply attach(std::int64_t id, const fs::path& source, std::string_view type) {
        return call("attach_source_file", {{"noteId", id}, {"sourcePath", source.string()}, {"fileType", type}});
    }
    model::Note note(std::int64_t id) { return testing::expect_ok(services::get_note_by_id(*state, id)).value(); }
    // With note 1 and "pdf" this is dir/sources/1.pdf, while the reply and the note hold the
    // relative form "sources/1.pdf".
    fs::path stored(std::string_view type) { return dir / "sources" / fmt::format("{}.{}", note_id, type); }
};

TEST_F(AttachmentsTest, AttachesTheThreeTypesAndKeepsEarlierFiles) {
    // The loop variable is a std::string so that "file." + type concatenates text instead of
    // offsetting a pointer.
    for (std::string type : {"pdf", "docx", "doc"}) {
        auto source = files / ("file." + type);
        write_file(source, "bytes of " + type);
        auto reply = attach(note_id, source, type);
        ASSERT_TRUE(reply.has_value()) << type << ": " << reply.error();
        EXPECT_EQ(*reply, fmt::format("sources/{}.{}", note_id, type)) << type;
        EXPECT_EQ(read_file(stored(type)), "bytes of " + type) << type;
        EXPECT_EQ(note(note_id).source_file_type, type) << type;
    }
    // The note points at the last one; the earlier copies stay on disk.
    EXPECT_EQ(note(note_id).source_file_path, fmt::format("sources/{}.doc", note_id));
    EXPECT_TRUE(fs::exists(stored("pdf")));
    EXPECT_TRUE(fs::exists(stored("docx")));
}

TEST_F(AttachmentsTest, SameTypeAgainReplacesTheFile) {
    // The second file is shorter, so the read below would still show the tail of the first if the
    // stored copy were not truncated when replaced.
    write_file(files / "long.docx", "the first, longer version");
    write_file(files / "short.docx", "second");
    ASSERT_TRUE(attach(note_id, files / "long.docx", "docx"));
    ASSERT_TRUE(attach(note_id, files / "short.docx", "docx"));
    EXPECT_EQ(read_file(stored("docx")), "second");
    std::size_t count = 0;
    // A single entry shows the second attach overwrote the same name rather than adding a file.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir / "sources")) ++count;
    EXPECT_EQ(count, 1u);
}

TEST_F(AttachmentsTest, RefusesOtherTypesWithoutCopying) {
    write_file(files / "a.docx", "x");
    // Removing the folder first lets the check below see that the command itself makes it again.
    fs::remove_all(dir / "sources");
    // Only the exact lowercase names are accepted: case, a leading dot, trailing space, an empty
    // text and a path-like value are all refused, and the error echoes the type as given.
    for (std::string type : {"DOCX", ".docx", "txt", "", "docx ", "../x"}) {
        auto reply = attach(note_id, files / "a.docx", type);
        ASSERT_FALSE(reply.has_value()) << "[" << type << "]";
        EXPECT_EQ(reply.error(), "不支持的文件类型: " + type);
    }
    // The folder is made before the type is looked at; nothing is copied into it.
    EXPECT_TRUE(fs::is_directory(dir / "sources"));
    EXPECT_TRUE(fs::is_empty(dir / "sources"));
    EXPECT_EQ(note(note_id).source_file_path, std::nullopt);
}

// The file lands in sources even though note 4242 does not exist, since the note is looked up only
// after copying.
TEST_F(AttachmentsTest, MissingNoteIsReportedAfterTheCopy) {
    write_file(files / "a.pdf", "pdf bytes");
    auto reply = attach(4242, files / "a.pdf", "pdf");
    EXPECT_EQ(reply.error(), "未找到: 笔记 4242 不存在");
    EXPECT_EQ(read_file(dir / "sources" / "4242.pdf"), "pdf bytes");
}

TEST_F(AttachmentsTest, CopyFailures) {
    // The source is the stored copy itself; the links below point at it so each route back to the
    // destination can be tried.
    auto source = stored("docx");
    fs::create_directories(dir / "sources");
    write_file(source, "the stored document");
    fs::create_hard_link(source, files / "hard-link.docx");
    fs::create_symlink(source, files / "symbolic-link.docx");
    ::mkfifo((files / "pipe.docx").c_str(), 0600);

    struct Case {
        const char* name;
        fs::path from;
        std::string error;
    };
    const Case cases[] = {
        {"missing source", files / "none.docx", "拷贝源文件失败: " + os_error_text(ENOENT)},
        {"a folder", files.path(), "拷贝源文件失败: 不是普通文件"},
        {"a named pipe is not waited on", files / "pipe.docx", "拷贝源文件失败: 不是普通文件"},
        // The stored copy handed back as the source must not be emptied by the copy.
        {"the stored file itself", source, "拷贝源文件失败: 源文件与目标文件是同一个文件"},
        {"through a detour", dir / "sources" / ".." / "sources" / source.filename(), "拷贝源文件失败: 源文件与目标文件是同一个文件"},
        {"a hard link to it", files / "hard-link.docx", "拷贝源文件失败: 源文件与目标文件是同一个文件"},
        {"a symbolic link to it", files / "symbolic-link.docx", "拷贝源文件失败: 源文件与目标文件是同一个文件"},
    };
    for (const auto& c : cases) {
        auto reply = attach(note_id, c.from, "docx");
        ASSERT_FALSE(reply.has_value()) << c.name;
        EXPECT_EQ(reply.error(), c.error) << c.name;
        // Whatever the failure, the stored document keeps its bytes.
        EXPECT_EQ(read_file(source), "the stored document") << c.name;
    }
    EXPECT_EQ(note(note_id).source_file_path, std::nullopt);
}

// An unattached note gives null, an unknown note an error, and an attachment whose file was
// deleted gives null again even though the note still points at it.
TEST_F(AttachmentsTest, AbsolutePathOfTheAttachedFile) {
    auto path_of = [&](std::int64_t id) { return call("get_source_file_absolute_path", {{"noteId", id}}); };
    EXPECT_EQ(path_of(note_id).value(), Value(nullptr));
    EXPECT_EQ(path_of(777).error(), "未找到: 笔记 777 不存在");

    write_file(files / "a.doc", "doc");
    ASSERT_TRUE(attach(note_id, files / "a.doc", "doc"));
    EXPECT_EQ(path_of(note_id).value(), stored("doc").string());

    fs::remove(stored("doc"));
    EXPECT_EQ(path_of(note_id).value(), Value(nullptr));
}

TEST_F(AttachmentsTest, ReadsAnyFileAsBase64) {
    write_file(files / "empty", "");
    // The explicit length of 8 keeps the leading NUL byte; without it the string would end at that
    // byte and be empty.
    write_file(files / "bytes", std::string("\x00\xFF\x10 text", 8));
    ::mkfifo((files / "pipe").c_str(), 0600);
    // Sparse files: their size is what counts, without the disk space.
    write_file(files / "huge", "");
    // One byte over the limit is enough to be refused, and resizing makes a sparse file, so no
    // disk space is used.
    fs::resize_file(files / "huge", services::kBase64ReadLimitBytes + 1);
    struct Case {
        const char* name;
        fs::path path;
        commands::Reply reply;
    };
    const Case cases[] = {
        {"empty file", files / "empty", Value("")},
        {"any bytes", files / "bytes", Value(core::base64_encode(std::string("\x00\xFF\x10 text", 8)))},
        // Failures carry the operating system's text alone.
        {"missing file", files / "none", std::unexpected(os_error_text(ENOENT))},
        {"a folder", files.path(), std::unexpected(os_error_text(EISDIR))},
        {"a named pipe is not waited on", files / "pipe", std::unexpected(std::string("不是普通文件"))},
        {"a file above 256 MiB is refused before it is read", files / "huge",
         std::unexpected("文件过大，无法读取（上限 256 MiB）: " + (files / "huge").string())},
    };
    // Comparing whole replies checks the value on success and the exact text on failure in one
    // expression.
    for (const auto& c : cases) EXPECT_EQ(call("read_file_as_base64", {{"path", c.path.string()}}), c.reply) << c.name;
}

}  // namespace
}  // namespace cairnote
