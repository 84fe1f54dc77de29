/*
 * Tests strict base64 decoding, the naming of stored images, and the note-image commands run
 * through a command harness over a temporary app folder. The fixture shares the harness's app
 * state so tests can insert notes straight into the database. It expects images under
 * qv_assets/images in one subfolder per note id, with a second temporary tree standing for files
 * outside. The orphan tests seed notes and files, scan for files no live note mentions, then clean
 * a chosen list and check counts, byte totals and refusals.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <random>
#include <set>

#include "commands/areas.hpp"
#include "core/base64.hpp"
#include "services/note_images.hpp"
#include "support/lib/command_harness.hpp"
#include "support/lib/test_support.hpp"

namespace cairnote {
namespace {

namespace fs = std::filesystem;
using commands::Value;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

class NoteImagesTest : public ::testing::Test {
protected:
    TempDir dir;
    // A second temporary tree outside the app folder, holding source files and the paths that
    // clean must refuse.
    TempDir elsewhere;
    // Declared after dir because members are built in declaration order and the harness needs
    // dir's path.
    testing::CommandHarness harness{dir.path()};
    std::shared_ptr<AppState> state = harness.state;
    fs::path images = dir / "qv_assets" / "images";

    commands::Reply call(std::string_view name, const core::Json& args) {
        return harness.call(name, args);
    }

    // Inserts straight into the notes table. trashed sets is_deleted, and the scan treats such
    // notes as absent.
    void add_note(const std::string& content, bool trashed = false) {
        auto db = state->lock_db().value();
        db->execute("INSERT INTO notes (title, content, is_deleted) VALUES ('n', ?1, ?2)", content, trashed).value();
    }

    Value scan() { return call("scan_orphan_images", Value::object()).value(); }
    Value clean(const std::vector<std::string>& paths) { return call("clean_orphan_images", {{"paths", paths}}).value(); }
};

// --- strict base64 --------------------------------------------------------------------------------

TEST(Base64Test, StrictDecoding) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> bytes;  // none: refused
    };
    // Only canonical, padded, standard base64 is accepted: the empty text decodes to nothing.
    // Prefixes, whitespace, missing or misplaced padding, non-zero spare bits and the URL-safe
    // symbols are all refused.
    const Case cases[] = {
        {"empty", "", ""},
        {"two pads", "Zg==", "f"},
        {"one pad", "Zm8=", "fo"},
        {"no pad needed", "Zm9vYmFy", "foobar"},
        {"plus and slash", "+/+/", "\xFB\xFF\xBF"},
        {"missing padding", "Zg", std::nullopt},
        {"missing one pad", "Zm8", std::nullopt},
        {"one symbol", "Z", std::nullopt},
        {"data-URL prefix", "data:image/png;base64,Zm9v", std::nullopt},
        {"line break", "Zm9v\nYmFy", std::nullopt},
        {"trailing new line", "Zm9v\n", std::nullopt},
        {"space", "Zm9v YmFy", std::nullopt},
        {"padding inside", "Zg==Zm9v", std::nullopt},
        {"three pads", "Z===", std::nullopt},
        {"only pads", "====", std::nullopt},
        {"extra pad", "Zm9v====", std::nullopt},
        {"non-zero spare bits after one byte", "Zh==", std::nullopt},
        {"non-zero spare bits after two bytes", "Zm9=", std::nullopt},
        {"URL-safe alphabet", "-_-_", std::nullopt},
    };
    for (const auto& c : cases) {
        auto decoded = core::base64_decode(c.text);
        if (c.bytes) {
            ASSERT_TRUE(decoded.has_value()) << c.name << ": " << decoded.error();
            EXPECT_EQ(*decoded, *c.bytes) << c.name;
            // Accepted text must re-encode to itself, which is why spare bits must be zero. "Zh=="
            // would otherwise decode to the same single byte as "Zg==", since h (33) and g (32)
            // differ only in the low four bits that one byte leaves unused.
            EXPECT_EQ(core::base64_encode(*decoded), c.text) << c.name;
        } else {
            EXPECT_FALSE(decoded.has_value()) << c.name;
        }
    }
    // The message names the offending symbol by its decimal code and zero-based offset. The line
    // feed at offset 4 is 10, and the last symbol h at offset 1 is 104.
    EXPECT_EQ(core::base64_decode("Zm9v\n").error(), "Invalid symbol 10, offset 4.");
    EXPECT_EQ(core::base64_decode("Zh==").error(), "Invalid last symbol 104, offset 1.");
}

TEST(Base64Test, EveryByteSequenceRoundTrips) {
    // A fixed seed keeps runs repeatable. Lengths 0 to 63 cover every remainder mod 3, so texts
    // end with no, one or two pad symbols.
    std::mt19937 random(7);
    for (std::size_t length = 0; length < 64; ++length) {
        std::string bytes(length, '\0');
        for (auto& b : bytes) b = static_cast<char>(random());
        auto text = core::base64_encode(bytes);
        EXPECT_EQ(text.size() % 4, 0u);
        EXPECT_EQ(core::base64_decode(text).value(), bytes) << length;
    }
}

// --- stored names -------------------------------------------------------------------------------

TEST(StoredImageNameTest, LocalTimeNanosecondsAndExtension) {
    // TZ is saved here and restored at the end so the zone change does not reach later tests;
    // tzset makes the C library reread it.
    const char* old_tz = std::getenv("TZ");
    std::string saved = old_tz ? old_tz : "";
    setenv("TZ", "CST-8", 1);  // UTC+8, no time zone database needed
    tzset();
    // 2025-03-02 01:30:05.000042 UTC is 09:30:05 in Shanghai.
    const auto when = std::chrono::system_clock::time_point(std::chrono::seconds(1740879005)) +
                      std::chrono::nanoseconds(42000);
    struct Case {
        const char* file_name;
        std::string stored;
    };
    // The name is local time to the second, an underscore, nine digits of nanoseconds (42000 ns
    // gives 000042000), then the text after the last dot with its case kept. With no dot, only a
    // leading dot, a dot only in a folder part, or a non-UTF-8 extension, it falls back to .png; a
    // trailing dot keeps an empty extension.
    const Case cases[] = {
        {"paste.png", "20250302093005_000042000.png"},
        {"PHOTO.JPG", "20250302093005_000042000.JPG"},
        {"archive.tar.gz", "20250302093005_000042000.gz"},
        {"no-extension", "20250302093005_000042000.png"},
        {".hidden", "20250302093005_000042000.png"},
        {"dir.d/file", "20250302093005_000042000.png"},
        {"dots.", "20250302093005_000042000."},
        {"bad.\xFF", "20250302093005_000042000.png"},
    };
    for (const auto& c : cases) EXPECT_EQ(services::stored_image_name(when, c.file_name), c.stored) << c.file_name;
    if (old_tz) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

// --- saving and deleting ----------------------------------------------------------------------------

TEST_F(NoteImagesTest, SaveStoresTheExactBytesInTheNoteFolder) {
    testing::LogCapture log;
    // The explicit length keeps the NUL byte and the bytes after it, so the file must hold the
    // binary data exactly.
    const std::string bytes("\x89PNG\r\n\x1A\n\0binary", 15);
    auto saved = call("save_note_image",
                      {{"noteId", 7}, {"fileName", "Screen Shot.PNG"}, {"base64Data", core::base64_encode(bytes)}})
                     .value()
                     .get<std::string>();
    const fs::path path(saved);
    EXPECT_EQ(path.parent_path(), images / "7");
    EXPECT_TRUE(path.filename().string().ends_with(".PNG")) << saved;
    // The timestamp in the name is real, so only its fixed width is compared, using a sample name
    // of the same shape.
    EXPECT_EQ(path.filename().string().size(), std::string("20250302093005_000042000.PNG").size());
    EXPECT_EQ(read_file(path), bytes);
    EXPECT_EQ(log.messages("cairnote_lib::services::image"), std::vector<std::string>{"图片已保存: " + saved});

    // A data-URL prefix and unpadded text are both refused by the strict decoder, and the
    // command's error puts its own prefix before the decoder's message.
    for (const char* bad : {"data:image/png;base64,Zm9v", "Zm9vYg"}) {
        auto error = call("save_note_image", {{"noteId", 7}, {"fileName", "a.png"}, {"base64Data", bad}}).error();
        EXPECT_TRUE(error.starts_with("base64 解码失败: ")) << error;
    }
}

TEST_F(NoteImagesTest, SaveFromPathCopiesAndLeavesTheSource) {
    write_file(elsewhere / "diagram.webp", "webp bytes");
    // A negative note id is used as the folder name as it is, and the source file stays where it
    // was.
    auto saved = call("save_note_image_from_path", {{"noteId", -3}, {"sourcePath", (elsewhere / "diagram.webp").string()}})
                     .value()
                     .get<std::string>();
    EXPECT_EQ(fs::path(saved).parent_path(), images / "-3");
    EXPECT_TRUE(saved.ends_with(".webp")) << saved;
    EXPECT_EQ(read_file(saved), "webp bytes");
    EXPECT_EQ(read_file(elsewhere / "diagram.webp"), "webp bytes");

    const std::string missing = (elsewhere / "missing.png").string();
    // A missing source and a folder given as the source fail with different messages.
    EXPECT_EQ(call("save_note_image_from_path", {{"noteId", 1}, {"sourcePath", missing}}).error(),
              "未找到: 文件不存在: " + missing);
    EXPECT_EQ(call("save_note_image_from_path", {{"noteId", 1}, {"sourcePath", elsewhere.path().string()}}).error(),
              "IO 错误: Is a directory (os error 21)");
}

TEST_F(NoteImagesTest, DeleteRemovesTheFolderAndIsQuietWhenThereIsNone) {
    write_file(images / "5" / "a.png", "a");
    testing::LogCapture log;
    EXPECT_EQ(call("delete_note_images", {{"noteId", 5}}).value(), nullptr);
    EXPECT_FALSE(fs::exists(images / "5"));
    // A note with no folder also answers null and logs nothing, so only the first delete appears
    // in the log.
    EXPECT_EQ(call("delete_note_images", {{"noteId", 6}}).value(), nullptr);
    EXPECT_EQ(log.messages("cairnote_lib::services::image"), std::vector<std::string>{"已删除笔记 5 的所有图片"});
}

TEST_F(NoteImagesTest, ImagesDirIsCreatedWhenMissing) {
    // With the whole asset tree gone, asking for the folder recreates it and returns its path.
    fs::remove_all(dir / "qv_assets");
    EXPECT_EQ(call("get_images_dir", Value::object()).value(), images.string());
    EXPECT_TRUE(fs::is_directory(images));
}

// --- orphans ----------------------------------------------------------------------------------------

TEST_F(NoteImagesTest, ScanListsFilesThatNoLiveNoteMentions) {
    write_file(images / "1" / "kept.png", "k");
    write_file(images / "2" / "moved-here.png", "m");        // mentioned by a note of another id
    write_file(images / "1" / "only-trashed.png", "12345");  // mentioned only in the trash
    write_file(images / ".DS_Store", "xy");
    add_note("![](" + (images / "1" / "kept.png").string() + ")");
    add_note("see moved-here.png");
    add_note("only-trashed.png", true);

    auto result = scan();
    // The orphans are only-trashed.png (5 bytes) and .DS_Store (2 bytes), for 7 in all. kept.png
    // is named inside a full path and moved-here.png only by name, and both count as referenced. A
    // file lying directly in the images folder is scanned too.
    EXPECT_EQ(result["count"], 2);
    EXPECT_EQ(result["totalBytes"], 7);
    EXPECT_EQ(result["truncated"], false);
    std::set<std::string> paths(result["paths"].begin(), result["paths"].end());
    EXPECT_EQ(paths, (std::set<std::string>{(images / "1" / "only-trashed.png").string(), (images / ".DS_Store").string()}));
}

// A file is referenced when its name occurs anywhere in the live notes' contents joined with line
// feeds, as a plain case-sensitive substring: inside a longer word, across the join of two notes,
// and whatever folder it lies in.
TEST_F(NoteImagesTest, ScanKeepsThePlainSubstringMeaning) {
    add_note("intro xa.png and photo.PNG");   // "a.png" inside a longer word; case differs for photo
    add_note("tail-of-one");                  // with the next note, spans "one\nhead"
    add_note("head.jpg at the start");
    add_note("b");                            // a one-letter name
    add_note("c.png", true);                  // only in the trash
    add_note("");
    add_note("至少.gif，中文名");
    struct Case {
        std::string name;
        bool orphan;
    } cases[] = {
        {"a.png", false},
        {"xa.png", false},
        {"a.png.bak", true},
        {"photo.png", true},
        {"photo.PNG", false},
        {"one\nhead.jpg", false},
        {"head.jpg", false},
        {"b", false},
        {"c.png", true},
        {"至少.gif", false},
        {"少.gi", false},
        {"tail-of-one\nhead.jpg at the start\nb\n\n至少.gif，中文名", false},  // the whole joined tail
        {"tail-of-one\nhead.jpg at the start\nb\nc.png", true},              // the trash is not joined
        {"zzzz-never-mentioned.webp", true},
    };
    // Each case gets its own numbered folder, so equal names never collide and a name with a line
    // feed becomes a real file name.
    for (std::size_t i = 0; i < std::size(cases); ++i) write_file(images / std::to_string(i) / cases[i].name, "x");
    write_file(images / "dup" / "a.png", "x");  // the same name in another folder: referenced too
    write_file(images / "bad" / "caf\xE9.png", "x");  // not UTF-8: never an orphan

    auto result = scan();
    std::set<std::string> paths(result["paths"].begin(), result["paths"].end());
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(paths.count((images / std::to_string(i) / cases[i].name).string()), cases[i].orphan ? 1u : 0u)
            << cases[i].name;
    EXPECT_EQ(paths.count((images / "dup" / "a.png").string()), 0u);
    // The count covers the orphan cases only, so the duplicate name and the non-UTF-8 name add
    // nothing.
    EXPECT_EQ(result["count"], std::count_if(std::begin(cases), std::end(cases), [](const Case& c) { return c.orphan; }));
}

TEST_F(NoteImagesTest, ScanListsAtMost500Paths) {
    struct Case {
        int orphans;
        bool truncated;
    };
    // At the cap, count and totalBytes still cover every orphan (501 files of two bytes give
    // 1002), the path list stops at 500, and truncated is set only when more were found.
    for (const Case c : {Case{500, false}, Case{501, true}}) {
        fs::remove_all(images);
        for (int i = 0; i < c.orphans; ++i) write_file(images / std::to_string(i % 7) / (std::to_string(i) + ".png"), "ab");
        auto result = scan();
        EXPECT_EQ(result["count"], c.orphans) << c.orphans;
        EXPECT_EQ(result["totalBytes"], 2 * c.orphans) << c.orphans;
        EXPECT_EQ(result["paths"].size(), 500u) << c.orphans;
        EXPECT_EQ(result["truncated"], c.truncated) << c.orphans;
    }
}

TEST_F(NoteImagesTest, ScanWithoutImagesFolder) {
    fs::remove_all(dir / "qv_assets");
    EXPECT_EQ(scan().dump(), R"({"count":0,"totalBytes":0,"paths":[],"truncated":false})");
}

TEST_F(NoteImagesTest, CleanRemovesScannedFilesOnly) {
    write_file(images / "1" / "a.png", "12345");
    write_file(images / "2" / "b.png", "123");
    const std::string a = (images / "1" / "a.png").string(), b = (images / "2" / "b.png").string();

    // The 8 freed bytes are the 5 of a.png and the 3 of b.png. A path that never existed is
    // neither counted nor reported.
    auto result = clean({a, b, (images / "1" / "never-there.png").string()});
    EXPECT_EQ(result.dump(), R"({"deleted":2,"freedBytes":8,"failed":[]})");
    EXPECT_FALSE(fs::exists(a));
    // A second clean of the same list passes over the missing files silently.
    EXPECT_EQ(clean({a, b}).dump(), R"({"deleted":0,"freedBytes":0,"failed":[]})");
}

TEST_F(NoteImagesTest, CleanRefusesPathsOutsideTheImagesFolderAndLeavesFolders) {
    write_file(elsewhere / "precious.txt", "keep");
    write_file(dir / "app-data-file", "keep");
    write_file(images / "1" / "inside.png", "i");
    write_file(elsewhere / "linked" / "victim.png", "keep");
    fs::create_directories(images / "9");
    fs::create_symlink(elsewhere / "linked", images / "9" / "via-link");
    // The folder 10 is itself a link to a folder outside the tree.
    fs::create_symlink(elsewhere / "linked", images / "10");

    struct Case {
        std::string path;
        std::string failure;  // empty: nothing reported
    };
    const std::string outside = "非法路径（不在 images 目录下）";
    // These are refused as outside: a path out of the tree, any path with .. (even one that leads
    // back inside), a relative path, and a path through a link. A folder inside the tree is
    // instead reported with the system's error and left in place.
    const Case cases[] = {
        {(elsewhere / "precious.txt").string(), outside},
        {(images / ".." / ".." / "app-data-file").string(), outside},
        {(images / "1" / ".." / "1" / "inside.png").string(), outside},
        {"qv_assets/images/1/inside.png", outside},
        {(images / "9" / "via-link" / "victim.png").string(), outside},
        {(images / "10" / "victim.png").string(), outside},
        {(images / "1").string(), "Is a directory (os error 21)"},
        {images.string(), "Is a directory (os error 21)"},
    };
    std::vector<std::string> paths, expected;
    for (const auto& c : cases) {
        paths.push_back(c.path);
        // Each failure is reported as the path, a colon and a space, then the reason.
        expected.push_back(c.path + ": " + c.failure);
    }
    auto result = clean(paths);
    EXPECT_EQ(result["deleted"], 0);
    EXPECT_EQ(result["failed"], Value(expected));
    EXPECT_EQ(read_file(elsewhere / "precious.txt"), "keep");
    EXPECT_EQ(read_file(dir / "app-data-file"), "keep");
    EXPECT_EQ(read_file(elsewhere / "linked" / "victim.png"), "keep");
    EXPECT_EQ(read_file(images / "1" / "inside.png"), "i");

    // A link that is itself the entry below the folder is removed as a link; its target stays.
    EXPECT_EQ(clean({(images / "9" / "via-link").string()})["deleted"], 1);
    EXPECT_FALSE(fs::exists(fs::symlink_status(images / "9" / "via-link")));
    EXPECT_EQ(read_file(elsewhere / "linked" / "victim.png"), "keep");
}

}  // namespace
}  // namespace cairnote
