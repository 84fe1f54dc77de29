// Self-update against a loopback update server: endpoint fallbacks, manifest forms, the chunked
// download, minisign signatures made by the real minisign tool, and the swap of an install folder.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include <fmt/format.h>

#include "commands/areas.hpp"
#include "core/base64.hpp"
#include "core/files.hpp"
#include "platform/fake/fake_desktop.hpp"
#include "platform/router.hpp"
#include "services/updater.hpp"
#include "support/lib/command_harness.hpp"
#include "support/lib/scripted_http_server.hpp"
#include "support/lib/test_support.hpp"

namespace cairnote {
namespace {

namespace fs = std::filesystem;
using services::UpdaterSettings;
using testing::ScriptedHttpServer;
using testing::ScriptedResponse;
using testing::TempDir;

bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

std::string read(const fs::path& path) { return core::read_file_bytes(path).value(); }

void write(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(core::write_file_bytes(path, bytes));
}

// A port on which nothing listens: connections are refused.
int closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// A minisign key pair made at test time, and signatures made with it.
struct MinisignKey {
    fs::path dir;
    std::string pubkey;  // base64 of the public key file, as the settings hold it

    static MinisignKey make(const fs::path& dir) {
        fs::create_directories(dir);
        if (!run(fmt::format("minisign -G -W -p {} -s {}", quoted(dir / "key.pub"), quoted(dir / "key.sec"))))
            return {dir, ""};
        return {dir, core::base64_encode(read(dir / "key.pub"))};
    }

    // base64 of the ".minisig" file; `legacy` signs the file itself instead of its BLAKE2b-512 hash.
    std::string sign(const fs::path& file, bool legacy = false) const {
        auto minisig = fs::path(file.string() + ".minisig");
        fs::remove(minisig);
        EXPECT_TRUE(run(fmt::format("minisign -S -W {} -s {} -m {} -t 'cairnote 1.0.1'", legacy ? "-l" : "",
                                    quoted(dir / "key.sec"), quoted(file))));
        return core::base64_encode(read(minisig));
    }
};

class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!run("command -v minisign")) GTEST_SKIP() << "minisign is not installed (scripts/setup.sh)";
        key = MinisignKey::make(temp / "key");
        other_key = MinisignKey::make(temp / "other-key");
        ASSERT_FALSE(key.pubkey.empty());
        ASSERT_EQ(key.pubkey.size(), 152u);

        // The installed program and the newer one, as trees.
        install = temp / "opt" / "cairnote";
        write(install / "cairnote", "old program");
        write(install / "share" / "old.txt", "old");
        write(temp / "tree" / "cairnote", "new program");
        write(temp / "tree" / "share" / "notes.txt", "new");
        fs::permissions(temp / "tree" / "cairnote", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        package_file = temp / "cairnote-1.0.1.tar.gz";
        ASSERT_TRUE(run(fmt::format("tar -czf {} -C {} .", quoted(package_file), quoted(temp / "tree"))));
        package = read(package_file);
    }

    UpdaterSettings settings(std::vector<std::string> endpoints) const { return {std::move(endpoints), key.pubkey}; }

    std::string manifest(std::string_view version, std::string_view url, std::string_view signature,
                         bool platforms = true) const {
        nlohmann::json entry = {{"url", url}, {"signature", signature}};
        nlohmann::json json = {{"version", version}, {"notes", "修复若干问题\n更快"}, {"pub_date", "2026-01-02T03:04:05Z"}};
        if (platforms) json["platforms"] = {{"linux-x86_64", entry}, {"darwin-aarch64", {{"url", "https://x"}, {"signature", "y"}}}};
        else json.update(entry);
        return json.dump();
    }

    // The installed tree is still the old one, and nothing is left beside it.
    void expect_untouched() const {
        EXPECT_EQ(read(install / "cairnote"), "old program");
        EXPECT_EQ(read(install / "share" / "old.txt"), "old");
        EXPECT_FALSE(fs::exists(install.parent_path() / ".cairnote.update-staging"));
        EXPECT_FALSE(fs::exists(install.parent_path() / ".cairnote.update-previous"));
    }

    TempDir temp;
    MinisignKey key, other_key;
    fs::path install, package_file;
    std::string package;
};

