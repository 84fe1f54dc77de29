#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "commands/areas.hpp"
#include "core/files.hpp"
#include "services/markdown_import.hpp"
#include "services/notes.hpp"
#include "services/settings.hpp"
#include "support/lib/command_harness.hpp"
#include "support/lib/test_support.hpp"

namespace cairnote {
namespace {

namespace fs = std::filesystem;
using commands::Value;
using testing::markdown_registry;
using testing::RecordingEventSink;
using testing::TempDir;
using testing::write_file;

// Each test gets its own state folder, input folder, state and event sink, so nothing carries over
// between tests. Members are initialised in declaration order, and `state` uses `dir.path()`, so
// `dir` must stay declared before it.
class MarkdownImportTest : public ::testing::Test {
protected:
    TempDir dir;
    TempDir files;
    std::shared_ptr<AppState> state = testing::make_test_state(dir.path());
    // One sink lives for the whole test, so events from several `call`s pile up in the order they
    // were sent.
    RecordingEventSink events;

    // Runs a command through the dispatcher, as the interface would.
    commands::Reply call(std::string_view name, const core::Json& args) {
        // A new dispatcher is built on every call, over the fixture's state and sink, so commands
        // share the database but not dispatcher state.
        commands::Dispatcher dispatcher(markdown_registry(), commands::CommandContext{state, &events, dir.path()}, 1);
        std::optional<commands::Reply> reply;
        // The reply comes through the callback, not the return value; `invoke` returning true only
        // says the command was dispatched.
        EXPECT_TRUE(dispatcher.invoke(name, &args, [&](commands::Reply r) { reply = std::move(r); }));
        // If the callback never ran, an error reply stands in, so the test fails on a readable
        // message rather than on an empty optional.
        return reply.value_or(std::unexpected(std::string("no reply")));
    }

    // Unwraps both the database result and the optional, so a lookup error or a missing note
    // throws and fails the test at once.
    model::Note note(std::int64_t id) { return services::get_note_by_id(*state, id).value().value(); }

    // Counts only notes outside the trash; tests use it to show that a failed command left no row
    // behind.
    std::int64_t live_note_count() {
        auto db = state->lock_db().value();
        return db->query_row("SELECT COUNT(*) FROM notes WHERE is_deleted = 0", core::read_i64).value();
    }

