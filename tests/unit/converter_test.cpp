#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <cstdlib>
#include <fstream>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <fmt/format.h>

#include "commands/areas.hpp"
#include "core/app_error.hpp"
#include "core/base64.hpp"
#include "core/files.hpp"
#include "services/converter.hpp"
#include "support/lib/test_support.hpp"

namespace cairnote {
namespace {

namespace fs = std::filesystem;
using commands::Value;
using services::DocConverter;
using services::SofficeSearch;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The converter's log messages are filed under this target, and the tests read only those.
const std::string kTarget(services::kConverterLogTarget);

// Sets an environment variable for the life of the guard.
class ScopedEnv {
public:
    // The earlier value is kept, if there was one, so the destructor can put it back; with none,
    // the variable is removed again.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; the string literals passed
    // here do.
    const char* name_;
    std::optional<std::string> old_;
};

class ScopedCurrentDir {
public:
    // The working directory belongs to the whole process; it is put back when the guard goes.
    explicit ScopedCurrentDir(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
    ~ScopedCurrentDir() { fs::current_path(old_); }

private:
    fs::path old_;
};

void write_script(const fs::path& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body);
    // Owner read, write and execute plus group read and execute make the script runnable.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// Answers "--version" like LibreOffice does, then runs `conversion` for everything else.
std::string stand_in(const std::string& conversion) {
    // The probe is answered with exit status 0 before the conversion text runs, so a script whose
    // conversion fails is still detected.
    return "if [ \"$1\" = --version ]; then echo 'LibreOffice 7 (stand-in)'; exit 0; fi\n" + conversion + "\n";
}

// A process that has ended and is only waiting to be reaped counts as gone.
bool process_alive(pid_t pid) {
    std::ifstream stat(fmt::format("/proc/{}/stat", pid));
    std::string line;
    if (!std::getline(stat, line)) return false;
    // The command name in parentheses may itself contain ')' or spaces, so the last ')' is used;
    // the state letter sits two characters after it. For "123 (sleep) S 1", close is 10 and
    // line[12] is 'S'. A process already reaped has no stat file and reads as gone.
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Splits on newlines without an empty final entry: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> entries_of(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    return names;
}

// Stand-in programs on a search path of their own: only what the test puts there can be found.
class StandInTest : public ::testing::Test {
protected:
    // The folders come before the environment guards that use their paths; members are destroyed
    // in reverse, so the variables are restored before the folders go.
    TempDir bin;
    TempDir files;
    TempDir temp;
    ScopedEnv path{"PATH", bin.path().string()};
    ScopedEnv tmpdir{"TMPDIR", temp.path().string()};
    fs::path doc = files / "letter.doc";

    StandInTest() { write_file(doc, "an old Word document"); }

    SofficeSearch search(std::vector<fs::path> installed = {}) {
        // The three-second limit is the number the hung-conversion test expects in its error text.
        return SofficeSearch{.program = "soffice", .installed_paths = std::move(installed), .time_limit = std::chrono::seconds(3)};
    }
};

TEST_F(StandInTest, NoConverterAnywhere) {
    testing::LogCapture log;
    DocConverter converter(search());

    // A missing file is reported before any converter is looked for.
    auto missing = converter.convert_doc_to_docx_base64((files / "gone.doc").string());
    EXPECT_EQ(missing.error().display(), "未找到: 源文件不存在: " + (files / "gone.doc").string());
    EXPECT_TRUE(log.messages(kTarget).empty());

    EXPECT_EQ(converter.detect_converter_kind(), model::ConverterKind::None);
    // Asked twice, yet the log below holds one message, so the result of the first look is kept.
    EXPECT_EQ(converter.detect_converter_kind(), model::ConverterKind::None);
    EXPECT_EQ(model::to_json(converter.diagnose()).dump(), R"({"libreOfficePath":null,"comAttempts":[],"active":"none"})");
    EXPECT_EQ(converter.convert_doc_to_docx_base64(doc.string()).error().display(),
              "未检测到 .doc 转换器，请安装 LibreOffice（需能运行 soffice 命令）");
    // Detected once, so said once.
    EXPECT_EQ(log.messages(kTarget), std::vector<std::string>{"未检测到 .doc 转换器，.doc 文件将仅作为附件保存"});
    // With no converter no conversion folder is ever made.
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

TEST_F(StandInTest, WhereTheConverterIsFound) {
    // This file holds plain text, not a script, so finding it shows an installed path is accepted
    // by existing, without being run.
    write_file(files / "installed-soffice", "never run");
    struct Case {
        const char* name;
        bool on_path;
        std::vector<fs::path> installed;
        std::optional<std::string> found;
    };
    const Case cases[] = {
        {"answering --version on the search path: the bare name", true, {files / "installed-soffice"}, "soffice"},
        {"only installed: the full path, not run", false, {files / "missing", files / "installed-soffice"}, (files / "installed-soffice").string()},
        {"neither", false, {files / "missing"}, std::nullopt},
    };
    for (const auto& c : cases) {
        fs::remove(bin / "soffice");
        if (c.on_path) write_script(bin / "soffice", stand_in("exit 1"));
        testing::LogCapture log;
        DocConverter converter(search(c.installed));
        auto diagnostic = converter.diagnose();
        EXPECT_EQ(diagnostic.libreOfficePath, c.found) << c.name;
        EXPECT_TRUE(diagnostic.comAttempts.empty()) << c.name;
        EXPECT_EQ(diagnostic.active, c.found ? model::ConverterKind::LibreOffice : model::ConverterKind::None) << c.name;
        if (c.found) EXPECT_EQ(log.messages(kTarget), std::vector<std::string>{"检测到 LibreOffice，将用于 .doc 转换"}) << c.name;
    }
}

TEST_F(StandInTest, DetectionStaysWhileTheDiagnosisLooksAgain) {
    DocConverter converter(search({files / "later-soffice"}));
    // This first answer is kept, so the diagnosis below reports the newly written path while
    // active stays none.
    EXPECT_EQ(converter.detect_converter_kind(), model::ConverterKind::None);
    write_file(files / "later-soffice", "installed after the first look");
    auto diagnostic = converter.diagnose();
    EXPECT_EQ(diagnostic.libreOfficePath, (files / "later-soffice").string());
    EXPECT_EQ(diagnostic.active, model::ConverterKind::None);
}

TEST_F(StandInTest, TheProbeRunsOnceForManyConversions) {
    auto calls = files / "calls.txt";
    // The script appends its first argument up to any '=' to calls.txt, so the probe logs
    // "--version" and each conversion logs "-env:UserInstallation". In the conversion, $6 is the
    // output folder and $7 the source; the doubled braces survive fmt::format as single ones.
    write_script(bin / "soffice", fmt::format("printf '%s\\n' \"${{1%%=*}}\" >> '{}'\n", calls.string()) +
                                      stand_in("name=${7##*/}; printf 'x' > \"$6/${name%.*}.docx\""));
    DocConverter converter(search());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(converter.convert_doc_to_docx_base64(doc.string()).has_value()) << i;
    // One probe followed by three conversions.
    EXPECT_EQ(lines_of(read_file(calls)),
              (std::vector<std::string>{"--version", "-env:UserInstallation", "-env:UserInstallation",
                                        "-env:UserInstallation"}));
}

TEST_F(StandInTest, ConversionFailures) {
    struct Case {
        const char* name;
        std::string script;
        bool on_path;
        std::string error;
    };
    const Case cases[] = {
        // Found at its installed place, which is not run to test it, then fails to start.
        {"cannot start", "#!/nonexistent/interpreter\n", false,
         "LibreOffice 启动失败: " + os_error_text(ENOENT)},
        {"exits non-zero with its error text", stand_in("printf 'cannot read the file\\n' >&2; exit 3"), true,
         "LibreOffice 转换失败: cannot read the file\n"},
        {"killed by a signal", stand_in("kill -9 $$"), true, "LibreOffice 转换失败: "},
        // Without the output being read as it comes, the program would block on a full pipe and
        // run into the time limit instead.
        {"floods standard output before failing",
         stand_in("i=0; while [ $i -lt 3000 ]; do printf '%099d\\n' 0; i=$((i+1)); done; printf 'late' >&2; exit 1"),
         true, "LibreOffice 转换失败: late"},
        // Read failures carry the operating system's text alone.
        {"exits 0 without writing anything", stand_in("exit 0"), true, os_error_text(ENOENT)},
    };
    for (const auto& c : cases) {
        fs::remove(bin / "soffice");
        fs::remove(files / "installed-soffice");
        std::vector<fs::path> installed;
        if (c.on_path) {
            write_script(bin / "soffice", c.script);
        } else {
            write_file(files / "installed-soffice", c.script);
            // Owner read, write and execute let the converter try to start it.
            fs::permissions(files / "installed-soffice", fs::perms::owner_all);
            installed.push_back(files / "installed-soffice");
        }
        DocConverter converter(search(installed));
        auto converted = converter.convert_doc_to_docx_base64(doc.string());
        ASSERT_FALSE(converted.has_value()) << c.name;
        EXPECT_EQ(converted.error().display(), c.error) << c.name;
        // The private folder goes with the conversion, whatever the outcome.
        EXPECT_TRUE(fs::is_empty(temp.path())) << c.name;
    }
}

TEST_F(StandInTest, AHungConversionIsStoppedWithEverythingItStarted) {
    auto pid_file = files / "sleeper.pid";
    write_script(bin / "soffice", stand_in(fmt::format("/bin/sleep 600 & echo $! > '{}'; wait", pid_file.string())));
    DocConverter converter(search());

    auto converted = converter.convert_doc_to_docx_base64(doc.string());

    EXPECT_EQ(converted.error().display(), "LibreOffice 转换失败: 转换超过 3 秒未完成，已终止");
    auto pid = std::stoi(read_file(pid_file));
    // A kill is delivered asynchronously: give the signalled child a moment to go.
    for (int i = 0; i < 100 && process_alive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(process_alive(pid)) << "the program's own child was left running";
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

TEST_F(StandInTest, HandsOverAnAbsoluteSourceAndAPrivateFolder) {
    auto log = files / "arguments.txt";
    // Records its arguments and the output folder's mode, then writes "<outdir>/<stem>.docx".
    write_script(bin / "soffice",
                 stand_in(fmt::format("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '{0}'\n"
                                      "/usr/bin/stat -c %a \"$6\" >> '{0}'\n"
                                      "name=${{7##*/}}\n"
                                      "printf 'PK converted' > \"$6/${{name%.*}}.docx\"",
                                      log.string())));
    // A name starting with '-' and holding two dots: it must reach soffice as an absolute path,
    // not an option, and the stem "-report.final" loses only its last extension.
    write_file(files / "-report.final.doc", "a file named like an option");
    ScopedCurrentDir cwd(files.path());
    DocConverter converter(search());

    // Given relative to the working directory set above; the argument check expects the full path.
    auto converted = converter.convert_doc_to_docx_base64("-report.final.doc");

    ASSERT_TRUE(converted.has_value()) << converted.error().display();
    EXPECT_EQ(core::base64_decode(*converted).value(), "PK converted");
    auto arguments = lines_of(read_file(log));
    ASSERT_EQ(arguments.size(), 8u);
    // A profile of its own inside the conversion's folder, so a running LibreOffice is not asked.
    EXPECT_EQ(arguments[0], "-env:UserInstallation=file://" + (fs::path(arguments[5]) / "profile").string());
    EXPECT_EQ(std::vector<std::string>(arguments.begin() + 1, arguments.begin() + 5),
              (std::vector<std::string>{"--headless", "--convert-to", "docx", "--outdir"}));
    EXPECT_EQ(fs::path(arguments[5]).parent_path(), temp.path());
    // The conversion folder's name starts with this prefix, which the real test also looks for
    // among leftovers.
    EXPECT_EQ(fs::path(arguments[5]).filename().string().rfind("qv_doc_convert-", 0), 0u) << arguments[5];
    EXPECT_EQ(arguments[6], (files / "-report.final.doc").string());
    EXPECT_EQ(arguments[7], "700");
    // The converted file and its folder are gone.
    EXPECT_TRUE(fs::is_empty(temp.path()));

    // A name that is not UTF-8 is handed over and looked for byte for byte, not as a lossy text
    // that names no file.
    write_file(files / "bad\xFFname.doc", "x");
    auto odd = converter.convert_doc_to_docx_base64("bad\xFFname.doc");
    ASSERT_TRUE(odd.has_value()) << odd.error().display();
    EXPECT_EQ(lines_of(read_file(log))[6], (files / "bad\xFFname.doc").string());
}

// --- the real LibreOffice ----------------------------------------------------------------------------

// LibreOffice runs are heavy: the suites that start one take turns, across test processes too.
class SofficeTurn {
public:
    // O_CLOEXEC keeps programs started by the test from inheriting the descriptor. flock blocks
    // until no other process holds the lock, which lasts while the descriptor stays open; if the
    // open fails the test runs without waiting.
    SofficeTurn() : fd_(::open("/tmp/cairnote-soffice-tests.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666)) {
        if (fd_.valid()) ::flock(fd_.get(), LOCK_EX);
    }

private:
    core::UniqueFd fd_;
};

// Returns the named entry of an in-memory ZIP archive, or a marker text when the data is not an
// archive or lacks the entry. The buffer is not handed to libzip to free, so archive must outlive
// the source.
std::string zip_entry(const std::string& archive, const char* name) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
    zip_t* zip = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    zip_error_fini(&error);
    if (!zip) {
        // When opening fails the source has no owner, so it is freed here; on success zip_discard
        // frees it along with the archive.
        if (source) zip_source_free(source);
        return "<not a ZIP archive>";
    }
    std::string content = "<no such entry>";
    if (zip_file_t* file = zip_fopen(zip, name, 0)) {
        content.clear();
        char buffer[8192];
        zip_int64_t count = 0;
        while ((count = zip_fread(file, buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<std::size_t>(count));
        zip_fclose(file);
    }
    zip_discard(zip);
    return content;
}

TEST(RealSofficeTest, ConvertsAWordDocumentItMadeBack) {
    SofficeTurn turn;
    TempDir home;
    TempDir temp;
    TempDir files;
    // A profile of its own, and a temporary folder the test can look into.
    ScopedEnv home_env("HOME", home.path().string());
    ScopedEnv tmpdir("TMPDIR", temp.path().string());
    const std::string phrase = "Cairnote keeps this known phrase";
    write_file(files / "Report.final.txt", phrase + "\n");
    // The real soffice turns the text file into Report.final.doc, allowing up to 120 seconds.
    auto made = services::run_program(
        "soffice", {"--headless", "--convert-to", "doc", "--outdir", files.path().string(), (files / "Report.final.txt").string()},
        std::chrono::seconds(120));
    ASSERT_TRUE(made && made->succeeded()) << "soffice writes the .doc: " << (made ? made->err : made.error().display());
    ASSERT_TRUE(fs::exists(files / "Report.final.doc"));

    commands::Registry registry;
    commands::register_converter_commands(registry);
    commands::Dispatcher dispatcher(registry, commands::CommandContext{}, 1);
    auto call = [&](std::string_view name, const core::Json& args) {
        std::optional<commands::Reply> reply;
        // The reply arrives through the callback; if none comes, the lambda returns a "no reply"
        // error.
        EXPECT_TRUE(dispatcher.invoke(name, &args, [&](commands::Reply r) { reply = std::move(r); }));
        return reply.value_or(std::unexpected(std::string("no reply")));
    };

    EXPECT_EQ(call("get_converter_status", core::Json::object()), Value("libre-office"));
    EXPECT_EQ(call("diagnose_doc_converter", core::Json::object())->dump(),
              R"({"libreOfficePath":"soffice","comAttempts":[],"active":"libre-office"})");
    auto reply = call("convert_doc_to_docx_base64", {{"path", (files / "Report.final.doc").string()}});

    ASSERT_TRUE(reply.has_value()) << reply.error();
    auto docx = core::base64_decode(reply->get<std::string>());
    ASSERT_TRUE(docx.has_value());
    EXPECT_NE(zip_entry(*docx, "word/document.xml").find(phrase), std::string::npos);
    // No conversion folder with the prefix may be left in the temporary folder.
    for (const auto& name : entries_of(temp.path()))
        EXPECT_NE(name.rfind("qv_doc_convert", 0), 0u) << "left behind: " << name;
}

}  // namespace
}  // namespace cairnote