TEST(UpdaterVersionTest, SemanticVersionsCompare) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"1.0.0", "1.0.0", 0},       {"1.0.1", "1.0.0", 1},          {"v1.0.0", "1.0.0", 0},
        {"1.10.0", "1.9.9", 1},      {"2.0.0-beta.1", "2.0.0", -1},  {"2.0.0-beta.2", "2.0.0-beta.10", -1},
        {"2.0.0-alpha", "2.0.0-1", 1}, {"1.0.0+build.7", "1.0.0", 0}, {"0.9.9", "1.0.0", -1},
    };
    for (const auto& c : cases) {
        auto a = services::parse_semver(c.a), b = services::parse_semver(c.b);
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        int order = services::compare_semver(*a, *b);
        EXPECT_EQ((order > 0) - (order < 0), c.order) << c.a << " vs " << c.b;
    }
    for (const char* bad : {"", "1.0", "1.0.0.0", "01.0.0", "1.a.0", "1.0.0-", "latest"})
        EXPECT_FALSE(services::parse_semver(bad)) << bad;
}

TEST(UpdaterVersionTest, OnlyHttpsOrLoopbackAddresses) {
    for (const char* good : {"https://updates.example/u.json", "HTTPS://x", "http://127.0.0.1:8080/u.json",
                             "http://localhost/u.json", "http://[::1]:99/u"})
        EXPECT_TRUE(services::check_update_url(good)) << good;
    for (const char* bad : {"http://updates.example/u.json", "http://127.0.0.1.evil.example/u", "ftp://127.0.0.1/u",
                            "file:///etc/passwd", "http://localhost@evil.example/u", "u.json"}) {
        auto checked = services::check_update_url(bad);
        ASSERT_FALSE(checked) << bad;
    }
}

TEST_F(UpdaterTest, EqualVersionOffersNothingANewerOneIsOffered) {
    ScriptedHttpServer server;
    server.enqueue(ScriptedResponse::text(200, manifest("1.0.0", server.url() + "/p", "s"), "application/json"));
    server.enqueue(ScriptedResponse::text(200, manifest("1.0.1", server.url() + "/p", "s"), "application/json"));

    auto same = services::check_for_update(settings({server.url() + "/update.json"}), "1.0.0", "linux-x86_64");
    ASSERT_TRUE(same) << same.error();
    EXPECT_FALSE(*same);

    auto newer = services::check_for_update(settings({server.url() + "/update.json"}), "1.0.0", "linux-x86_64");
    ASSERT_TRUE(newer && *newer) << (newer ? "no offer" : newer.error());
    EXPECT_EQ((*newer)->version, "1.0.1");
    EXPECT_EQ((*newer)->notes, "修复若干问题\n更快");
    EXPECT_EQ((*newer)->pub_date, "2026-01-02T03:04:05Z");
    EXPECT_EQ((*newer)->url, server.url() + "/p");
    EXPECT_EQ(server.requests().at(0).target, "/update.json");
}

TEST_F(UpdaterTest, EndpointsArePassedOverUntilOneDecides) {
    const std::string refused = fmt::format("http://127.0.0.1:{}/update.json", closed_port());
    ScriptedHttpServer server;
    server.enqueue(ScriptedResponse::text(500, "boom"));
    server.enqueue(ScriptedResponse::text(200, "{not json", "application/json"));
    server.enqueue(ScriptedResponse::text(200, manifest("1.0.1", server.url() + "/p", "s"), "application/json"));
    auto found = services::check_for_update(
        settings({refused, "http://updates.example/plain-http.json", server.url() + "/a", server.url() + "/b",
                  server.url() + "/c"}),
        "1.0.0", "linux-x86_64");
    ASSERT_TRUE(found && *found) << (found ? "no offer" : found.error());
    EXPECT_EQ((*found)->version, "1.0.1");
    EXPECT_EQ(server.requests().size(), 3u);

    // 204 ends the check at once: the next endpoint is not asked.
    ScriptedHttpServer quiet;
    quiet.enqueue(ScriptedResponse::text(204, ""));
    quiet.enqueue(ScriptedResponse::text(200, manifest("9.0.0", quiet.url() + "/p", "s"), "application/json"));
    auto none = services::check_for_update(settings({quiet.url() + "/a", quiet.url() + "/b"}), "1.0.0", "linux-x86_64");
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(*none);
    EXPECT_EQ(quiet.requests().size(), 1u);
}