    // Builds the string path of a name inside the input folder, which is the form the commands
    // take.
    std::string path(const std::string& name) { return (files / name).string(); }
};

// --- name rules ---------------------------------------------------------------------------------

TEST(FileNameRulesTest, StemsAndExtensions) {
    // A `nullopt` means the path has no stem or extension at all, which is a different outcome
    // from an empty extension.
    struct Case {
        const char* path;
        std::optional<std::string> stem;
        std::optional<std::string> extension;
    };
    // A trailing `/` or `/.` is dropped, so the stem comes from the last real component; `..`, the
    // root and the empty path have none. A name made of one leading dot plus letters is all stem:
    // ".md" gives stem ".md" and no extension. "a." gives stem "a" and an empty extension.
    const Case cases[] = {
        {"note.md", "note", "md"},
        {"dir/a.b.md", "a.b", "md"},
        {".hidden.md", ".hidden", "md"},
        {".md", ".md", std::nullopt},
        {"README", "README", std::nullopt},
        {"a.", "a", ""},
        {"dir/sub/", "sub", std::nullopt},
        {"dir/x.md/.", "x", "md"},
        {"dir/..", std::nullopt, std::nullopt},
        {"/", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    // Streaming the path into each check names the case that failed.
    for (const auto& c : cases) {
        EXPECT_EQ(core::file_stem_bytes(c.path), c.stem) << c.path;
        EXPECT_EQ(core::file_extension_bytes(c.path), c.extension) << c.path;
    }
    // A stem that is not UTF-8 has no text form; the path itself still has one.
    const std::string broken = "dir/caf\xE9.md";
    EXPECT_EQ(core::utf8_file_stem(broken), std::nullopt);
    EXPECT_EQ(core::utf8_file_extension(broken), "md");
    // The invalid byte comes back as U+FFFD, the Unicode replacement character, so a path can
    // always be shown even when its stem has no text form.
    EXPECT_EQ(core::path_text(broken), "dir/caf\uFFFD.md");
}

TEST(MarkdownTitleTest, TitleRule) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> title;
    };
    // Blank lines and CRLF before the first content line are skipped. A line counts as a title
    // only if it is `#` followed by an ASCII space. `#tag` and `##` lines are passed over, while
    // body text or a front matter key ends the search with no title. An ideographic space straight
    // after the marker does not make a heading, but one after the ASCII space is trimmed with the
    // others. Only one leading hash is removed, so "# ## Deep" keeps "## Deep".
    const Case cases[] = {
        {"heading first", "# Hello\nbody", "Hello"},
        {"blank lines and CRLF before", "\r\n  \n# Title\r\nbody", "Title"},
        {"outer spaces trimmed, inner kept", "#   two  words   \n", "two  words"},
        {"ideographic space trimmed", "#\u3000标题\u3000\n", std::nullopt},
        {"ideographic space after the marker", "# \u3000标题\u3000", "标题"},
        {"level two then level one", "## Sub\n# Main\n", "Main"},
        {"tag line passed over", "#tag\n\n# Real", "Real"},
        {"front matter key stops the search", "---\ntitle: x\n---\n# Weekly", std::nullopt},
        {"fences alone are passed over", "---\n---\n# After fences", "After fences"},
        {"body text first", "Intro\n# Late heading", std::nullopt},
        {"only a hash and spaces", "#   \nbody", std::nullopt},
        {"only the leading hashes are removed", "# ## Deep", "## Deep"},
        {"empty text", "", std::nullopt},
        {"no newline at the end", "# Last", "Last"},
    };
    // The case name is streamed so a failure shows which rule broke.
    for (const auto& c : cases) EXPECT_EQ(services::markdown_title(c.text), c.title) << c.name;
}

// --- scan ---------------------------------------------------------------------------------------

TEST_F(MarkdownImportTest, ScanKeepsExactMarkdownExtensionsAndDoesNotFollowLinks) {
    // The tree mixes files that must be listed with ones that must not: wrong-case extensions, a
    // bare ".md" name, another extension, file and folder links, and a folder whose own name ends
    // in ".md".
    const fs::path root = files / "tree";
    write_file(root / "a.md", "12345");
    write_file(root / "b.markdown", "b");
    write_file(root / "A.MD", "upper case is not listed");
    write_file(root / "c.Markdown", "mixed case is not listed");
    write_file(root / ".md", "a name that is only an extension has none");
    write_file(root / "notes.txt", "other extension");
    write_file(root / ".hidden.md", "hidden files are walked");
    write_file(root / ".hidden-dir" / "inside.md", "hidden folders are walked");
    write_file(root / "sub" / "deeper" / "deep.md", "no depth limit");
    write_file(files / "outside" / "outside.md", "reached only through a link");
    // A link to a listed file must not be listed a second time, and the linked folder leads to the
    // only copy of "outside.md".
    fs::create_symlink(root / "a.md", root / "link.md");
    fs::create_symlink(files / "outside", root / "linked-dir");
    fs::create_directory(root / "folder.md");

    const std::string root_text = root.string();
    // Each entry carries "path", "name" and "size". The order is not checked, so entries go into a
    // set.
    auto scanned = call("scan_markdown_folder", {{"path", root_text}}).value();
    std::set<std::pair<std::string, std::string>> found;
    for (const auto& file : scanned) found.emplace(file["path"], file["name"]);
    // Only the exact lowercase extensions "md" and "markdown" match, and hidden entries are
    // walked. The name is the stem. Neither link and neither ".md" folder nor bare ".md" file
    // shows up.
    EXPECT_EQ(found, (std::set<std::pair<std::string, std::string>>{
                         {root_text + "/a.md", "a"},
                         {root_text + "/b.markdown", "b"},
                         {root_text + "/.hidden.md", ".hidden"},
                         {root_text + "/.hidden-dir/inside.md", "inside"},
                         {root_text + "/sub/deeper/deep.md", "deep"},
                     }));
    auto a = std::find_if(scanned.begin(), scanned.end(), [](const Value& f) { return f["name"] == "a"; });
    // The size is the file's byte count: "12345" is 5.
    EXPECT_EQ((*a)["size"], 5);

    // The root itself may be a link to a folder.
    fs::create_symlink(root, files / "root-link");
    // A link given as the root is still followed, and the same five files are found under it.
    EXPECT_EQ(call("scan_markdown_folder", {{"path", (files / "root-link").string()}}).value().size(), 5u);
}

// A plain file and a missing path get the same error text, with the given path appended.
TEST_F(MarkdownImportTest, ScanRefusesAPathThatIsNotAFolder) {
    write_file(files / "file.md", "x");
    for (const auto& p : {path("file.md"), path("missing")})
        EXPECT_EQ(call("scan_markdown_folder", {{"path", p}}).error(), "参数无效: 路径不是文件夹: " + p) << p;
}

// Root reads every folder, so the unreadable folder is walked by another user in a child process.
TEST_F(MarkdownImportTest, ScanPassesOverFoldersItCannotRead) {
    const fs::path root = files / "tree";
    write_file(root / "open" / "seen.md", "x");
    write_file(root / "locked" / "hidden.md", "x");
    write_file(root / "top.md", "x");
    // Others are granted read and exec on the input folder so the unprivileged child can get into
    // the tree at all.
    fs::permissions(files.path(), fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);
    // No permission bits are left on "locked", so a non-root walker cannot list it.
    fs::permissions(root / "locked", fs::perms::none);

    // The pipe carries the child's list of names back to the parent.
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipe_fds[0]);
        // Privileges are dropped only when running as root. The group list and gid are changed
        // before the uid, because after `setresuid` the process may no longer change them. Exit
        // code 2 marks a failed drop, and the parent's status check catches it.
        if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                              setresuid(65534, 65534, 65534) != 0))
            _exit(2);
        std::string names;
        // The service is called directly, not through the dispatcher, so the child needs no state.
        for (const auto& file : services::scan_markdown_files(root)) names += file.name + "\n";
        (void)!write(pipe_fds[1], names.data(), names.size());
        // `_exit` ends the child without running the test framework's exit handlers or the
        // fixture's destructors a second time.
        _exit(0);
    }
    // The parent must close its own write end, or `read` would never see end of file once the
    // child exits.
    close(pipe_fds[1]);
    std::string output;
    char buffer[256];
    // Reads until end of file, which comes when the child's write end closes on exit.
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, n);
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // The child must have exited normally with 0, which rules out a failed privilege drop or a
    // crash.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::multiset<std::string> names;
    // Splits the output at each newline; every name ends with one.
    for (std::size_t start = 0, end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
        names.insert(output.substr(start, end - start));
    // The scan gives no error: the locked folder's file is simply missing from the list.
    EXPECT_EQ(names, (std::multiset<std::string>{"seen", "top"}));
}

