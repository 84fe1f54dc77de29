/*
 * Covers PDF import from text clean-up through the commands. make_pdf builds small valid PDFs in
 * memory, and the line clean-up, text-to-content and text-to-HTML conversions are checked on plain
 * strings. extract_pdf_text is checked against files, including a damaged one that must stay
 * silent on standard error. PdfImportTest drives import_pdfs and get_pdf_absolute_path through a
 * CommandHarness, checking each path's result record, the created note and the copy stored as
 * pdfs/<id>.pdf in the library folder.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "commands/areas.hpp"
#include "core/files.hpp"
#include "services/converter.hpp"
#include "services/notes.hpp"
#include "services/pdf.hpp"
#include "support/lib/command_harness.hpp"
#include "support/lib/test_support.hpp"

namespace cairnote {
namespace {

namespace fs = std::filesystem;
using commands::Value;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A PDF with one page per content stream, written the way the format lays it out: numbered
// objects, a cross-reference table with their byte offsets, and a trailer. Text is drawn with
// the standard Helvetica font in WinAnsi encoding, so octal escapes such as \351 give é.
std::string make_pdf(const std::vector<std::string>& page_streams) {
    std::vector<std::string> objects;
    std::string kids;
    // Object 1 is the catalog, 2 the page tree and 3 the font. Page i uses object 4 + 2i for its
    // page dictionary and 5 + 2i for its content stream, so two pages give kids "4 0 R 6 0 R ".
    for (std::size_t i = 0; i < page_streams.size(); ++i) kids += fmt::format("{} 0 R ", 4 + 2 * i);
    objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
    objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, page_streams.size()));
    objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
    for (std::size_t i = 0; i < page_streams.size(); ++i) {
        objects.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                                      "/Resources << /Font << /F1 3 0 R >> >> /Contents {} 0 R >>",
                                      5 + 2 * i));
        // Length is the byte size of the stream text alone; the newlines around it belong to the
        // stream and endstream keywords.
        objects.push_back(fmt::format("<< /Length {} >>\nstream\n{}\nendstream", page_streams[i].size(), page_streams[i]));
    }
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    // Objects are written in number order, so offsets[i] is the byte position where object i + 1's
    // "obj" line starts, as the cross-reference table requires.
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
    }
    std::size_t xref = pdf.size();
    // Entry 0 is the free-list head with generation 65535, and the size counts it too. Each entry,
    // including its trailing space, is exactly 20 bytes.
    pdf += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
    for (auto offset : offsets) pdf += fmt::format("{:010} 00000 n \n", offset);
    // startxref must give the byte position of the xref keyword recorded above.
    pdf += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
    return pdf;
}

// Two lines of a first paragraph, a wide gap, then a second paragraph.
const std::string kTextPage =
    "BT /F1 12 Tf 72 720 Td (Caf\\351 & <friends> say \"hi\" it's) Tj 0 -14 Td (second line) Tj "
    "0 -60 Td (New paragraph) Tj ET";
// The five characters & < > " ' turn into entities, the octal escape becomes é, and lines of one
// paragraph are joined with <br/>.
const std::string kTextPageContent =
    "<p>Café &amp; &lt;friends&gt; say &quot;hi&quot; it&#39;s<br/>second line</p>\n<p>New paragraph</p>";

// --- text clean-up -----------------------------------------------------------------------------------

TEST(PdfTextTest, CleanOneLine) {
    // Zero-width characters are dropped anywhere in the line. A run of private-use glyphs or
    // U+FFFD right after the leading indentation becomes one "• ", and the blanks after the run
    // are dropped. Such glyphs elsewhere vanish. Indentation, including U+3000, is kept, and
    // U+F900 lies outside the removed range.
    struct Case {
        const char* name;
        std::string line;
        std::string cleaned;
    };
    const Case cases[] = {
        {"plain", "plain words", "plain words"},
        {"empty", "", ""},
        {"zero-width characters", "a\u200Bb\u200Cc\u200Dd\u2060e\uFEFFf", "abcdef"},
        {"private-use bullet after indentation", "  \uF0B7 word", "  • word"},
        {"glyph run and blanks after it", "\uF0A7\uF0B7\uFFFD   item", "• item"},
        {"later glyphs removed from a bullet line", "\uF0B7 a\uE000b", "• ab"},
        {"glyph in the middle leaves no trace", "left\uF0B7right", "leftright"},
        {"replacement character is a glyph", "x\uFFFDy", "xy"},
        {"ideographic indentation kept", "\u3000\u3000\uF0B7 项目", "\u3000\u3000• 项目"},
        {"bullet alone", "\uF0B7", "• "},
        {"zero-width before a bullet", "\u200B\uF0B7 item", "• item"},
        {"indentation only", " \t ", " \t "},
        {"glyphs only after indentation keep a bullet", " \uE000\uF8FF", " • "},
        {"just past the private use area stays", "\uF900x", "\uF900x"},
    };
    for (const auto& c : cases) EXPECT_EQ(services::clean_pdf_lines(c.line), c.cleaned) << c.name;
}

// \r\n and lone \r become line breaks, each line is cleaned, and one or more empty lines split
// paragraphs. A line that is empty only after zero-width removal counts as empty, while a line of
// spaces does not. Each paragraph is trimmed and dropped if nothing remains, lines inside it are
// joined with <br/>, and & is escaped first so an existing entity is escaped only once.
TEST(PdfTextTest, TextToContent) {
    struct Case {
        const char* name;
        std::string text;
        std::string content;
    };
    const Case cases[] = {
        {"nothing", "", ""},
        {"only white space", " \n\u3000\n\t", ""},
        {"only zero-width characters", "\u200B\u200C\n\uFEFF", ""},
        {"a lone glyph is still a bullet", "\u200B\uE000", "<p>•</p>"},
        {"one line", "hello", "<p>hello</p>"},
        {"line break inside a paragraph", "a\nb", "<p>a<br/>b</p>"},
        {"empty line splits paragraphs", "a\n\nb", "<p>a</p>\n<p>b</p>"},
        {"windows line endings", "a\r\nb\r\n\r\nc", "<p>a<br/>b</p>\n<p>c</p>"},
        {"lone carriage returns", "a\rb\r\rc", "<p>a<br/>b</p>\n<p>c</p>"},
        {"five empty lines become one", "first\n\n\n\n\n\nsecond", "<p>first</p>\n<p>second</p>"},
        {"a line of blanks is not empty", "a\n \nb", "<p>a<br/> <br/>b</p>"},
        {"blank line between empty runs", "a\n\n\n \n\n\nb", "<p>a</p>\n<p>b</p>"},
        {"paragraphs trimmed", "  a  \n\n\tb\u3000", "<p>a</p>\n<p>b</p>"},
        {"five entities, ampersand first", "<&>\"'", "<p>&lt;&amp;&gt;&quot;&#39;</p>"},
        {"an entity in the text is escaped once", "&lt;", "<p>&amp;lt;</p>"},
        {"bullets from symbol fonts", "List\n\uF0B7 one\n\uF0B7 two", "<p>List<br/>• one<br/>• two</p>"},
        {"zero-width blank lines count as empty", "a\n\u200B\nb", "<p>a</p>\n<p>b</p>"},
    };
    for (const auto& c : cases) EXPECT_EQ(services::pdf_text_to_content(c.text), c.content) << c.name;
}

// Paragraphs split on blank lines and empty ones are skipped. In "a\n\n\nb" the third newline
// stays with b's paragraph and is trimmed away.
TEST(PdfTextTest, HtmlParagraphs) {
    struct Case {
        const char* name;
        std::string text;
        std::string html;
    };
    const Case cases[] = {
        {"empty paragraphs skipped", "\n\n\n\na\n\n  \n\n", "<p>a</p>"},
        {"three newlines leave one on the next paragraph", "a\n\n\nb", "<p>a</p>\n<p>b</p>"},
        {"break inside kept", "x\ny", "<p>x<br/>y</p>"},
    };
    for (const auto& c : cases) EXPECT_EQ(services::text_to_html(c.text), c.html) << c.name;
}

// --- the extractor -----------------------------------------------------------------------------------

TEST(PdfExtractTest, ReadsPagesInOrderAsParagraphs) {
    // The empty middle page adds nothing, and page three follows page one's two paragraphs as its
    // own paragraph.
    TempDir dir;
    write_file(dir / "three.pdf", make_pdf({kTextPage, "", "BT /F1 12 Tf 72 720 Td (Page three) Tj ET"}));
    auto text = testing::expect_ok(services::extract_pdf_text(dir / "three.pdf"));
    EXPECT_EQ(services::pdf_text_to_content(text), kTextPageContent + "\n<p>Page three</p>");
}

// The extractor must not write to standard error for a damaged file. File descriptor 2 is pointed
// at a file around the call and then restored.
TEST(PdfExtractTest, DamagedFilesSayNothingOnStandardError) {
    TempDir dir;
    write_file(dir / "broken.pdf", "%PDF-1.4\nthis is not the rest of a PDF\n");
    auto captured = dir / "stderr.txt";
    // Flushing before each swap keeps earlier output out of the capture and pushes buffered output
    // into the file before it is read.
    std::fflush(stderr);
    // The duplicate keeps the real standard error so it can be restored afterwards.
    int saved = ::dup(STDERR_FILENO);
    int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
    auto text = services::extract_pdf_text(dir / "broken.pdf");
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);

    ASSERT_FALSE(text.has_value());
    EXPECT_EQ(text.error().display(), "无法解析 PDF 文件（文件已损坏或不是 PDF）");
    EXPECT_EQ(read_file(captured), "");
}

// --- the commands ------------------------------------------------------------------------------------

class PdfImportTest : public ::testing::Test {
protected:
    // dir is the library root the harness uses, while files holds the source PDFs, so the stored
    // copies under pdfs/ never share a folder with them.
    TempDir dir;
    TempDir files;
    testing::CommandHarness harness{dir.path()};
    std::shared_ptr<AppState> state = harness.state;

    commands::Reply call(std::string_view name, const core::Json& args) {
        return harness.call(name, args);
    }
    // folderId is sent only when given. An error reply fails the test, and an empty Value is
    // returned so the checks that follow still run.
    Value import(const std::vector<std::string>& paths, std::optional<std::int64_t> folder = std::nullopt) {
        core::Json args{{"paths", paths}};
        if (folder) args["folderId"] = *folder;
        auto reply = call("import_pdfs", args);
        EXPECT_TRUE(reply.has_value()) << reply.error();
        return reply.value_or(Value());
    }
    model::Note note(std::int64_t id) { return testing::expect_ok(services::get_note_by_id(*state, id)).value(); }
    std::int64_t note_count() {
        auto db = state->lock_db().value();
        return db->query_row("SELECT COUNT(*) FROM notes", [](const core::Row& row) { return row.i64(0); }).value();
    }
    // The id the next note will get.
    std::int64_t next_note_id() {
        // Creates a probe note and adds one to its id, which relies on ids rising by one. The
        // probe also counts toward note_count.
        auto made = testing::expect_ok(services::create_note(*state, {.title = "probe", .content = "", .folder_id = {}}));
        return made.id + 1;
    }
};

// Five paths cover a readable PDF, a missing file, a PDF with no text, a file that is not a PDF
// and an encrypted PDF. Failures do not stop the rest, and only the two successes create notes.
TEST_F(PdfImportTest, ImportsEachFileAndGoesOnAfterFailures) {
    const auto text_pdf = files / "report.final.pdf";
    const auto empty_pdf = files / "blank.pdf";
    const auto plain_text = files / "notes.pdf";
    const auto missing = files / "missing.pdf";
    const auto locked = files / "locked.pdf";
    write_file(text_pdf, make_pdf({kTextPage}));
    write_file(empty_pdf, make_pdf({""}));
    write_file(plain_text, "just some text, not a PDF\n");
    write_file(files / "open.pdf", make_pdf({kTextPage}));
    // The encrypted file is produced by an external program with a 60-second limit. The assert
    // stops the test if that program is unavailable or fails.
    auto encrypted = services::run_program(
        "qpdf", {"--encrypt", "secret", "owner", "256", "--", (files / "open.pdf").string(), locked.string()},
        std::chrono::seconds(60));
    ASSERT_TRUE(encrypted && encrypted->succeeded()) << "qpdf writes the encrypted PDF";

    auto results = import({text_pdf.string(), missing.string(), empty_pdf.string(), plain_text.string(), locked.string()});

    ASSERT_EQ(results.size(), 5u);
    struct Expected {
        fs::path path;
        std::optional<std::string> title;
        std::optional<std::string> error;
    };
    const Expected expected[] = {
        {text_pdf, "report.final", std::nullopt},
        {missing, std::nullopt, "未找到: PDF 文件不存在: " + missing.string()},
        {empty_pdf, "blank", std::nullopt},
        {plain_text, std::nullopt, "PDF 文本抽取失败: 无法解析 PDF 文件（文件已损坏或不是 PDF）"},
        {locked, std::nullopt, "PDF 文本抽取失败: PDF 文件已加密，无法读取文本"},
    };
    for (std::size_t i = 0; i < 5; ++i) {
        const auto& result = results[i];
        const auto& want = expected[i];
        SCOPED_TRACE(want.path.filename().string());
        // Keys in this order, all four present.
        std::vector<std::string> keys;
        for (auto it = result.begin(); it != result.end(); ++it) keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"sourcePath", "noteId", "title", "error"}));
        EXPECT_EQ(result["sourcePath"], want.path.string());
        if (want.error) {
            EXPECT_EQ(result["error"], *want.error);
            // A failed path carries null for both noteId and title, next to its error text.
            EXPECT_TRUE(result["noteId"].is_null());
            EXPECT_TRUE(result["title"].is_null());
            continue;
        }
        EXPECT_TRUE(result["error"].is_null());
        EXPECT_EQ(result["title"], *want.title);
        auto id = result["noteId"].get<std::int64_t>();
        auto stored = note(id);
        EXPECT_EQ(stored.title, *want.title);
        EXPECT_EQ(stored.source_file_path, fmt::format("pdfs/{}.pdf", id));
        EXPECT_EQ(stored.source_file_type, "pdf");
        // The stored copy must be byte-identical to the source file.
        EXPECT_EQ(read_file(dir / "pdfs" / fmt::format("{}.pdf", id)), read_file(want.path));
    }
    EXPECT_EQ(note(results[0]["noteId"].get<std::int64_t>()).content, kTextPageContent);
    // A PDF without text is no failure: the note is empty and the PDF kept.
    EXPECT_EQ(note(results[2]["noteId"].get<std::int64_t>()).content, "");
    // The missing, non-PDF and encrypted paths created no note.
    EXPECT_EQ(note_count(), 2);
}

TEST_F(PdfImportTest, PutsNotesIntoTheGivenFolderAndRefusesAnUnknownOne) {
    write_file(files / "a.pdf", make_pdf({kTextPage}));
    std::int64_t folder = 0;
    {
        auto db = state->lock_db().value();
        db->execute("INSERT INTO folders (name) VALUES ('PDF')").value();
        folder = db->last_insert_rowid();
    }

    auto into_folder = import({(files / "a.pdf").string()}, folder);
    EXPECT_EQ(note(into_folder[0]["noteId"].get<std::int64_t>()).folder_id, folder);

    // Folder id folder + 100 does not exist, so the insert fails with a database error and that
    // path's result names no note.
    auto unknown = import({(files / "a.pdf").string()}, folder + 100);
    EXPECT_TRUE(unknown[0]["noteId"].is_null());
    EXPECT_EQ(unknown[0]["error"].get<std::string>().rfind("数据库错误: ", 0), 0u) << unknown[0]["error"];
    // Only the note from the first import exists.
    EXPECT_EQ(note_count(), 1);
}

TEST_F(PdfImportTest, EmptyListWritesNothing) {
    // An empty path list answers an empty array and copies nothing.
    EXPECT_EQ(import({}), Value::array());
    EXPECT_EQ(note_count(), 0);
    EXPECT_FALSE(fs::exists(dir / "pdfs" / "1.pdf"));
}

TEST_F(PdfImportTest, NameWithoutStemAndInvalidUtf8) {
    // A name whose only dot comes first keeps the whole name; bytes that are not UTF-8 become U+FFFD.
    write_file(files / ".pdf", make_pdf({""}));
    write_file(files / "bad\xFFname.pdf", make_pdf({""}));
    auto results = import({(files / ".pdf").string(), (files / "bad\xFFname.pdf").string()});
    // A name whose only dot is at the start keeps the whole name, ".pdf", as its title.
    EXPECT_EQ(results[0]["title"], ".pdf");
    EXPECT_EQ(results[1]["title"], "bad\uFFFDname");
}

TEST_F(PdfImportTest, CopyFailureKeepsTheNoteWithoutSourceAndLogsAWarning) {
    write_file(files / "a.pdf", make_pdf({kTextPage}));
    auto id = next_note_id();
    // A folder where the copy must go: opening it for writing fails.
    fs::create_directories(dir / "pdfs" / fmt::format("{}.pdf", id));
    testing::LogCapture log;

    // The copy fails after the note exists. The result still reports the note with no error,
    // source_file_path stays empty, and exactly one warning is logged under kPdfLogTarget.
    auto results = import({(files / "a.pdf").string()});

    EXPECT_EQ(results[0]["noteId"], id);
    EXPECT_EQ(results[0]["title"], "a");
    EXPECT_TRUE(results[0]["error"].is_null());
    EXPECT_EQ(note(id).source_file_path, std::nullopt);
    EXPECT_EQ(log.messages(std::string(services::kPdfLogTarget)),
              std::vector<std::string>{"PDF 原文件拷贝失败（笔记已建）: Is a directory (os error 21)"});
}

TEST_F(PdfImportTest, FolderFailureNamesNoNoteButTheNoteStays) {
    write_file(files / "a.pdf", make_pdf({kTextPage}));
    fs::remove_all(dir / "pdfs");
    // A regular file now sits where the pdfs folder belongs, so storing the copy fails with an IO
    // error.
    write_file(dir / "pdfs", "a file where the folder belongs");

    auto results = import({(files / "a.pdf").string()});

    // The result names no note even though the note was created, as the count of 1 shows.
    EXPECT_TRUE(results[0]["noteId"].is_null());
    EXPECT_EQ(results[0]["error"].get<std::string>().rfind("IO 错误: ", 0), 0u) << results[0]["error"];
    EXPECT_EQ(note_count(), 1);
}

TEST_F(PdfImportTest, AbsolutePathOfTheStoredPdf) {
    write_file(files / "a.pdf", make_pdf({kTextPage}));
    auto id = import({(files / "a.pdf").string()})[0]["noteId"].get<std::int64_t>();
    auto plain = testing::expect_ok(services::create_note(*state, {.title = "plain", .content = "", .folder_id = {}}));
    // The path is the library's pdfs/<id>.pdf for an imported note, null for a note without a
    // source, and not found for an unknown id.
    auto path_of = [&](std::int64_t note_id) { return call("get_pdf_absolute_path", {{"noteId", note_id}}); };

    EXPECT_EQ(path_of(id).value(), (dir / "pdfs" / fmt::format("{}.pdf", id)).string());
    EXPECT_EQ(path_of(plain.id).value(), Value(nullptr));
    EXPECT_EQ(path_of(9999).error(), "未找到: 笔记 9999 不存在");
    // A note in the trash is answered like any other.
    testing::expect_ok(services::move_note_to_trash(*state, id));
    // A trashed note still answers its path.
    EXPECT_EQ(path_of(id).value(), (dir / "pdfs" / fmt::format("{}.pdf", id)).string());
    fs::remove(dir / "pdfs" / fmt::format("{}.pdf", id));
    // Once the stored file is removed from disk, the answer becomes null even though
    // source_file_path was not cleared.
    EXPECT_EQ(path_of(id).value(), Value(nullptr));
}

}  // namespace
}  // namespace cairnote