TEST_F(UpdaterTest, NoEndpointDecidingGivesTheLastError) {
    ScriptedHttpServer server;
    server.enqueue(ScriptedResponse::text(200, "{not json", "application/json"));
    server.enqueue(ScriptedResponse::text(500, "boom"));
    auto failed = services::check_for_update(settings({server.url() + "/a", server.url() + "/b"}), "1.0.0", "linux-x86_64");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "update endpoint did not respond with a successful status code: 500 Internal Server Error");

    auto nothing = services::check_for_update(settings({}), "1.0.0", "linux-x86_64");
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error(), services::kNoValidReleaseText);
}

TEST_F(UpdaterTest, ManifestForms) {
    const std::string url = "https://updates.example/cairnote.tar.gz";
    auto platform = services::parse_update_manifest(manifest("1.0.1", url, "sig"), "linux-x86_64");
    ASSERT_TRUE(platform) << platform.error();
    EXPECT_EQ(platform->url, url);
    EXPECT_EQ(platform->signature, "sig");

    auto top = services::parse_update_manifest(manifest("v1.0.1", url, "sig", false), "linux-x86_64");
    ASSERT_TRUE(top) << top.error();
    EXPECT_EQ(top->version, "1.0.1");
    EXPECT_EQ(top->url, url);

    struct Case {
        std::string body;
        std::string target;
        std::string error_part;
    } bad[] = {
        {manifest("1.0.1", url, "sig"), "linux-aarch64", "`linux-aarch64` was not found"},
        {manifest("1.0.1", "http://updates.example/p.tar.gz", "sig"), "linux-x86_64", "must use https"},
        {R"({"notes":"x","url":"https://a","signature":"b"})", "linux-x86_64", "has no version"},
        {R"({"version":"soon","url":"https://a","signature":"b"})", "linux-x86_64", "not a semantic version"},
        {R"({"version":"1.0.1"})", "linux-x86_64", "names no package url"},
        {R"([1,2])", "linux-x86_64", "not a JSON object"},
    };
    for (const auto& c : bad) {
        auto parsed = services::parse_update_manifest(c.body, c.target);
        ASSERT_FALSE(parsed) << c.body;
        EXPECT_NE(parsed.error().find(c.error_part), std::string::npos) << parsed.error();
    }
}

TEST_F(UpdaterTest, ChunkedDownloadReportsEveryPiece) {
    ScriptedHttpServer server;
    server.enqueue(ScriptedResponse::chunked(200, "application/gzip")
                       .chunk(package.substr(0, 10))
                       .pause(std::chrono::milliseconds(20))
                       .chunk(package.substr(10, 100))
                       .pause(std::chrono::milliseconds(20))
                       .chunk(package.substr(110))
                       .end());
    server.enqueue(ScriptedResponse::text(200, package, "application/gzip"));

    std::vector<std::string> events;
    std::size_t received = 0;
    services::DownloadListener listener{
        .started = [&](std::optional<std::uint64_t> length) {
            events.push_back(length ? fmt::format("Started {}", *length) : "Started");
        },
        .progress = [&](std::size_t chunk) { received += chunk; if (events.back() != "Progress") events.push_back("Progress"); },
        .finished = [&] { events.push_back("Finished"); },
    };
    auto chunked = services::download_update(server.url() + "/p", listener);
    ASSERT_TRUE(chunked) << chunked.error();
    EXPECT_EQ(*chunked, package);
    EXPECT_EQ(received, package.size());
    EXPECT_EQ(events, (std::vector<std::string>{"Started", "Progress", "Finished"}));

    events.clear();
    auto whole = services::download_update(server.url() + "/p", listener);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(events.front(), fmt::format("Started {}", package.size()));

    auto refused = services::download_update("http://updates.example/p.tar.gz", listener);
    ASSERT_FALSE(refused);
}

TEST_F(UpdaterTest, GoodSignaturesInstallTheNewTree) {
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy signature" : "pre-hashed signature");
        auto signature = key.sign(package_file, legacy);
        auto installed = services::verify_and_install(package, signature, settings({}), install);
        ASSERT_TRUE(installed) << installed.error();
        EXPECT_EQ(read(install / "cairnote"), "new program");
        EXPECT_EQ(read(install / "share" / "notes.txt"), "new");
        EXPECT_FALSE(fs::exists(install / "share" / "old.txt"));
        EXPECT_TRUE((fs::status(install / "cairnote").permissions() & fs::perms::owner_exec) != fs::perms::none);
        EXPECT_FALSE(fs::exists(install.parent_path() / ".cairnote.update-staging"));
        EXPECT_FALSE(fs::exists(install.parent_path() / ".cairnote.update-previous"));
        write(install / "cairnote", "old program");
        write(install / "share" / "old.txt", "old");
    }
}

TEST_F(UpdaterTest, BadSignaturesInstallNothing) {
    auto good = key.sign(package_file);
    auto lines_of = [](const std::string& base64) { return core::base64_decode(base64).value(); };
    std::string tampered_comment = lines_of(good);
    tampered_comment.replace(tampered_comment.find("cairnote 1.0.1"), 14, "cairnote 9.9.9");
    std::string tampered_package = package;
    tampered_package[tampered_package.size() / 2] ^= 0x01;

    struct Case {
        const char* what;
        std::string package;
        std::string signature;
        std::string error;
    } cases[] = {
        {"another key", package, other_key.sign(package_file), "the signature was made with another key than the update key"},
        {"tampered package", tampered_package, good, "the update package's signature does not match its contents"},
        {"tampered trusted comment", package, core::base64_encode(tampered_comment), "the signature's trusted comment has been changed"},
        {"not base64", package, "%%%", "failed to decode base64 signature"},
        {"not a signature file", package, core::base64_encode("hello"), "the signature is not a minisign signature file"},
    };
    for (const auto& c : cases) {
        auto installed = services::verify_and_install(c.package, c.signature, settings({}), install);
        ASSERT_FALSE(installed) << c.what;
        EXPECT_NE(installed.error().find(c.error), std::string::npos) << c.what << ": " << installed.error();
        expect_untouched();
    }
}

TEST_F(UpdaterTest, UnsafeArchivesAreRefusedBeforeAnythingIsWritten) {
    auto escape = install.parent_path() / "escape-target";  // where "../escape-target" would land
    write(temp / "evil" / "cairnote", "evil");
    struct Case {
        const char* what;
        std::string tar_command;
    } cases[] = {
        {"absolute name", fmt::format("tar -czPf {{}} {}", quoted(temp / "evil" / "cairnote"))},
        {"dot-dot name", fmt::format("cd {} && tar -czPf {{}} cairnote ../escape-target", quoted(temp / "evil"))},
        {"link out of the tree", fmt::format("cd {} && ln -sf /etc link && tar -czf {{}} cairnote link", quoted(temp / "evil"))},
    };
    write(temp / "escape-target", "x");
    for (const auto& c : cases) {
        auto archive = temp / "evil.tar.gz";
        fs::remove(archive);
        ASSERT_TRUE(run(fmt::format(fmt::runtime(c.tar_command), quoted(archive)))) << c.what;
        auto installed = services::install_update_package(read(archive), install);
        ASSERT_FALSE(installed) << c.what;
        expect_untouched();
        EXPECT_FALSE(fs::exists(escape));
        EXPECT_EQ(read(temp / "evil" / "cairnote"), "evil");
    }
    for (std::string_view junk : {std::string_view("not gzip"), std::string_view("")}) {
        auto installed = services::install_update_package(junk, install);
        ASSERT_FALSE(installed);
        expect_untouched();
    }
}

TEST_F(UpdaterTest, ServiceOffersDownloadsAndInstalls) {
    ScriptedHttpServer server;
    auto signature = key.sign(package_file);
    server.enqueue(ScriptedResponse::text(200, manifest("1.0.1", server.url() + "/cairnote.tar.gz", signature), "application/json"));
    server.enqueue(ScriptedResponse::chunked(200, "application/gzip").chunk(package.substr(0, 50)).chunk(package.substr(50)).end());

    services::UpdateService service(settings({server.url() + "/update.json"}), "1.0.0", install, "linux-x86_64");
    using Json = services::UpdateService::Json;
    std::promise<services::UpdateResult<Json>> checked;
    service.check([&](services::UpdateResult<Json> r) { checked.set_value(std::move(r)); });
    auto offer = checked.get_future().get();
    ASSERT_TRUE(offer) << offer.error();
    EXPECT_EQ((*offer)["version"], "1.0.1");
    EXPECT_EQ((*offer)["currentVersion"], "1.0.0");
    EXPECT_EQ((*offer)["body"], "修复若干问题\n更快");
    EXPECT_EQ((*offer)["rawJson"]["version"], "1.0.1");

    std::promise<services::UpdateResult<Json>> unknown;
    service.download_and_install(999, [](const Json&) {}, [&](services::UpdateResult<Json> r) { unknown.set_value(std::move(r)); });
    EXPECT_EQ(unknown.get_future().get().error(), "resource id 999 invalid");

    std::vector<std::string> messages;
    std::promise<services::UpdateResult<Json>> done;
    service.download_and_install(
        (*offer)["rid"].get<std::int64_t>(), [&](const Json& m) { messages.push_back(m["event"].get<std::string>()); },
        [&](services::UpdateResult<Json> r) { done.set_value(std::move(r)); });
    auto installed = done.get_future().get();
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(messages.front(), "Started");
    EXPECT_EQ(messages.back(), "Finished");
    EXPECT_GE(messages.size(), 3u);
    EXPECT_EQ(read(install / "cairnote"), "new program");
}

// The page's view: the updater commands through the command router, the download's messages as
// the events of the channel the page named.
TEST_F(UpdaterTest, RouterCommandsAndTheDownloadChannel) {
    ScriptedHttpServer server;
    auto signature = key.sign(package_file);
    server.enqueue(ScriptedResponse::text(200, manifest("1.0.1", server.url() + "/cairnote.tar.gz", signature), "application/json"));
    server.enqueue(ScriptedResponse::chunked(200, "application/gzip").chunk(package.substr(0, 50)).chunk(package.substr(50)).end());

    auto state = testing::make_test_state(temp / "data");
    platform::fake::FakeDesktop fakes{temp / "data"};
    commands::Dispatcher dispatcher{commands::default_registry(), commands::CommandContext{state, nullptr, temp / "data"}};
    platform::CommandRouter router{dispatcher, fakes.desktop()};
    auto call = [&](std::string key, nlohmann::json args) {
        std::promise<commands::Reply> answer;
        router.route(std::move(key), std::move(args), "main", [&](commands::Reply r) { answer.set_value(std::move(r)); });
        return testing::text_of(answer.get_future().get());
    };
    EXPECT_EQ(call("plugin:updater|check", nlohmann::json::object()), "ERR plugin:updater|check is not supported on this platform");

    services::UpdateService service(settings({server.url() + "/update.json"}), "1.0.0", install, "linux-x86_64");
    testing::RecordingEventSink events;
    router.serve_updates(service, events);
    auto offer = nlohmann::json::parse(call("plugin:updater|check", nlohmann::json::object()));
    EXPECT_EQ(offer["version"], "1.0.1");
    EXPECT_EQ(call("plugin:updater|download_and_install", {{"rid", offer["rid"]}, {"onEvent", "x"}}).substr(0, 4), "ERR ");
    EXPECT_EQ(call("plugin:updater|download_and_install", {{"rid", offer["rid"]}, {"onEvent", 7}}), "null");

    auto seen = events.events();
    ASSERT_GE(seen.size(), 3u);
    std::size_t bytes = 0;
    for (const auto& [name, payload] : seen) {
        EXPECT_EQ(name, "channel:7");
        if (payload["event"] == "Progress") bytes += payload["data"]["chunkLength"].get<std::size_t>();
    }
    EXPECT_EQ(seen.front().second["event"], "Started");
    EXPECT_TRUE(seen.front().second["data"]["contentLength"].is_null());  // chunked: no length known
    EXPECT_EQ(seen.back().second.dump(), R"({"event":"Finished"})");
    EXPECT_EQ(bytes, package.size());
    EXPECT_EQ(read(install / "cairnote"), "new program");
}

}  // namespace
}  // namespace cairnote