// --- import -------------------------------------------------------------------------------------

TEST_F(MarkdownImportTest, ImportCountsErrorsAndEventsInFileOrder) {
    // The folder exists so notes can point at it. The checkpoint setting gets a distinctive value
    // so the test can tell whether the import restored it.
    std::int64_t folder_id;
    {
        auto db = state->lock_db().value();
        db->execute("INSERT INTO folders (name) VALUES ('收件箱')").value();
        folder_id = db->last_insert_rowid();
        db->execute_batch("PRAGMA wal_autocheckpoint = 777").value();
    }
    // The cases are a heading after a blank line, a front matter file, a file of whitespace
    // including an ideographic space, a file that is not UTF-8, and a ".markdown" file with no
    // heading.
    write_file(files / "titled.md", "\n# 标题\n正文\n");
    write_file(files / "weekly.md", "---\ntitle: ignored\n---\n# Not the title\n");
    write_file(files / "blank.md", "  \n\t\n\u3000\n");
    write_file(files / "latin1.md", "caf\xE9\n");
    write_file(files / "plain.markdown", "no heading\n");
    // The list also holds a missing file and "titled.md" a second time; a repeat is imported
    // again, not skipped.
    const std::vector<std::string> paths{path("titled.md"), path("weekly.md"),  path("blank.md"),
                                         path("latin1.md"), path("missing.md"), path("plain.markdown"),
                                         path("titled.md")};

    // Seven paths split into 4 imported (titled, weekly, plain and titled again), 1 skipped (the
    // blank file) and 2 errors. Each error is prefixed by the file's stem and keeps the file's
    // order.
    auto reply = call("import_selected_files", {{"filePaths", paths}, {"folderId", folder_id}}).value();
    EXPECT_EQ(reply.dump(),
              Value({{"imported", 4},
                     {"skipped", 1},
                     {"errors",
                      {"latin1: 读取失败 - stream did not contain valid UTF-8",
                       "missing: 读取失败 - No such file or directory (os error 2)"}}})
                  .dump());

    // One progress event per path, failures and skips included, then one done event.
    ASSERT_EQ(events.events().size(), paths.size() + 1);
    const char* names[] = {"titled", "weekly", "blank", "latin1", "missing", "plain", "titled"};
    for (std::size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(events.events()[i].first, "import:progress") << i;
        // "current" counts from 1, "total" is the list length, and "file_name" is the stem, never
        // the path.
        EXPECT_EQ(events.events()[i].second.dump(),
                  Value({{"current", i + 1}, {"total", paths.size()}, {"file_name", names[i]}}).dump());
    }
    EXPECT_EQ(events.events().back().first, "import:done");
    // The done event carries the same object the command returns.
    EXPECT_EQ(events.events().back().second, reply);

    auto db = state->lock_db().value();
    // The log's checkpoints, held off during the import, are back as they were.
    EXPECT_EQ(db->query_row("PRAGMA wal_autocheckpoint", core::read_i64).value(), 777);
    // Ordering by id gives insertion order, which should follow the file list.
    auto rows = db->query_all(
                      "SELECT title, content, folder_id, source_file_path, source_file_type FROM notes ORDER BY id",
                      [](const core::Row& r) -> Result<std::vector<std::string>> {
                          return std::vector<std::string>{TRY(r.text(0)), TRY(r.text(1)), std::to_string(TRY(r.i64(2))),
                                                          TRY(r.opt_text(3)).value_or("NULL"), TRY(r.text(4))};
                      })
                    .value();
    const std::string folder = std::to_string(folder_id);
    // "weekly" and "plain" take their stem as title: front matter ends the title search, and
    // "plain" has no heading. Imported notes keep no source path, unlike opened ones, and even a
    // ".markdown" file is stored with type "md".
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{
                        {"标题", "\n# 标题\n正文\n", folder, "NULL", "md"},
                        {"weekly", "---\ntitle: ignored\n---\n# Not the title\n", folder, "NULL", "md"},
                        {"plain", "no heading\n", folder, "NULL", "md"},
                        {"标题", "\n# 标题\n正文\n", folder, "NULL", "md"},
                    }));
}

