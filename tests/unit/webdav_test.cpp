/*
 * Exercises the WebDAV sync commands through a CommandHarness against two kinds of local server: a
 * real WebDAV server serving a temporary folder, and a ScriptedHttpServer that answers from a
 * queue of responses and records each request. Each fixture points XDG_CONFIG_HOME at a fresh
 * temporary folder before it builds a harness, so each harness starts from its own config home.
 * The fixture tests run the push, list, preview, pull and connection-test commands. They then
 * check the served folder, the sync_history rows and the exact reply text. The last tests call the
 * listing parser, the snapshot filter and the package name and URL helpers directly, each with a
 * table of cases.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "services/sync.hpp"
#include "services/sync_archive.hpp"
#include "services/webdav.hpp"
#include "services/sync_scheduler.hpp"
#include "services/webdav_password.hpp"
#include "support/lib/command_harness.hpp"
#include "support/lib/scripted_http_server.hpp"
#include "support/lib/test_support.hpp"
#include "support/lib/webdav_server.hpp"

namespace cairnote {
namespace {

namespace fs = std::filesystem;
using core::Json;
using testing::CommandHarness;
using testing::ScriptedHttpServer;
using testing::ScriptedResponse;
using testing::TempDir;
using testing::WebDavServer;
using testing::write_file;

// Credentials the WebDAV servers are started with and the default for typed passwords. The
// password holds a blank, so the encoded Basic credentials carry a space.
constexpr const char* kUser = "alice";
constexpr const char* kPassword = "s3cret pass";

// A sync scope with every category switched on. Push and export tests pass it so that packages
// hold notes, images and the other categories.
Json all_scope() {
    return {{"notes", true}, {"images", true}, {"pdfs", true}, {"sources", true}, {"settings", true}};
}

// One sync_history row as read back by history(). The error column is nullable, and stats keeps
// the raw stats_json text, which tests compare as a string, for example "{}" after a failed run.
struct HistoryRow {
    std::string direction;
    bool success = false;
    std::optional<std::string> error;
    std::string stats;
};

// Locks the app database and reads every sync_history row in id order, so back() is the latest
// run. Any database error fails the test through expect_ok.
std::vector<HistoryRow> history(AppState& state) {
    auto db = testing::expect_ok(state.lock_db());
    return testing::expect_ok(db->query_all(
        "SELECT direction, success, error, stats_json FROM sync_history ORDER BY id",
        [](const core::Row& row) -> Result<HistoryRow> {
            // Fields are read in the SELECT's column order: direction, success flag, nullable
            // error, stats_json.
            return HistoryRow{TRY(row.text(0)), TRY(row.flag(1)), TRY(row.opt_text(2)), TRY(row.text(3))};
        }));
}

// Lists up to 100 notes and returns their titles sorted by bytes, so the checks do not depend on
// list order. In UTF-8, 乙 (U+4E59) sorts before 甲 (U+7532), which is why expected vectors read
// {"乙", "甲"}.
std::vector<std::string> note_titles(CommandHarness& h) {
    std::vector<std::string> titles;
    auto page = h.value("list_notes", {{"query", {{"page_size", 100}}}});
    for (const auto& note : page.at("items"))
        titles.push_back(note.at("title").get<std::string>());
    std::ranges::sort(titles);
    return titles;
}

// Creates a note with no folder whose content is derived from its title.
void create_note(CommandHarness& h, const std::string& title) {
    h.value("create_note", {{"input", {{"title", title}, {"content", "正文 " + title}, {"folder_id", nullptr}}}});
}

// Builds a sync package in memory, with the entries in the order given and stamped with the
// current time. Tests use it to place partial or malformed packages on the server.
std::string package_with(const std::vector<std::pair<std::string, std::string>>& entries) {
    auto writer = testing::expect_ok(services::PackageWriter::create(std::time(nullptr)));
    for (const auto& [name, bytes] : entries) testing::expect_ok(writer.add(name, bytes));
    return testing::expect_ok(std::move(writer).finish());
}

// A package holding only a manifest that names `device`.
std::string manifest_package(const std::string& device) {
    // Only the device reaches the tests that use this; the other manifest fields are fixed.
    return package_with({{"manifest.json", services::manifest_text({.schemaVersion = 1,
                                                                    .device = device,
                                                                    .exportedAt = "2026-01-01T00:00:00",
                                                                    .appVersion = "1.0.0",
                                                                    .scope = {},
                                                                    .stats = {}})}});
}

// Every test stands in a machine name of its own; the real one comes back afterwards.
class DeviceName {
public:
    // The override lasts as long as the object, so tests scope a DeviceName in a block to limit
    // the name to the calls inside it.
    explicit DeviceName(std::string name) { services::override_device_name(std::move(name)); }
    // Passing nullopt clears the override, so calls after the block see the machine's name again.
    ~DeviceName() { services::override_device_name(std::nullopt); }
};

// Fixture with a live WebDAV server rooted at `served`, an empty backup folder that most commands
// target, and harness `a` on its own data folder dir_a.
class WebDavTest : public ::testing::Test {
protected:
    // Exported as XDG_CONFIG_HOME in SetUp before `a` is built, so the harness starts with an
    // empty config home.
    TempDir config;
    TempDir served;
    TempDir dir_a;
    std::unique_ptr<WebDavServer> server;
    std::unique_ptr<CommandHarness> a;
    // The server URL plus /backup; config_json uses it when no URL is given.
    std::string folder_url;

    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        // The folder must exist beforehand, because the commands report a missing folder rather
        // than create it (see UploadIntoAMissingFolder).
        fs::create_directories(served / "backup");
        server = std::make_unique<WebDavServer>(served.path(), kUser, kPassword);
        // A server that fails to start stops SetUp and prints the server's log.
        ASSERT_TRUE(server->started()) << server->log();
        folder_url = server->url() + "/backup";
        a = std::make_unique<CommandHarness>(dir_a.path());
    }

    // Builds the connection record. The password defaults to kPassword; nullopt leaves the key out
    // so a stored password is used; an empty url means folder_url.
    Json config_json(std::optional<std::string> password = kPassword, std::string url = "") const {
        Json c = {{"url", url.empty() ? folder_url : url}, {"username", kUser}};
        if (password) c["password"] = *password;
        return c;
    }
};

// sync_webdav_test is checked for success, trailing slashes, wrong and empty passwords, a missing
// folder and an unreachable port. None of these runs adds a history row.
TEST_F(WebDavTest, ConnectionTestTexts) {
    // Stored before the cases run, so every case has a saved password it could fall back to.
    a->value("sync_save_webdav_password", {{"username", kUser}, {"password", kPassword}});
    struct Case {
        const char* name;
        std::string url;
        std::string password;
        std::string expected;
    };
    const Case cases[] = {
        {"ok", folder_url, kPassword, "null"},
        {"trailing slashes", folder_url + "///", kPassword, "null"},
        {"wrong password", folder_url, "wrong", "ERR 认证失败，请检查用户名/密码"},
        // The stored password plays no part in a test: an empty one is sent as it is.
        {"empty password", folder_url, "", "ERR 认证失败，请检查用户名/密码"},
        {"missing folder", server->url() + "/missing", kPassword,
         "ERR 云端文件夹不存在，请先在 WebDAV 服务端创建该文件夹"},
    };
    // run() returns the reply as text: "null" for an ok result with no value, or "ERR " followed
    // by the message.
    for (const auto& c : cases) {
        EXPECT_EQ(a->run("sync_webdav_test", {{"url", c.url}, {"username", kUser}, {"password", c.password}}),
                  c.expected)
            << c.name;
    }
    // Nothing listens on a port the server just gave up.
    std::string closed_url;
    {
        ScriptedHttpServer gone;
        closed_url = gone.url();
    }
    EXPECT_TRUE(a->run("sync_webdav_test", {{"url", closed_url}, {"username", kUser}, {"password", kPassword}})
                    .starts_with("ERR 网络错误: "));
    // Connection tests never write to sync_history, whether they pass or fail.
    EXPECT_EQ(history(*a->state).size(), 0u);
}

// Two harnesses push under different device names. A third harness then lists the packages,
// previews them and pulls each one, in merge mode and then in overwrite mode.
TEST_F(WebDavTest, PushFromTwoMachinesThenListPreviewAndPull) {
    create_note(*a, "甲");
    create_note(*a, "乙");
    write_file(dir_a / "qv_assets/images/1/a.png", "png from a");
    {
        DeviceName host("Office-Mac.local");
        auto pushed = a->value("sync_webdav_push", {{"scope", all_scope()}, {"config", config_json()}});
        EXPECT_EQ(pushed.at("stats").at("notesCount"), 2);
        EXPECT_EQ(pushed.at("stats").at("imagesCount"), 1);
        // The package name comes from the device name: "Office-Mac.local" is lowercased and its
        // dot becomes an underscore.
        EXPECT_TRUE(fs::exists(served / "backup/qv-sync-office-mac_local.zip"));
    }
    auto rows = history(*a->state);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].direction, "push");
    EXPECT_TRUE(rows[0].success);
    // The stored stats text must begin with notesCount, so the key order of stats_json is part of
    // what is checked.
    EXPECT_TRUE(rows[0].stats.starts_with(R"({"notesCount":2,)")) << rows[0].stats;

    // A second machine pushes with its stored password.
    TempDir dir_b;
    CommandHarness b(dir_b.path());
    create_note(b, "丙");
    write_file(dir_b / "qv_assets/images/9/b.png", "png from b");
    b.value("sync_save_webdav_password", {{"username", kUser}, {"password", kPassword}});
    {
        DeviceName host("Zeta PC");
        // An empty typed password falls back to b's stored one. PasswordResolution shows that the
        // same empty value fails when nothing is stored.
        b.value("sync_webdav_push", {{"scope", all_scope()}, {"config", config_json("")}});
    }
    // Files that are not packages, and a folder, are not listed.
    write_file(served / "backup/notes.txt", "x");
    // Upper-case prefix and suffix do not match: the package filter is case-sensitive.
    write_file(served / "backup/QV-SYNC-LOUD.ZIP", "x");
    fs::create_directories(served / "backup/qv-sync-folder.zip");

    // The listing gives filename and device pairs ordered by device. The device here is the text
    // between "qv-sync-" and ".zip", not the host name.
    EXPECT_EQ(a->value("sync_webdav_list_snapshots", {{"config", config_json()}}),
              Json::parse(R"([{"filename":"qv-sync-office-mac_local.zip","device":"office-mac_local"},
                              {"filename":"qv-sync-zeta_pc.zip","device":"zeta_pc"}])"));

    // A preview reads the package's manifest, so the device is the original "Zeta PC" rather than
    // the listed "zeta_pc".
    auto other = a->value("sync_webdav_preview", {{"config", config_json()}, {"filename", "qv-sync-zeta_pc.zip"}});
    EXPECT_EQ(other.at("device"), "Zeta PC");
    EXPECT_EQ(other.at("stats").at("notesCount"), 1);
    {
        DeviceName host("Office-Mac.local");
        // A null filename previews this machine's own package, whose name follows the current
        // device name.
        auto own = a->value("sync_webdav_preview", {{"config", config_json()}, {"filename", nullptr}});
        EXPECT_EQ(own.at("device"), "Office-Mac.local");
    }
    EXPECT_EQ(history(*a->state).size(), 1u);  // a preview leaves no row

    // A third folder takes a's package in merge mode, then b's in overwrite mode.
    TempDir dir_c;
    CommandHarness c(dir_c.path());
    write_file(dir_c / "qv_assets/images/5/local.png", "local");
    // Merge adds a's notes and image 1 and keeps c's local image 5.
    auto merged = c.value("sync_webdav_pull",
                          {{"mode", "merge"}, {"config", config_json()}, {"filename", "qv-sync-office-mac_local.zip"}});
    EXPECT_EQ(merged.at("device"), "Office-Mac.local");
    EXPECT_EQ(note_titles(c), (std::vector<std::string>{"乙", "甲"}));
    EXPECT_EQ(testing::read_file(dir_c / "qv_assets/images/1/a.png"), "png from a");
    EXPECT_TRUE(fs::exists(dir_c / "qv_assets/images/5/local.png"));

    // Overwrite replaces notes and assets as a whole: b's image 9 arrives, while local.png and the
    // merged a.png are gone.
    c.value("sync_webdav_pull", {{"mode", "overwrite"}, {"config", config_json()}, {"filename", "qv-sync-zeta_pc.zip"}});
    EXPECT_EQ(note_titles(c), (std::vector<std::string>{"丙"}));
    EXPECT_TRUE(fs::exists(dir_c / "qv_assets/images/9/b.png"));
    EXPECT_FALSE(fs::exists(dir_c / "qv_assets/images/5/local.png"));
    EXPECT_FALSE(fs::exists(dir_c / "qv_assets/images/1/a.png"));

    // A package that is not there is a failed pull in the history.
    EXPECT_EQ(c.run("sync_webdav_pull",
                    {{"mode", "merge"}, {"config", config_json()}, {"filename", "qv-sync-nobody.zip"}}),
              "ERR 未找到: 云端暂无同步数据，请先推送");
    // The failed pull is still recorded, with its message minus the "ERR " prefix and stats "{}".
    auto pulls = history(*c.state);
    ASSERT_FALSE(pulls.empty());
    EXPECT_EQ(pulls.back().direction, "pull");
    EXPECT_FALSE(pulls.back().success);
    EXPECT_EQ(pulls.back().error, "未找到: 云端暂无同步数据，请先推送");
    EXPECT_EQ(pulls.back().stats, "{}");
}

// The password is chosen in this order: a typed non-empty value, else the one stored for the
// username, else an error before any request is sent.
TEST_F(WebDavTest, PasswordResolution) {
    // No typed and no stored password: no request and no history row.
    for (const auto& config : {config_json(std::nullopt), config_json("")}) {
        EXPECT_EQ(a->run("sync_webdav_push", {{"scope", all_scope()}, {"config", config}}),
                  "ERR 未配置密码，请先在设置中保存 WebDAV 密码");
        EXPECT_EQ(a->run("sync_webdav_pull", {{"mode", "merge"}, {"config", config}}),
                  "ERR 未配置密码，请先在设置中保存 WebDAV 密码");
        EXPECT_EQ(a->run("sync_webdav_list_snapshots", {{"config", config}}),
                  "ERR 未配置密码，请先在设置中保存 WebDAV 密码");
    }
    EXPECT_EQ(history(*a->state).size(), 0u);

    // A stored value this machine cannot open answers the store's own text.
    a->value("set_config", {{"key", services::webdav_password_key(kUser)}, {"value", "bm65AAFgr7VxzQUmNPWcpLGeQDV6MUQlnPDvAQY="}});
    EXPECT_TRUE(a->run("sync_webdav_list_snapshots", {{"config", config_json(std::nullopt)}})
                    .starts_with("ERR 解密失败（可能密钥或数据损坏）: "));

    // A typed password wins over a stored one; blanks are a password.
    a->value("sync_save_webdav_password", {{"username", kUser}, {"password", kPassword}});
    // "[]" because the backup folder holds no packages yet.
    EXPECT_EQ(a->run("sync_webdav_list_snapshots", {{"config", config_json(std::nullopt)}}), "[]");
    // Two blanks count as a typed password and are sent without falling back, so the server
    // rejects them.
    EXPECT_EQ(a->run("sync_webdav_list_snapshots", {{"config", config_json("  ")}}), "ERR 认证失败，请检查用户名/密码");
    // The array form of the connection record.
    EXPECT_EQ(a->run("sync_webdav_list_snapshots", {{"config", Json::array({folder_url, kUser})}}), "[]");
}

// Each file on the server fails a preview in its own way: not a zip, no manifest, a newer schema,
// an incomplete manifest, non-UTF-8 text, an oversized manifest, or no file at all.
TEST_F(WebDavTest, PreviewOfPackagesThatDoNotFit) {
    write_file(served / "backup/qv-sync-text.zip", "not a zip at all");
    write_file(served / "backup/qv-sync-bare.zip", package_with({{"app.db", "x"}}));
    auto newer = services::manifest_text({.schemaVersion = 9,
                                          .device = "future",
                                          .exportedAt = "2030-01-01T00:00:00",
                                          .appVersion = "9.0.0",
                                          .scope = {},
                                          .stats = {}});
    write_file(served / "backup/qv-sync-future.zip", package_with({{"manifest.json", newer}}));
    write_file(served / "backup/qv-sync-badjson.zip", package_with({{"manifest.json", "{\"schemaVersion\":1}"}}));
    write_file(served / "backup/qv-sync-latin.zip", package_with({{"manifest.json", "{\"device\":\"caf\xE9\"}"}}));
    // 2 << 20 is 2097152 bytes, twice the 1048576-byte limit in the expected message.
    write_file(served / "backup/qv-sync-huge.zip", package_with({{"manifest.json", std::string(2 << 20, ' ')}}));

    auto preview = [&](const std::string& name) {
        return a->run("sync_webdav_preview", {{"config", config_json()}, {"filename", name}});
    };
    EXPECT_TRUE(preview("qv-sync-text.zip").starts_with("ERR 解析云端 ZIP 失败: ")) << preview("qv-sync-text.zip");
    EXPECT_EQ(preview("qv-sync-bare.zip"), "ERR 云端 ZIP 缺少 manifest.json");
    // A newer schemaVersion is not refused; preview returns the manifest as it is.
    EXPECT_TRUE(preview("qv-sync-future.zip").starts_with(R"({"schemaVersion":9,"device":"future")"));
    // A manifest holding only schemaVersion is reported as a JSON parse error.
    EXPECT_TRUE(preview("qv-sync-badjson.zip").starts_with("ERR JSON 解析错误: ")) << preview("qv-sync-badjson.zip");
    // A lone \xE9 byte is not valid UTF-8, and that is reported with the IO error prefix.
    EXPECT_TRUE(preview("qv-sync-latin.zip").starts_with("ERR IO 错误: ")) << preview("qv-sync-latin.zip");
    EXPECT_EQ(preview("qv-sync-huge.zip"), "ERR manifest.json 大于 1048576 字节，不是合法的同步包");
    // A missing package gives the same not-found text as a failed pull.
    EXPECT_EQ(preview("qv-sync-absent.zip"), "ERR 未找到: 云端暂无同步数据，请先推送");
}

// Names are escaped by webdav_object_url before they are sent, so each of these names reaches a
// missing file inside backup and gets not-found instead of reading x.zip.
TEST_F(WebDavTest, AListedNameAddressesOnlyTheFolder) {
    // A valid package outside the folder, and the names that would reach it if sent as written.
    write_file(served / "x.zip", manifest_package("outside"));
    // Following NamesAndUrls: ".." is sent as %2E%2E, and the % in "..%2Fx.zip" becomes %25, so no
    // name resolves to /x.zip.
    for (const char* name : {"../x.zip", "qv-sync-/../../x.zip", "..%2Fx.zip", ".."}) {
        EXPECT_EQ(a->run("sync_webdav_preview", {{"config", config_json()}, {"filename", name}}),
                  "ERR 未找到: 云端暂无同步数据，请先推送")
            << name;
    }
    // A name with blanks and non-ASCII letters is one file of the folder, written and read back.
    write_file(served / "backup/qv-sync-我的 电脑.zip", manifest_package("我的 电脑"));
    // The listing decodes the server's percent-encoded href back to the blank and the Chinese
    // letters.
    EXPECT_EQ(a->value("sync_webdav_list_snapshots", {{"config", config_json()}}),
              Json::parse(R"([{"filename":"qv-sync-我的 电脑.zip","device":"我的 电脑"}])"));
    EXPECT_EQ(a->value("sync_webdav_preview", {{"config", config_json()}, {"filename", "qv-sync-我的 电脑.zip"}})
                  .at("device"),
              "我的 电脑");
}

// A push to a folder that does not exist fails and records a failed row with stats "{}". A listing
// of the same folder gives the shorter missing-folder text.
TEST_F(WebDavTest, UploadIntoAMissingFolder) {
    EXPECT_EQ(a->run("sync_webdav_push",
                     {{"scope", all_scope()}, {"config", config_json(kPassword, server->url() + "/missing")}}),
              "ERR 云端文件夹不存在，请先在 WebDAV 服务端创建");
    auto rows = history(*a->state);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].success);
    EXPECT_EQ(rows[0].error, "云端文件夹不存在，请先在 WebDAV 服务端创建");
    EXPECT_EQ(rows[0].stats, "{}");
    EXPECT_EQ(a->run("sync_webdav_list_snapshots", {{"config", config_json(kPassword, server->url() + "/missing")}}),
              "ERR 云端文件夹不存在");
}

// Runs a shell command of the test's own making (paths of temporary folders, single-quoted).
std::string tool_output(const std::string& command) {
    // Captures stdout and stderr together. The exit status is ignored, and an empty string comes
    // back if popen fails, so callers judge only by the text.
    std::string out;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, count);
    ::pclose(pipe);
    return out;
}

using testing::quoted;

// What a package file holds: the archive's own test, the packaged database's check and notes.
std::string package_verdict(const fs::path& package, const fs::path& scratch) {
    // For a whole package the result is exactly sqlite3's "ok" line and the note count, for
    // example "ok\n150\n", because any unzip complaint would come before them.
    auto database = scratch / "verdict.db";
    // Removes any database from an earlier verdict in the same scratch folder before app.db is
    // extracted.
    fs::remove(database);
    std::string archive = tool_output("unzip -tqq " + quoted(package));
    testing::write_file(database, tool_output("unzip -p " + quoted(package) + " app.db"));
    return archive + tool_output("sqlite3 " + quoted(database) + " \"PRAGMA integrity_check; SELECT COUNT(*) FROM notes\"");
}

// Pulls device A's package into device B. Checks that B keeps its own model key and stored WebDAV
// password, then pushes from B on the scheduler path.
TEST_F(WebDavTest, PullFromAnotherDeviceKeepsThisMachinesPasswordAndKeys) {
    auto model = [](const char* key) {
        return Json{{"input", {{"name", "远端"}, {"provider", "openai"}, {"api_url", "https://api.example.test/v1"},
                               {"model_id", "gpt-4o-mini"}, {"api_key", key}}}};
    };
    // Saves the password and the URL and username settings, the values used later by the push with
    // no password and by the timer's push.
    auto connect = [&](CommandHarness& h) {
        h.value("sync_save_webdav_password", {{"username", kUser}, {"password", kPassword}});
        h.value("set_config", {{"key", "sync.webdav_url"}, {"value", folder_url}});
        h.value("set_config", {{"key", "sync.webdav_username"}, {"value", kUser}});
    };

    // Device A pushes its library with a model that has a key.
    DeviceName device_a("device-a");
    connect(*a);
    a->value("create_ai_model", model("sk-device-a-7f3e"));
    create_note(*a, "甲的笔记");
    ASSERT_TRUE(a->call("sync_webdav_push", {{"scope", all_scope()}, {"config", config_json(std::nullopt)}}));
    auto package = served / "backup/qv-sync-device-a.zip";
    ASSERT_TRUE(fs::exists(package));
    auto packaged = tool_output("unzip -p " + quoted(package) + " app.db");
    EXPECT_NE(packaged.find("SQLite format 3"), std::string::npos);
    // The key text must not appear anywhere in the packaged database bytes.
    EXPECT_EQ(packaged.find("sk-device-a"), std::string::npos) << "A's API key travels in its package";

    // Device B: another machine, its own saved password and its own key for the same service.
    TempDir machine_b;
    TempDir dir_b;
    ::setenv("XDG_CONFIG_HOME", machine_b.path().c_str(), 1);
    // Set directly rather than with DeviceName; device_a's destructor clears the override when the
    // test ends.
    services::override_device_name("device-b");
    CommandHarness b(dir_b.path());
    connect(b);
    b.value("create_ai_model", model("sk-device-b-91c2"));
    b.value("sync_webdav_pull", {{"mode", "overwrite"}, {"config", config_json(std::nullopt)}, {"filename", "qv-sync-device-a.zip"}});
    EXPECT_EQ(note_titles(b), std::vector<std::string>{"甲的笔记"});
    // After the overwrite pull, the model at index 1 still carries B's key, not A's.
    EXPECT_EQ(b.value("list_ai_models").at(1).at("api_key"), "sk-device-b-91c2");
    // B's stored password survives the overwrite pull.
    EXPECT_EQ(b.run("sync_has_webdav_password", {{"username", kUser}}), "true");

    // B's timer pushes with what is stored, nothing typed again.
    services::run_push_once(*b.state, b.events, "scheduler");
    auto events = b.events.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "sync:auto-triggered");
    EXPECT_EQ(events[0].second.value("success", false), true) << events[0].second.dump();
    auto pushed = served / "backup/qv-sync-device-b.zip";
    // B's pushed database is whole and holds exactly one note: A's note, taken over by the pull.
    EXPECT_EQ(package_verdict(pushed, dir_b.path()), "ok\n1\n");
    EXPECT_EQ(tool_output("unzip -p " + quoted(pushed) + " app.db").find("sk-device-b"), std::string::npos);
}

// The timer's push and an export to a file started at the same moment, again and again: each
// builds its package in its turn and with a database copy of its own.
TEST_F(WebDavTest, AFileExportAndAPushAtOnceBothMakeWholePackages) {
    // The library holds 150 notes of 20000 bytes each (3,000,000 bytes of text) plus a 300000-byte
    // image.
    const std::string body(20000, 'x');
    for (int i = 0; i < 150; ++i)
        a->value("create_note", {{"input", {{"title", fmt::format("笔记 {}", i)}, {"content", body}, {"folder_id", nullptr}}}});
    write_file(dir_a / "qv_assets/images/1/a.png", std::string(300000, 'p'));
    a->value("sync_save_webdav_password", {{"username", kUser}, {"password", kPassword}});
    TempDir exports;
    for (int round = 0; round < 8; ++round) {
        std::promise<void> go;
        // Both threads wait on one shared future, so setting `go` releases the push and the export
        // together.
        std::shared_future<void> started = go.get_future().share();
        // Each thread writes only its own reply, and the joins happen before the replies are read.
        commands::Reply pushed, exported;
        auto target = exports / fmt::format("export-{}.zip", round);
        std::thread pusher([&] {
            started.wait();
            pushed = a->call("sync_webdav_push", {{"scope", all_scope()}, {"config", config_json(std::nullopt)}});
        });
        std::thread exporter([&] {
            started.wait();
            exported = a->call("sync_export_to_file", {{"scope", all_scope()}, {"targetPath", target.string()}});
        });
        go.set_value();
        pusher.join();
        exporter.join();
        // Both commands must succeed in every one of the 8 rounds.
        ASSERT_TRUE(pushed.has_value()) << round << ": " << pushed.error();
        ASSERT_TRUE(exported.has_value()) << round << ": " << exported.error();
        EXPECT_EQ(package_verdict(target, exports.path()), "ok\n150\n") << round;
        // The pushed package is named after the current device name, and it must hold all 150
        // notes just as the exported file does.
        EXPECT_EQ(package_verdict(served / "backup" / services::sync_package_file_name(), exports.path()), "ok\n150\n")
            << round;
    }
}

// With a self-signed certificate, every WebDAV command fails, and the refused push leaves the
// backup folder empty.
TEST(WebDavTlsTest, ASelfSignedServerIsRefused) {
    TempDir config;
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    TempDir keys;
    TempDir served;
    fs::create_directories(served / "backup");
    WebDavServer server(served.path(), kUser, kPassword, testing::make_self_signed_certificate(keys.path()));
    ASSERT_TRUE(server.started()) << server.log();
    ASSERT_TRUE(server.url().starts_with("https://"));

    TempDir dir;
    CommandHarness h(dir.path());
    Json config_json = {{"url", server.url() + "/backup"}, {"username", kUser}, {"password", kPassword}};
    auto tested = h.run("sync_webdav_test", {{"url", server.url() + "/backup"}, {"username", kUser}, {"password", kPassword}});
    EXPECT_TRUE(tested.starts_with("ERR 网络错误: ")) << tested;
    auto pushed = h.run("sync_webdav_push", {{"scope", all_scope()}, {"config", config_json}});
    EXPECT_TRUE(pushed.starts_with("ERR 上传失败: ")) << pushed;
    EXPECT_TRUE(fs::is_empty(served / "backup"));
    EXPECT_TRUE(h.run("sync_webdav_list_snapshots", {{"config", config_json}}).starts_with("ERR 列目录失败: "));
    // Preview without a filename asks for this machine's own package and fails at the download.
    EXPECT_TRUE(h.run("sync_webdav_preview", {{"config", config_json}}).starts_with("ERR 下载失败: "));
}

// --- statuses and listings rclone never sends ------------------------------------------------

class ScriptedWebDavTest : public ::testing::Test {
protected:
    // Exported as XDG_CONFIG_HOME in SetUp, before the harness is built.
    TempDir config;
    TempDir dir;
    std::unique_ptr<CommandHarness> h;
    // Answers requests from the queue filled by enqueue and keeps every request for requests().
    ScriptedHttpServer server;

    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
        h = std::make_unique<CommandHarness>(dir.path());
    }
    // The URL ends in "/dav//"; RequestShapes shows the trailing slashes trimmed so requests go to
    // /dav.
    Json config_json() const { return {{"url", server.url() + "/dav//"}, {"username", kUser}, {"password", kPassword}}; }
    // Maps an operation name to one command. "download" previews qv-sync-a.zip, and any other
    // name, such as "upload", runs a push.
    std::string call(const std::string& operation) {
        if (operation == "test")
            return h->run("sync_webdav_test",
                          {{"url", server.url() + "/dav/"}, {"username", kUser}, {"password", kPassword}});
        if (operation == "list") return h->run("sync_webdav_list_snapshots", {{"config", config_json()}});
        if (operation == "download")
            return h->run("sync_webdav_preview", {{"config", config_json()}, {"filename", "qv-sync-a.zip"}});
        return h->run("sync_webdav_push", {{"scope", all_scope()}, {"config", config_json()}});
    }
};

// Each case queues one response and runs one command. Both 401 and 403 map to the authentication
// text, 404 on list means a missing folder, and 409 on upload is read as a missing folder. Other
// upload failures include the status and the response body, even an empty one.
TEST_F(ScriptedWebDavTest, StatusTexts) {
    struct Case {
        const char* operation;
        int status;
        const char* body;
        std::string expected;
    };
    const Case cases[] = {
        {"test", 403, "", "ERR 认证失败，请检查用户名/密码"},
        {"test", 409, "", "ERR 连接失败，服务器返回 409 Conflict"},
        {"test", 418, "", "ERR 连接失败，服务器返回 418 I'm a teapot"},
        {"test", 500, "", "ERR 连接失败，服务器返回 500 Internal Server Error"},
        {"test", 599, "", "ERR 连接失败，服务器返回 599 <unknown status code>"},
        {"list", 403, "", "ERR 认证失败，请检查用户名/密码"},
        {"list", 404, "", "ERR 云端文件夹不存在"},
        {"list", 409, "", "ERR 列目录失败，服务器返回 409 Conflict"},
        {"list", 500, "", "ERR 列目录失败，服务器返回 500 Internal Server Error"},
        {"download", 401, "", "ERR 认证失败，请检查用户名/密码"},
        {"download", 409, "", "ERR 下载失败，服务器返回 409 Conflict"},
        {"download", 418, "", "ERR 下载失败，服务器返回 418 I'm a teapot"},
        {"download", 503, "", "ERR 下载失败，服务器返回 503 Service Unavailable"},
        {"upload", 409, "conflict", "ERR 云端文件夹不存在，请先在 WebDAV 服务端创建"},
        {"upload", 418, "short and stout", "ERR 上传失败 (418 I'm a teapot): short and stout"},
        {"upload", 500, "disk on fire", "ERR 上传失败 (500 Internal Server Error): disk on fire"},
        {"upload", 507, "", "ERR 上传失败 (507 Insufficient Storage): "},
    };
    for (const auto& c : cases) {
        server.enqueue(ScriptedResponse::text(c.status, c.body));
        EXPECT_EQ(call(c.operation), c.expected) << c.operation << " " << c.status;
    }
}

// The five queued responses are taken in call order: test, list, download, upload, then the
// preview with an empty name.
TEST_F(ScriptedWebDavTest, RequestShapes) {
    server.enqueue(ScriptedResponse::text(207, "<multistatus/>", "application/xml"));
    server.enqueue(ScriptedResponse::text(207, "<multistatus/>", "application/xml"));
    // 404 on the GET gives the not-found text.
    server.enqueue(ScriptedResponse::text(404, ""));
    // 201 accepts the PUT, so the push returns its stats.
    server.enqueue(ScriptedResponse::text(201, ""));
    server.enqueue(ScriptedResponse::text(404, ""));
    EXPECT_EQ(call("test"), "null");
    EXPECT_EQ(call("list"), "[]");
    EXPECT_EQ(call("download"), "ERR 未找到: 云端暂无同步数据，请先推送");
    {
        DeviceName host("Box.Local");
        EXPECT_TRUE(call("upload").starts_with(R"({"stats":)"));
    }
    // An empty name asks for the folder itself.
    h->run("sync_webdav_preview", {{"config", config_json()}, {"filename", ""}});

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 5u);
    // Every request carries Basic auth: "Basic " plus base64 of "user:password".
    const std::string auth = "Basic " + core::base64_encode(fmt::format("{}:{}", kUser, kPassword));
    struct Expected {
        const char* method;
        const char* target;
        std::optional<std::string> depth;
        std::optional<std::string> content_type;
    };
    // The test sends PROPFIND with Depth 0 and no content type, and the list sends Depth 1 with an
    // XML body. The PUT goes as octet-stream to the device's package name, where "Box.Local"
    // becomes box_local.
    const Expected expected[] = {
        {"PROPFIND", "/dav", "0", std::nullopt},
        {"PROPFIND", "/dav", "1", "application/xml"},
        {"GET", "/dav/qv-sync-a.zip", std::nullopt, std::nullopt},
        {"PUT", "/dav/qv-sync-box_local.zip", std::nullopt, "application/octet-stream"},
        {"GET", "/dav/", std::nullopt, std::nullopt},
    };
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].method, expected[i].method) << i;
        EXPECT_EQ(requests[i].target, expected[i].target) << i;
        EXPECT_EQ(requests[i].header("Authorization"), auth) << i;
        EXPECT_EQ(requests[i].header("Depth"), expected[i].depth) << i;
        EXPECT_EQ(requests[i].header("Content-Type"), expected[i].content_type) << i;
    }
    // The uploaded body is a zip archive, so it starts with the "PK" signature.
    EXPECT_TRUE(requests[3].body.starts_with("PK"));
}

// A 301 is reported as a connection failure with its status, and the Location target never
// receives a request.
TEST_F(ScriptedWebDavTest, RedirectsAreNotFollowed) {
    ScriptedHttpServer elsewhere;
    server.enqueue(ScriptedResponse::raw(fmt::format(
        "HTTP/1.1 301 Moved Permanently\r\nLocation: {}/dav\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
        elsewhere.url())));
    EXPECT_EQ(call("test"), "ERR 连接失败，服务器返回 301 Moved Permanently");
    EXPECT_TRUE(elsewhere.requests().empty());
}

// hold() keeps the connection open after sending. With stall_seconds set to 1, the client gives up
// instead of waiting.
TEST_F(ScriptedWebDavTest, AStalledServerIsGivenUp) {
    server.enqueue(ScriptedResponse::raw("").hold());
    auto client = services::webdav_client(server.url() + "/dav", kUser, kPassword);
    client.stall_seconds = 1;
    auto listed = services::webdav_list(client);
    ASSERT_FALSE(listed);
    EXPECT_TRUE(listed.error().display().starts_with("列目录失败: ")) << listed.error().display();

    // The headers promise 100 bytes but only 2 arrive, so the download fails while reading the
    // response, not while listing.
    server.enqueue(ScriptedResponse::raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nPK").hold());
    auto downloaded = services::webdav_download(client, "qv-sync-a.zip");
    ASSERT_FALSE(downloaded);
    EXPECT_TRUE(downloaded.error().display().starts_with("读取响应失败: ")) << downloaded.error().display();
}

TEST_F(ScriptedWebDavTest, ListingsOfOddShapes) {
    // The body in the character set the answer names.
    server.enqueue(ScriptedResponse::text(207, "<d:href>/dav/qv-sync-caf\xE9.zip</d:href>",
                                          "application/xml; charset=ISO-8859-1"));
    EXPECT_EQ(call("list"), R"([{"filename":"qv-sync-café.zip","device":"café"}])");
}

// Each href yields its last path segment, taken before percent-decoding. Tag names match in any
// case, and surrounding blanks, including U+3000, are trimmed. Names that are empty or end in a
// slash are dropped, and the result is unique and sorted by bytes.
TEST(WebDavListingTest, ParserTable) {
    struct Case {
        const char* name;
        std::string body;
        std::vector<std::string> names;
    };
    // From the table: decoding is all or nothing per name, so "%FF%20" stays encoded because it is
    // not UTF-8, malformed escapes stay literal, and an encoded slash is decoded into the name.
    // Text after </href> up to the next closing tag is also read as a name.
    const Case cases[] = {
        {"folders and files",
         "<D:multistatus><D:response><D:href>/dav/</D:href></D:response>"
         "<D:response><D:href>/dav/sub/</D:href></D:response>"
         "<D:response><D:href>/dav/qv-sync-a.zip</D:href></D:response></D:multistatus>",
         {"qv-sync-a.zip"}},
        {"no path", "<href>qv-sync-b.zip</href>", {"qv-sync-b.zip"}},
        {"absolute URL", "<d:href>https://h.example/dav/qv-sync-c.zip</d:href>", {"qv-sync-c.zip"}},
        {"blanks around", "<d:href>\n\t /dav/qv-sync-d.zip \u3000</d:href>", {"qv-sync-d.zip"}},
        {"capital tags", "<D:HREF>/dav/qv-sync-e.zip</D:HREF>", {"qv-sync-e.zip"}},
        {"percent blank", "<href>/dav/qv-sync-my%20pc.zip</href>", {"qv-sync-my pc.zip"}},
        {"percent UTF-8, either case", "<href>/dav/qv-sync-%e4%b8%ad%E6%96%87.zip</href>", {"qv-sync-中文.zip"}},
        {"percent not UTF-8", "<href>/dav/qv-sync-%FF%20.zip</href>", {"qv-sync-%FF%20.zip"}},
        {"lone percent", "<href>/dav/qv-sync-100%.zip</href><href>/dav/qv-sync-%zz.zip</href>",
         {"qv-sync-%zz.zip", "qv-sync-100%.zip"}},
        {"encoded slash", "<href>/dav/qv-sync-%2F..%2Fx.zip</href>", {"qv-sync-/../x.zip"}},
        {"duplicates", "<href>/a/qv-sync-f.zip</href><href>/b/qv-sync-f.zip</href>", {"qv-sync-f.zip"}},
        {"sorted by bytes", "<href>b</href></x><href>a</href></x><href>B</href></x>", {"B", "a", "b"}},
        {"after a closing tag", "<href>x</href>qv-sync-g.zip</p>", {"qv-sync-g.zip", "x"}},
        {"unterminated", "<href>qv-sync-h.zip", {}},
        {"empty href", "<href>  </href><href>/</href>", {}},
        {"nothing", "", {}},
    };
    // Each case compares the whole result vector, order included.
    for (const auto& c : cases) EXPECT_EQ(services::parse_webdav_listing(c.body), c.names) << c.name;
}

// Only names with the lowercase "qv-sync-" prefix and ".zip" suffix are kept. Repeated prefixes
// and suffixes are all stripped, so "qv-sync-qv-sync-a.zip.zip" gives device "a", and
// "qv-sync-.zip" gives an empty device.
TEST(WebDavListingTest, SnapshotFilterTable) {
    struct Case {
        std::vector<std::string> names;
        std::vector<std::pair<std::string, std::string>> snapshots;  // filename, device
    };
    const Case cases[] = {
        {{"qv-sync-a.zip", "notes.txt", "QV-SYNC-B.ZIP", "qv-sync-c.ZIP"}, {{"qv-sync-a.zip", "a"}}},
        {{"qv-sync-.zip"}, {{"qv-sync-.zip", ""}}},
        {{"qv-sync-qv-sync-a.zip.zip"}, {{"qv-sync-qv-sync-a.zip.zip", "a"}}},
        // Ordered by device; equal devices keep their name order.
        {{"qv-sync-a.zip.zip", "qv-sync-b.zip", "qv-sync-qv-sync-a.zip"},
         {{"qv-sync-a.zip.zip", "a"}, {"qv-sync-qv-sync-a.zip", "a"}, {"qv-sync-b.zip", "b"}}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& s : services::list_sync_snapshots_filter(c.names)) got.emplace_back(s.filename, s.device);
        // A failure names the case by its first input name.
        EXPECT_EQ(got, c.snapshots) << c.names.front();
    }
}

// Host names are lowercased, including É to é. Blanks and dots become "_", as does an invalid
// byte, and existing underscores are kept.
TEST(WebDavClientTest, NamesAndUrls) {
    struct Case {
        const char* host;
        const char* file;
    };
    const Case cases[] = {
        {"Office-Mac.local", "qv-sync-office-mac_local.zip"},
        {"ÉCOLE Straße 7", "qv-sync-école_straße_7.zip"},
        {"a\xFF" "b", "qv-sync-a_b.zip"},
        {"under_score", "qv-sync-under_score.zip"},
    };
    for (const auto& c : cases) {
        DeviceName host(c.host);
        EXPECT_EQ(services::sync_package_file_name(), c.file) << c.host;
    }
    // Trailing slashes are trimmed from the base URL.
    auto client = services::webdav_client("https://h/dav///", "user", "pw");
    EXPECT_EQ(client.base_url, "https://h/dav");
    EXPECT_EQ(client.auth_header, "Basic dXNlcjpwdw==");
    // The object URL percent-encodes the name: a blank becomes %20, a % becomes %25, and ".." is
    // fully encoded as %2E%2E so it cannot act as a parent step.
    EXPECT_EQ(services::webdav_object_url(client, "qv-sync-a b.zip"), "https://h/dav/qv-sync-a%20b.zip");
    EXPECT_EQ(services::webdav_object_url(client, "qv-sync-%2F..%2Fx.zip"), "https://h/dav/qv-sync-%252F..%252Fx.zip");
    EXPECT_EQ(services::webdav_object_url(client, ".."), "https://h/dav/%2E%2E");
}

}  // namespace
}  // namespace cairnote