// No folder with id 424242 exists, so the insert breaks the foreign key. The file was read, so the
// error is prefixed by the note's title, not the stem.
TEST_F(MarkdownImportTest, CreationFailureNamesTheTitleAndTheImportGoesOn) {
    write_file(files / "first.md", "# 第一篇\n");
    auto reply = call("import_selected_files", {{"filePaths", {path("first.md")}}, {"folderId", 424242}}).value();
    EXPECT_EQ(reply["imported"], 0);
    EXPECT_EQ(reply["errors"], Value({"第一篇: 导入失败 - 数据库错误: FOREIGN KEY constraint failed"}));
    // One file gives exactly one progress event, then done, even when it fails.
    EXPECT_EQ(events.names(), (std::vector<std::string>{"import:progress", "import:done"}));
}

// Notes are written in batches; a refused note must fail alone, and every outcome keeps its file's
// place in the error list, across batch boundaries too.
TEST_F(MarkdownImportTest, RefusedNotesFailAloneAndErrorsStayInFileOrder) {
    {
        auto db = state->lock_db().value();
        // The trigger rejects any note whose title starts with "refuse", so chosen files fail at
        // insert while their neighbours succeed.
        db->execute_batch("CREATE TRIGGER refuse_marked BEFORE INSERT ON notes WHEN new.title LIKE 'refuse%' "
                          "BEGIN SELECT RAISE(ABORT, 'refused by test'); END")
            .value();
    }
    std::vector<std::string> paths;
    std::vector<std::string> expected_errors;
    // The refused indices sit at the start, on both sides of 499/500 and at the very end; 498 is
    // never written, so it fails at reading instead.
    for (int i = 0; i < 1200; ++i) {
        std::string name = fmt::format("n{:04}", i);
        if (i == 7 || i == 499 || i == 500 || i == 1199) {
            write_file(files / (name + ".md"), "# refuse " + name);
            expected_errors.push_back("refuse " + name + ": 导入失败 - 数据库错误: refused by test");
        } else if (i == 498) {
            expected_errors.push_back(name + ": 读取失败 - No such file or directory (os error 2)");
        } else {
            write_file(files / (name + ".md"), "body " + name);
        }
        paths.push_back(path(name + ".md"));
    }
    auto reply = call("import_selected_files", {{"filePaths", paths}}).value();
    // 1200 files less 4 refused and 1 missing leaves 1195, and the database agrees, so no refused
    // note stayed and no good note was lost.
    EXPECT_EQ(reply["imported"], 1195);
    EXPECT_EQ(reply["errors"], Value(expected_errors));
    EXPECT_EQ(live_note_count(), 1195);
}

// A batch writes the full-text index with large leaves and puts the index's setting back in the
// same transaction: afterwards the setting reads as before and every imported note is found.
TEST_F(MarkdownImportTest, ImportLeavesTheFullTextIndexSettingsAsTheyWere) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> stored;  // the 'pgsz' row before the import, if any
    } cases[] = {{"index default", std::nullopt}, {"own leaf size", 8000}};
    // The counter runs across both cases, so every note's unique word differs from the earlier
    // case's.
    int file = 0;
    for (const auto& c : cases) {
        {
            auto db = state->lock_db().value();
            // With no 'pgsz' row the index uses its default. Otherwise the FTS5 special insert
            // sets it, which writes that row.
            db->execute("DELETE FROM notes_fts_config WHERE k = 'pgsz'").value();
            if (c.stored) db->execute("INSERT INTO notes_fts(notes_fts, rank) VALUES('pgsz', ?1)", *c.stored).value();
        }
        std::vector<std::string> paths;
        for (int i = 0; i < 1500; ++i, ++file) {
            // Fifty words of its own per note, so that one statement's share fills more than a leaf.
            std::string body = fmt::format("# 第{}篇\n词 w{}x 和一些正文", file, file);
            for (int word = 0; word < 50; ++word) body += fmt::format(" t{}", file * 50 + word);
            write_file(files / fmt::format("n{}.md", file), body);
            paths.push_back(path(fmt::format("n{}.md", file)));
        }
        EXPECT_EQ(call("import_selected_files", {{"filePaths", paths}}).value()["imported"], 1500) << c.name;

        auto db = state->lock_db().value();
        // Reads the stored row back; it must be absent or hold the same value as before the
        // import.
        auto stored = db->query_optional("SELECT v FROM notes_fts_config WHERE k = 'pgsz'", core::read_i64).value();
        EXPECT_EQ(stored, c.stored) << c.name;
        // The FTS5 integrity check fails the statement if the index does not agree with the notes.
        EXPECT_TRUE(db->execute("INSERT INTO notes_fts(notes_fts) VALUES('integrity-check')")) << c.name;
        // The import's own leaves are the large ones.
        EXPECT_GT(db->query_row("SELECT MAX(LENGTH(block)) FROM notes_fts_data", core::read_i64).value(), 8000);
        // Probes the first, a middle and the last note of this case's batch.
        for (int probe : {file - 1500, file - 700, file - 1}) {
            auto hits = db->query_row("SELECT COUNT(*) FROM notes_fts WHERE notes_fts MATCH ?1", core::read_i64,
                                      fmt::format("\"w{}x\"", probe));
            EXPECT_EQ(hits.value(), 1) << c.name << " " << probe;
        }
    }
}

TEST_F(MarkdownImportTest, PoisonedLockFailsEachNoteInItsPlace) {
    write_file(files / "ok.md", "# 好\n");
    // Throwing while the guard is held leaves the lock poisoned for every later `lock_db` call.
    EXPECT_THROW(
        {
            auto db = state->lock_db();
            throw std::logic_error("a task failed while holding the lock");
        },
        std::logic_error);
    // The missing file fails at reading, before the lock is needed; the readable one fails at note
    // creation with the poisoned-lock message. Both keep their place in the list.
    auto reply = call("import_selected_files", {{"filePaths", {path("missing.md"), path("ok.md")}}}).value();
    EXPECT_EQ(reply["errors"], Value({"missing: 读取失败 - No such file or directory (os error 2)",
                                      "好: 导入失败 - poisoned lock: another task failed inside"}));
    EXPECT_EQ(reply["imported"], 0);
}

// An empty list sends no progress events, only done, and the reply holds zero counts and an empty
// error list.
TEST_F(MarkdownImportTest, EmptyListSendsOnlyDone) {
    auto reply = call("import_selected_files", {{"filePaths", Value::array()}}).value();
    EXPECT_EQ(reply.dump(), R"({"imported":0,"skipped":0,"errors":[]})");
    ASSERT_EQ(events.names(), std::vector<std::string>{"import:done"});
    EXPECT_EQ(events.events()[0].second, reply);
}

// --- open ---------------------------------------------------------------------------------------

TEST_F(MarkdownImportTest, OpenCreatesThenSyncsOnlyWhenTheFileChanged) {
    write_file(files / "journal.md", "# 日记\n第一天\n");
    // The first open creates the note; "wasSynced" is false because there was nothing to sync.
    auto first = call("open_markdown_file", {{"filePath", path("journal.md")}}).value();
    EXPECT_EQ(first["wasSynced"], false);
    const std::int64_t id = first["noteId"];
    auto created = note(id);
    EXPECT_EQ(created.title, "日记");
    // The link is stored as the canonical path, so any spelling of the same file finds it.
    EXPECT_EQ(created.source_file_path, fs::canonical(files / "journal.md").string());
    EXPECT_EQ(created.source_file_type, "md");

    // The same file by another name (a dot component, a link) is the same note; unchanged text
    // changes nothing.
    fs::create_symlink(files / "journal.md", files / "alias.md");
    for (const auto& name : {(files / "." / "journal.md").string(), path("alias.md")}) {
        auto again = call("open_markdown_file", {{"filePath", name}}).value();
        EXPECT_EQ(again.dump(), Value({{"noteId", id}, {"wasSynced", false}, {"conflict", false}}).dump()) << name;
    }
    // An unchanged "updated_at" shows that the repeat opens wrote nothing.
    EXPECT_EQ(note(id).updated_at, created.updated_at);

    // Capture starts only now, so the only expected message comes from the open that syncs.
    testing::LogCapture log;
    write_file(files / "journal.md", "# 改过的标题\n第二天\n");
    auto synced = call("open_markdown_file", {{"filePath", path("journal.md")}}).value();
    EXPECT_EQ(synced.dump(), Value({{"noteId", id}, {"wasSynced", true}, {"conflict", false}}).dump());
    EXPECT_EQ(note(id).content, "# 改过的标题\n第二天\n");
    EXPECT_EQ(note(id).title, "日记");  // the title stays as it was
    // Exactly one message goes to this log target, naming the canonical path and the note id.
    EXPECT_EQ(log.messages("cairnote_lib::services::import"),
              std::vector<std::string>{"[open-md] 检测到 " + fs::canonical(files / "journal.md").string() +
                                       " 内容变化，已同步到笔记 #" + std::to_string(id)});
    EXPECT_EQ(live_note_count(), 1);
}

// A body saved in the program since it last took the file's text is never replaced unasked:
// while the file holds nothing new it stays; when the file changed too the open changes nothing
// and says so, and the user's choice then replaces it (the replaced body kept in the trash) or
// keeps it (the file's text as it is now counts as seen).
TEST_F(MarkdownImportTest, OpenNeverReplacesABodyChangedInTheProgramUnasked) {
    // Each step may write the file, save a body in the program and pass a choice before opening,
    // then checks the reply, the body and the trash.
    struct Step {
        std::optional<std::string> file;     // written to the file before the open
        std::optional<std::string> program;  // saved as the note's body before the open
        std::optional<std::string> choice;
        bool synced;
        bool conflict;
        std::string body;                    // the note's body afterwards
        std::vector<std::string> trash;      // bodies in the trash afterwards
    };
    struct Case {
        std::string name;
        std::vector<Step> steps;
        bool forget_fingerprint = false;     // a link made before fingerprints were kept
    } cases[] = {
        {"only the file changed: it syncs",
         {{"第二版\n", {}, {}, true, false, "第二版\n", {}}}},
        {"only the note changed: it stays",
         {{{}, "程序里写的\n", {}, false, false, "程序里写的\n", {}}}},
        {"both changed: nothing is replaced unasked",
         {{"第二版\n", "程序里写的\n", {}, false, true, "程序里写的\n", {}},
          {{}, {}, {}, false, true, "程序里写的\n", {}}}},
        {"both changed, replaced: the body replaced goes to the trash",
         {{"第二版\n", "程序里写的\n", {}, false, true, "程序里写的\n", {}},
          {{}, {}, "replace", true, false, "第二版\n", {"程序里写的\n"}},
          {"第三版\n", {}, {}, true, false, "第三版\n", {"程序里写的\n"}}}},
        {"both changed, kept: the same file asks no more, a newer one asks again",
         {{"第二版\n", "程序里写的\n", "keep", false, false, "程序里写的\n", {}},
          {{}, {}, {}, false, false, "程序里写的\n", {}},
          {"第三版\n", {}, {}, false, true, "程序里写的\n", {}}}},
        {"the note saved back to the file's text follows the file again",
         {{{}, "程序里写的\n", {}, false, false, "程序里写的\n", {}},
          {"程序里写的\n", {}, {}, false, false, "程序里写的\n", {}},
          {"第二版\n", {}, {}, true, false, "第二版\n", {}}}},
        {"a link without a fingerprint asks when the two differ",
         {{"第二版\n", {}, {}, false, true, "第一版\n", {}},
          {{}, {}, "replace", true, false, "第二版\n", {"第一版\n"}}},
         true},
        {"a link without a fingerprint follows a file it equals",
         {{{}, {}, {}, false, false, "第一版\n", {}},
          {"第二版\n", {}, {}, true, false, "第二版\n", {}}},
         true},
    };
    // Each case gets its own numbered file, so it gets its own note, link and fingerprint.
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path(fmt::format("计划{}.md", ++round));
        write_file(file, "第一版\n");
        // The first open creates the note from the first version and records what it took from the
        // file.
        const std::int64_t id = call("open_markdown_file", {{"filePath", file}}).value()["noteId"];
        if (c.forget_fingerprint)
            ASSERT_TRUE(services::delete_config_value(*state, services::synced_text_setting(id)).value());
        int step_number = 0;
        for (const auto& step : c.steps) {
            SCOPED_TRACE(++step_number);
            if (step.file) write_file(file, *step.file);
            if (step.program)
                ASSERT_TRUE(services::update_note(*state, id, {.title = note(id).title, .content = *step.program,
                                                               .folder_id = std::nullopt}));
            core::Json args = {{"filePath", file}};
            // "choice" is sent only on steps that give one, as the user's answer to an earlier
            // conflict.
            if (step.choice) args["choice"] = *step.choice;
            auto reply = call("open_markdown_file", args).value();
            EXPECT_EQ(reply.dump(),
                      Value({{"noteId", id}, {"wasSynced", step.synced}, {"conflict", step.conflict}}).dump());
            const auto now = note(id);
            EXPECT_EQ(now.content, step.body);
            auto db = state->lock_db().value();
            // A replaced body goes to the trash as its own note, titled with the current title
            // plus the suffix "（替换前）".
            auto trashed = db->query_all("SELECT content FROM notes WHERE is_deleted = 1 AND title = ?1",
                                         [](const core::Row& row) { return row.text(0); }, now.title + "（替换前）");
            EXPECT_EQ(trashed.value(), step.trash);
        }
    }
}

// An unknown choice is refused before any note is created, even for a readable file that has no
// link yet.
TEST_F(MarkdownImportTest, OpenRefusesAnUnknownChoice) {
    write_file(files / "plan.md", "text\n");
    EXPECT_EQ(call("open_markdown_file", {{"filePath", path("plan.md")}, {"choice", "overwrite"}}).error(),
              "参数无效: 未知的选择: overwrite");
    EXPECT_EQ(live_note_count(), 0);
}

TEST_F(MarkdownImportTest, OpenMakesANewNoteWhenTheLinkedOneIsInTheTrash) {
    write_file(files / "doc.md", "body only\n");
    // With no heading the title falls back to the stem, "doc".
    std::int64_t first = call("open_markdown_file", {{"filePath", path("doc.md")}}).value()["noteId"];
    EXPECT_EQ(note(first).title, "doc");
    ASSERT_TRUE(services::move_note_to_trash(*state, first).has_value());

    // A link to a note in the trash does not count: a new note is created, and the trashed one
    // keeps its body.
    auto reopened = call("open_markdown_file", {{"filePath", path("doc.md")}}).value();
    EXPECT_NE(reopened["noteId"], first);
    EXPECT_EQ(reopened["wasSynced"], false);
    EXPECT_EQ(note(first).content, "body only\n");
}

// The note and its file link are written together: when the link cannot be recorded, no note
// is left behind, and once it can, every later open finds the one note.
TEST_F(MarkdownImportTest, OpenCreatesTheNoteAndItsLinkTogetherOrNeither) {
    write_file(files / "linked.md", "# Linked\nbody\n");
    // The temporary trigger refuses any update that sets the source path, so the note's insert
    // succeeds and only the link write fails.
    testing::expect_ok(testing::expect_ok(state->lock_db())->execute_batch(
        "CREATE TEMP TRIGGER refuse_link BEFORE UPDATE OF source_file_path ON notes "
        "BEGIN SELECT RAISE(ABORT, 'link refused'); END"));
    // The error from the link write comes back as is; the note's insert is undone with it.
    EXPECT_EQ(call("open_markdown_file", {{"filePath", path("linked.md")}}).error(), "数据库错误: link refused");
    EXPECT_EQ(live_note_count(), 0);

    testing::expect_ok(testing::expect_ok(state->lock_db())->execute_batch("DROP TRIGGER refuse_link"));
    std::int64_t id = call("open_markdown_file", {{"filePath", path("linked.md")}}).value()["noteId"];
    // Once the link is written, a second open finds the same note and creates no other.
    EXPECT_EQ(call("open_markdown_file", {{"filePath", path("linked.md")}}).value()["noteId"], id);
    EXPECT_EQ(note(id).source_file_type, "md");
    EXPECT_EQ(live_note_count(), 1);
}

TEST_F(MarkdownImportTest, OpenFailures) {
    write_file(files / "latin1.md", "caf\xE9");
    write_file(files / "blank.md", " \n ");
    struct Case {
        std::string path;
        std::string error;
    };
    // Read errors give the path and the cause in parentheses. A file of only whitespace is refused
    // here, while the import only skips it.
    const Case cases[] = {
        {path("latin1.md"), "读取文件失败: " + path("latin1.md") + " (stream did not contain valid UTF-8)"},
        {path("missing.md"), "读取文件失败: " + path("missing.md") + " (No such file or directory (os error 2))"},
        {path("blank.md"), "参数无效: 文件内容为空: " + path("blank.md")},
    };
    for (const auto& c : cases) EXPECT_EQ(call("open_markdown_file", {{"filePath", c.path}}).error(), c.error);
    // None of the failed opens left a note.
    EXPECT_EQ(live_note_count(), 0);
}

TEST_F(MarkdownImportTest, PendingLaunchPathIsTakenOnce) {
    *state->pending_open_md.lock().value() = "/home/me/launch.md";
    EXPECT_EQ(call("take_pending_open_md_path", Value::object()).value(), "/home/me/launch.md");
    // The first take empties the slot, so a second take returns null.
    EXPECT_EQ(call("take_pending_open_md_path", Value::object()).value(), nullptr);
}

}  // namespace
}  // namespace cairnote
