// Self-update against a loopback update server: endpoint fallbacks, manifest forms, the chunked
// download, minisign signatures made by the real minisign tool, the signed version, the archive's
// links, and the replacement of a release tree (and nothing outside one).

#include <gtest/gtest.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "commands/areas.hpp"
#include "context/updater_settings.hpp"
#include "core/base64.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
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

using testing::quoted;

// The marker of the tree once the test's package is installed: what the package put at the top.
const std::string kNewRecord = "installed: cairnote\ninstalled: cairnote-release\ninstalled: share\n";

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
    std::string sign(const fs::path& file, bool legacy = false,
                     std::string_view comment = "cairnote 1.0.1 linux-x86_64") const {
        auto minisig = fs::path(file.string() + ".minisig");
        fs::remove(minisig);
        EXPECT_TRUE(run(fmt::format("minisign -S -W {} -s {} -m {} -t {}", legacy ? "-l" : "",
                                    quoted(dir / "key.sec"), quoted(file), quoted(fs::path(comment)))));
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

        // The installed release tree and the newer one; a neighbour of the tree that no update
        // may touch.
        install = temp / "opt" / "cairnote";
        write(install / "cairnote-release", "");
        write(install / "cairnote", "old program");
        write(install / "share" / "old.txt", "old");
        write(temp / "opt" / "neighbour", "not the updater's");
        write(temp / "tree" / "cairnote-release", "");
        write(temp / "tree" / "cairnote", "new program");
        write(temp / "tree" / "share" / "notes.txt", "new");
        fs::permissions(temp / "tree" / "cairnote", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        package_file = temp / "cairnote-1.0.1.tar.gz";
        ASSERT_TRUE(run(fmt::format("tar -czf {} -C {} .", quoted(package_file), quoted(temp / "tree"))));
        package = read(package_file);
    }

    UpdaterSettings settings(std::vector<std::string> endpoints) const {
        return {std::move(endpoints), key.pubkey, {.connect_seconds = 5, .stall_seconds = 1}};
    }

    std::string manifest(std::string_view version, std::string_view url, std::string_view signature,
                         bool platforms = true) const {
        nlohmann::json entry = {{"url", url}, {"signature", signature}};
        nlohmann::json json = {{"version", version}, {"notes", "修复若干问题\n更快"}, {"pub_date", "2026-01-02T03:04:05Z"}};
        if (platforms) json["platforms"] = {{"linux-x86_64", entry}, {"darwin-aarch64", {{"url", "https://x"}, {"signature", "y"}}}};
        else json.update(entry);
        return json.dump();
    }

    // Every file under `root` with its content ("name -> target" for a link).
    static std::set<std::string> listing(const fs::path& root) {
        std::set<std::string> out;
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
            auto name = fs::relative(it->path(), root).string();
            if (it->is_symlink()) out.insert(name + " -> " + fs::read_symlink(it->path()).string());
            else if (it->is_regular_file()) out.insert(name + ": " + read(it->path()));
            else out.insert(name + "/");
        }
        return out;
    }

    // The installed tree is still the old one, with no work folder left in it, and nothing
    // beside it changed.
    void expect_untouched() const {
        EXPECT_EQ(listing(temp / "opt"), (std::set<std::string>{"cairnote/", "cairnote/cairnote-release: ",
                                                                 "cairnote/cairnote: old program", "cairnote/share/",
                                                                 "cairnote/share/old.txt: old",
                                                                 "neighbour: not the updater's"}));
    }

    // A package of the tree under `tree` (its contents at the archive's top).
    fs::path pack(const fs::path& tree, const fs::path& file) const {
        EXPECT_TRUE(run(fmt::format("tar -czf {} -C {} .", quoted(file), quoted(tree))));
        return file;
    }

    // The installed tree as a release that records what it installed leaves it, with a file it
    // installed that the new release no longer has, and the user's own things beside them.
    void make_recorded_tree(std::string_view record = kOldRecord) const {
        fs::remove_all(install);
        write(install / "cairnote-release", fmt::format("cairnote 1.0.0\n{}", record));
        write(install / "cairnote", "old program");
        write(install / "share" / "old.txt", "old");
        write(install / "old-only.txt", "installed by the old release");
        write(install / "notes.txt", "我的笔记");
        write(install / "portable-data" / "app.db", "the user's library");
    }
    // Installs the package into a fresh recorded tree in a child process stopped at the `step`th
    // step (0: none); the child's exit status.
    int install_killed_at(const fs::path& package, int step) const;

    static constexpr std::string_view kOldRecord =
        "installed: cairnote\ninstalled: cairnote-release\ninstalled: old-only.txt\ninstalled: share\n";

    // The whole way of one update through the service, against a loopback update server that
    // offers `version` with `served` and `signature`: the check, then the download and the
    // installation into `into`. Answers the installation's outcome.
    services::UpdateResult<void> update_through_server(const std::string& served, const std::string& signature,
                                                       std::string_view version, const fs::path& into) {
        using Json = services::UpdateService::Json;
        ScriptedHttpServer server;
        server.enqueue(ScriptedResponse::text(200, manifest(version, server.url() + "/cairnote.tar.gz", signature),
                                              "application/json"));
        server.enqueue(ScriptedResponse::text(200, served, "application/gzip"));
        services::UpdateService service(settings({server.url() + "/update.json"}), "1.0.0", into, "linux-x86_64");
        std::promise<services::UpdateResult<Json>> checked;
        service.check([&](services::UpdateResult<Json> r) { checked.set_value(std::move(r)); });
        auto offer = checked.get_future().get();
        if (!offer) return std::unexpected("check: " + offer.error());
        if (offer->is_null()) return std::unexpected(std::string("check: no offer"));
        std::promise<services::UpdateResult<Json>> done;
        service.download_and_install((*offer)["rid"].get<std::int64_t>(), [](const Json&) {},
                                     [&](services::UpdateResult<Json> r) { done.set_value(std::move(r)); });
        auto installed = done.get_future().get();
        package_requests = server.requests().size() - 1;
        if (!installed) return std::unexpected(installed.error());
        return {};
    }
    std::size_t package_requests = 0;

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

// The built-in key is a whole minisign public key file in base64, as minisign writes it: the
// comment line "untrusted comment: minisign public key <key id>" (the id in upper-case hex without
// leading zeros), then the key line, base64 of "Ed", the 8-byte key id (little-endian) and the
// 32-byte Ed25519 key, each line ending in a line break. Its length follows from that form (a key
// whose id has fewer hex digits is shorter), so the form is what is checked.
TEST(UpdaterVersionTest, TheBuiltInKeyIsAMinisignPublicKeyFile) {
    auto file = core::base64_decode(context::kUpdatePublicKey);
    ASSERT_TRUE(file);
    EXPECT_EQ(core::base64_encode(*file), context::kUpdatePublicKey);
    auto lines = core::split(*file, '\n');
    ASSERT_EQ(lines.size(), 3u) << *file;
    EXPECT_EQ(lines[2], "") << "the file ends with a line break";
    auto key = core::base64_decode(lines[1]);
    ASSERT_TRUE(key) << lines[1];
    EXPECT_EQ(core::base64_encode(*key), lines[1]);
    ASSERT_EQ(key->size(), 2u + 8u + 32u);
    EXPECT_EQ(key->substr(0, 2), "Ed");
    std::uint64_t id = 0;
    for (int i = 7; i >= 0; --i) id = (id << 8) | static_cast<unsigned char>((*key)[2 + i]);
    EXPECT_EQ(lines[0], fmt::format("untrusted comment: minisign public key {:X}", id));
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
    auto downloaded = temp / "downloaded.tar.gz";
    auto chunked = services::download_update(server.url() + "/p", downloaded, listener);
    ASSERT_TRUE(chunked) << chunked.error();
    EXPECT_EQ(read(downloaded), package);
    EXPECT_EQ(received, package.size());
    EXPECT_EQ(events, (std::vector<std::string>{"Started", "Progress", "Finished"}));

    events.clear();
    fs::remove(downloaded);
    auto whole = services::download_update(server.url() + "/p", downloaded, listener);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(events.front(), fmt::format("Started {}", package.size()));
    EXPECT_EQ(read(downloaded), package);

    fs::remove(downloaded);
    auto refused = services::download_update("http://updates.example/p.tar.gz", downloaded, listener);
    ASSERT_FALSE(refused);
    EXPECT_FALSE(fs::exists(downloaded));
}

TEST_F(UpdaterTest, GoodSignaturesInstallTheNewTree) {
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy signature" : "pre-hashed signature");
        auto signature = key.sign(package_file, legacy);
        auto installed = services::verify_and_install(package_file, signature, settings({}), install, "1.0.1", "1.0.0",
                                                      "linux-x86_64");
        ASSERT_TRUE(installed) << installed.error();
        // The tree is the package's, its marker records what it installed; the tree recorded
        // nothing, so nothing the package does not replace went.
        EXPECT_EQ(listing(temp / "opt"), (std::set<std::string>{"cairnote/", "cairnote/cairnote-release: " + kNewRecord,
                                                                 "cairnote/cairnote: new program", "cairnote/share/",
                                                                 "cairnote/share/notes.txt: new",
                                                                 "neighbour: not the updater's"}));
        EXPECT_TRUE((fs::status(install / "cairnote").permissions() & fs::perms::owner_exec) != fs::perms::none);
        fs::remove_all(install / "share");
        write(install / "cairnote", "old program");
        write(install / "cairnote-release", "");
        write(install / "share" / "old.txt", "old");
    }
}

TEST_F(UpdaterTest, BadSignaturesInstallNothing) {
    auto good = key.sign(package_file);
    auto lines_of = [](const std::string& base64) { return core::base64_decode(base64).value(); };
    std::string tampered_comment = lines_of(good);
    tampered_comment.replace(tampered_comment.find("cairnote 1.0.1"), 14, "cairnote 9.9.9");
    std::string tampered_bytes = package;
    tampered_bytes[tampered_bytes.size() / 2] ^= 0x01;
    auto tampered_package = temp / "tampered.tar.gz";
    write(tampered_package, tampered_bytes);

    struct Case {
        const char* what;
        fs::path package;
        std::string signature;
        std::string error;
    } cases[] = {
        {"another key", package_file, other_key.sign(package_file), "the signature was made with another key than the update key"},
        {"tampered package", tampered_package, good, "the update package's signature does not match its contents"},
        {"tampered trusted comment", package_file, core::base64_encode(tampered_comment), "the signature's trusted comment has been changed"},
        {"not base64", package_file, "%%%", "failed to decode base64 signature"},
        {"not a signature file", package_file, core::base64_encode("hello"), "the signature is not a minisign signature file"},
    };
    for (const auto& c : cases) {
        auto installed =
            services::verify_and_install(c.package, c.signature, settings({}), install, "1.0.1", "1.0.0", "linux-x86_64");
        ASSERT_FALSE(installed) << c.what;
        EXPECT_NE(installed.error().find(c.error), std::string::npos) << c.what << ": " << installed.error();
        expect_untouched();
    }
}

TEST_F(UpdaterTest, UnsafeArchivesAreRefusedBeforeAnythingIsWritten) {
    auto escape = install.parent_path() / "escape-target";  // where "../escape-target" would land
    auto evil = temp / "evil";
    write(evil / "cairnote-release", "");
    write(evil / "cairnote", "evil");
    struct Case {
        const char* what;
        std::string tar_command;
        const char* error_part;
    } cases[] = {
        {"absolute name", fmt::format("tar -czPf {{}} {}", quoted(evil / "cairnote")), "absolute name"},
        {"dot-dot name", fmt::format("cd {} && tar -czPf {{}} cairnote-release cairnote ../escape-target", quoted(evil)),
         "a name with \"..\""},
        {"link out of the tree", fmt::format("cd {} && ln -sfn /etc link && tar -czf {{}} .", quoted(evil)),
         "a link that leaves the install folder: link -> /etc"},
        {"link up and out", fmt::format("cd {} && ln -sfn ../.. link && tar -czf {{}} .", quoted(evil)),
         "a link that leaves the install folder"},
        // Each link alone stays inside: "s" is the tree itself, and "t/u" climbs from "t" to the
        // tree and back into "s". Together "t/u" is the folder above the tree.
        {"chain of links", fmt::format("cd {} && ln -sfn . s && mkdir -p t && ln -sfn ../s/.. t/u && tar -czf {{}} .",
                                       quoted(evil)),
         "a link that leaves the install folder: t/u -> ../s/.."},
        {"loop of links", fmt::format("cd {} && ln -sfn b a && ln -sfn a b && ln -sfn a/x c && tar -czf {{}} .",
                                      quoted(evil)),
         "a loop of links"},
        {"write through a link",
         fmt::format("cd {} && ln -sfn share link && echo x > x && tar -czf {{}} --transform 's,^x$,link/x,' "
                     "cairnote-release link x",
                     quoted(evil)),
         "writes through a link: link/x"},
    };
    write(temp / "escape-target", "x");
    for (const auto& c : cases) {
        for (const auto& name : {"link", "s", "t", "a", "b", "c", "x"}) fs::remove_all(evil / name);
        auto archive = temp / "evil.tar.gz";
        fs::remove(archive);
        ASSERT_TRUE(run(fmt::format(fmt::runtime(c.tar_command), quoted(archive)))) << c.what;
        auto installed = services::install_update_package(archive, install);
        ASSERT_FALSE(installed) << c.what;
        EXPECT_NE(installed.error().find(c.error_part), std::string::npos) << c.what << ": " << installed.error();
        expect_untouched();
        EXPECT_FALSE(fs::exists(escape));
        EXPECT_EQ(read(evil / "cairnote"), "evil");
    }
    for (std::string_view junk : {std::string_view("not gzip"), std::string_view(""),
                                  std::string_view(package).substr(0, package.size() / 2)}) {
        write(temp / "junk.tar.gz", junk);
        auto installed = services::install_update_package(temp / "junk.tar.gz", install);
        ASSERT_FALSE(installed);
        expect_untouched();
    }

    // Links that stay inside, also through one another, are installed as they are.
    write(temp / "linked" / "cairnote-release", "");
    write(temp / "linked" / "bin" / "cairnote-1.0.1", "new program");
    ASSERT_TRUE(run(fmt::format("cd {} && ln -s bin/cairnote-1.0.1 cairnote && ln -s bin current && "
                                "mkdir lib && ln -s ../current/cairnote-1.0.1 lib/program",
                                quoted(temp / "linked"))));
    auto linked = pack(temp / "linked", temp / "linked.tar.gz");
    auto installed = services::install_update_package(linked, install);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read(install / "cairnote"), "new program");
    EXPECT_EQ(read(install / "lib" / "program"), "new program");
}

TEST_F(UpdaterTest, TheSignedReleaseMustBeTheOfferedVersionNewerAndForThisPlatform) {
    struct Case {
        const char* comment;
        const char* offered;
        const char* error_part;  // empty: installed
    } cases[] = {
        {"cairnote 0.9.0 linux-x86_64", "1.0.1", "signed as version 0.9.0 but offered as version 1.0.1"},
        {"timestamp:1700000000\tfile:cairnote.tar.gz\thashed", "1.0.1", "names no version"},
        {"cairnote 1.0.1 replaces 1.0.0 linux-x86_64", "1.0.1", "names more than one version"},
        {"cairnote 1.0.0 linux-x86_64", "1.0.0", "is not newer than the running version 1.0.0"},
        {"cairnote 1.0.1", "1.0.1", "names no platform, so the package cannot be matched with this machine's platform linux-x86_64"},
        {"cairnote 1.0.1 linux-aarch64", "1.0.1",
         "the package is signed for the platform linux-aarch64, not for this machine's platform linux-x86_64"},
        {"cairnote 1.0.1 darwin-x86_64", "1.0.1", "signed for the platform darwin-x86_64"},
        {"cairnote 1.0.1 linux-x86_64 linux-aarch64", "1.0.1", "names more than one platform"},
        {"cairnote v1.0.1 linux-x86_64", "1.0.1", ""},
    };
    for (const auto& c : cases) {
        auto signature = key.sign(package_file, false, c.comment);
        auto installed = services::verify_and_install(package_file, signature, settings({}), install, c.offered,
                                                      "1.0.0", "linux-x86_64");
        if (*c.error_part == '\0') {
            EXPECT_TRUE(installed) << c.comment << ": " << installed.error();
            EXPECT_EQ(read(install / "cairnote"), "new program") << c.comment;
            continue;
        }
        ASSERT_FALSE(installed) << c.comment;
        EXPECT_NE(installed.error().find(c.error_part), std::string::npos) << c.comment << ": " << installed.error();
        expect_untouched();
    }
}

// An old release, signed in its day, offered under a newer version by whoever holds an update
// address: the signature is genuine, the version it vouches for is not the one offered.
TEST_F(UpdaterTest, AnOldSignedPackageOfferedAsNewerIsRefused) {
    write(temp / "old-tree" / "cairnote-release", "");
    write(temp / "old-tree" / "cairnote", "program 0.9.0");
    auto old_package_file = temp / "cairnote-0.9.0.tar.gz";
    auto old_package = read(pack(temp / "old-tree", old_package_file));
    auto old_signature = key.sign(old_package_file, false, "cairnote 0.9.0 linux-x86_64");

    auto installed = update_through_server(old_package, old_signature, "1.0.1", install);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "the package is signed as version 0.9.0 but offered as version 1.0.1");
    EXPECT_EQ(package_requests, 1u);
    expect_untouched();
}

// A genuine package of this version, signed for another machine, offered under this machine's
// platform by whoever holds an update address: its program would not run here.
TEST_F(UpdaterTest, APackageSignedForAnotherPlatformIsRefused) {
    auto installed = update_through_server(package, key.sign(package_file, false, "cairnote 1.0.1 linux-aarch64"),
                                           "1.0.1", install);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(),
              "the package is signed for the platform linux-aarch64, not for this machine's platform linux-x86_64");
    EXPECT_EQ(package_requests, 1u);
    expect_untouched();
}

// A program copied into a shared folder: its folder holds other programs, none of them the
// updater's. The update is refused before anything is downloaded, and nothing there changes.
TEST_F(UpdaterTest, AProgramOutsideAReleaseTreeIsNotUpdated) {
    auto bin = temp / "home" / ".local" / "bin";
    write(bin / "cairnote", "old program");
    write(bin / "other-tool", "someone else's program");
    write(bin / "share" / "kept.txt", "kept");
    auto before = listing(temp / "home");

    auto installed = update_through_server(package, key.sign(package_file), "1.0.1", bin);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), fmt::format("the program's folder {} is not a Cairnote release folder (it has no "
                                             "\"cairnote-release\" file), so the update leaves it alone; install the "
                                             "new version by hand",
                                             bin.string()));
    EXPECT_EQ(package_requests, 0u);
    EXPECT_EQ(listing(temp / "home"), before);

    // The installation itself refuses as well; a marker that is a link does not count.
    EXPECT_FALSE(services::install_update_package(package_file, bin));
    fs::create_symlink(install / "cairnote-release", bin / "cairnote-release");
    EXPECT_FALSE(services::install_update_package(package_file, bin));
    fs::remove(bin / "cairnote-release");
    EXPECT_EQ(listing(temp / "home"), before);

    // A package that is not a release tree is refused too: installing it would leave a tree
    // the next update could not recognise.
    fs::remove(temp / "tree" / "cairnote-release");
    auto unmarked = pack(temp / "tree", temp / "unmarked.tar.gz");
    auto refused = services::install_update_package(unmarked, install);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("not a release tree"), std::string::npos) << refused.error();
    expect_untouched();
}

// Waits for a service's answer, at most long enough for the limits to have given up.
template <typename T>
std::optional<T> answer_within(std::future<T>& future, std::chrono::seconds limit = std::chrono::seconds(30)) {
    if (future.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return future.get();
}

TEST_F(UpdaterTest, AStalledUpdateServerIsGivenUp) {
    using Json = services::UpdateService::Json;
    // Takes the connection and never answers.
    ScriptedHttpServer stalled;
    stalled.enqueue(ScriptedResponse::raw("").hold());
    ScriptedHttpServer server;
    auto signature = key.sign(package_file);
    server.enqueue(ScriptedResponse::text(200, manifest("1.0.1", server.url() + "/cairnote.tar.gz", signature),
                                          "application/json"));
    // Sends the head and half the package, then nothing more.
    server.enqueue(ScriptedResponse::raw(fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\n\r\n{}", package.size(),
                                                     package.substr(0, package.size() / 2)))
                       .hold());

    services::UpdateService service(settings({stalled.url() + "/update.json", server.url() + "/update.json"}), "1.0.0",
                                    install, "linux-x86_64");
    std::promise<services::UpdateResult<Json>> checked;
    service.check([&](services::UpdateResult<Json> r) { checked.set_value(std::move(r)); });
    auto checked_future = checked.get_future();
    auto offer = answer_within(checked_future);
    ASSERT_TRUE(offer) << "the check still waits on the stalled endpoint";
    ASSERT_TRUE(*offer) << offer->error();
    EXPECT_EQ((**offer)["version"], "1.0.1");  // the next endpoint decided

    std::promise<services::UpdateResult<Json>> done;
    service.download_and_install((**offer)["rid"].get<std::int64_t>(), [](const Json&) {},
                                 [&](services::UpdateResult<Json> r) { done.set_value(std::move(r)); });
    auto done_future = done.get_future();
    auto installed = answer_within(done_future);
    ASSERT_TRUE(installed) << "the download still waits on the stalled package";
    ASSERT_FALSE(*installed);
    EXPECT_TRUE(installed->error().starts_with("failed to download the update: ")) << installed->error();
    expect_untouched();

    // With the stalled endpoint alone, the check fails with the time-out.
    stalled.enqueue(ScriptedResponse::raw("").hold());
    auto alone = services::check_for_update(settings({stalled.url() + "/update.json"}), "1.0.0", "linux-x86_64");
    ASSERT_FALSE(alone);
    EXPECT_NE(alone.error().find("too slow"), std::string::npos) << alone.error();  // libcurl's words
}

TEST_F(UpdaterTest, ChecksRunOneAfterAnotherOnTheServicesOwnThread) {
    using Json = services::UpdateService::Json;
    ScriptedHttpServer server;
    for (int i = 0; i < 5; ++i) server.enqueue(ScriptedResponse::text(204, ""));
    services::UpdateService service(settings({server.url() + "/update.json"}), "1.0.0", install, "linux-x86_64");
    std::set<std::thread::id> threads;
    for (int i = 0; i < 5; ++i) {
        std::promise<std::thread::id> answered;
        service.check([&](services::UpdateResult<Json> r) {
            EXPECT_TRUE(r && r->is_null());
            answered.set_value(std::this_thread::get_id());
        });
        threads.insert(answered.get_future().get());
    }
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
}

TEST_F(UpdaterTest, ServiceOffersDownloadsAndInstalls) {
    ScriptedHttpServer server;
    auto signature = key.sign(package_file);
    server.enqueue(ScriptedResponse::text(200, manifest("1.0.1", server.url() + "/cairnote.tar.gz", signature), "application/json"));
    server.enqueue(ScriptedResponse::chunked(200, "application/gzip").chunk(package.substr(0, 50)).chunk(package.substr(50)).end());

    // Left behind by an update cut off before it changed the tree: no journal.
    write(install / ".cairnote-update" / "new" / "cairnote", "half");
    write(install / ".cairnote-update" / "package.tar.gz", "half");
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
    EXPECT_EQ(listing(install), (std::set<std::string>{"cairnote-release: " + kNewRecord, "cairnote: new program",
                                                        "share/", "share/notes.txt: new"}));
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


// What the user keeps at the top of the tree is theirs: an update replaces and removes only what
// the installed release put there, as its marker records. A tree whose marker records nothing (an
// older release) loses only what the package replaces.
TEST_F(UpdaterTest, AnUpdateKeepsTheUsersOwnFilesInTheTree) {
    const std::set<std::string> users = {"notes.txt: 我的笔记", "portable-data/", "portable-data/app.db: the user's library"};
    const std::set<std::string> release = {"cairnote: new program", "cairnote-release: " + kNewRecord, "share/",
                                           "share/notes.txt: new"};
    struct Case {
        const char* what;
        std::string record;
        bool old_only_kept;
    } cases[] = {
        {"the marker records what the release installed", std::string(kOldRecord), false},
        {"the marker records nothing", "", true},
        // Names that lead elsewhere are no release's: only the plain ones count.
        {"the marker records names that lead out of the tree",
         "installed: cairnote\ninstalled: share\ninstalled: ..\ninstalled: ../neighbour\ninstalled: /etc\n"
         "installed: .cairnote-update\ninstalled: portable-data/app.db\ninstalled: \n",
         true},
    };
    for (const auto& c : cases) {
        make_recorded_tree(c.record);
        auto installed = services::verify_and_install(package_file, key.sign(package_file), settings({}), install,
                                                      "1.0.1", "1.0.0", "linux-x86_64");
        ASSERT_TRUE(installed) << c.what << ": " << installed.error();
        auto expected = release;
        expected.insert(users.begin(), users.end());
        if (c.old_only_kept) expected.insert("old-only.txt: installed by the old release");
        EXPECT_EQ(listing(install), expected) << c.what;
        EXPECT_EQ(read(temp / "opt" / "neighbour"), "not the updater's") << c.what;
    }

    // The next update knows what this one installed: a release that drops "share" takes it away.
    fs::remove_all(temp / "tree" / "share");
    auto smaller = pack(temp / "tree", temp / "smaller.tar.gz");
    auto installed = services::verify_and_install(smaller, key.sign(smaller, false, "cairnote 1.0.2 linux-x86_64"),
                                                  settings({}), install, "1.0.2", "1.0.1", "linux-x86_64");
    ASSERT_TRUE(installed) << installed.error();
    auto expected = users;
    expected.insert({"cairnote: new program", "cairnote-release: installed: cairnote\ninstalled: cairnote-release\n",
                     "old-only.txt: installed by the old release"});
    EXPECT_EQ(listing(install), expected);
}

// A name the new release brings that the user already has at the top of the tree is theirs,
// not the old release's: it is not taken over, and nothing changes.
TEST_F(UpdaterTest, ANameOfTheUsersThatTheNewReleaseBringsIsNotTakenOver) {
    make_recorded_tree("installed: cairnote\ninstalled: cairnote-release\n");
    auto before = listing(install);
    auto installed = services::verify_and_install(package_file, key.sign(package_file), settings({}), install, "1.0.1",
                                                  "1.0.0", "linux-x86_64");
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), fmt::format("the program's folder {} holds \"share\", which the new version installs "
                                             "but the installed one did not; move it out of the folder and try again",
                                             install.string()));
    EXPECT_EQ(listing(install), before);
}

// Runs `work` in a child process; its exit status, or -1 when it did not exit by itself. An
// exception (out of memory) ends the child at once, never in the test runner's hands.
int exit_status_of_child(const std::function<int()>& work) {
    pid_t child = ::fork();
    if (child == 0) {
        try {
            ::_exit(work());
        } catch (...) {
            ::_exit(99);
        }
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

constexpr int kKilled = 77;

// Stops the process at the `stop_at`-th step, as a kill there would (nothing more is written,
// nothing is cleaned up).
services::InstallStepObserver kill_at_step(int stop_at) {
    return [stop_at, seen = 0](std::string_view) mutable {
        if (++seen == stop_at) ::_exit(kKilled);
    };
}

int UpdaterTest::install_killed_at(const fs::path& package, int step) const {
    make_recorded_tree();
    return exit_status_of_child([&] {
        auto tree = services::ReleaseTree::open(install);
        if (!tree) return 1;
        return tree->install(package, kill_at_step(step)) ? 0 : 2;
    });
}

// The install is cut off before each of its steps in turn, and the start after that cut off at
// each of its own steps too. The tree must always hold a program to start, and a start must leave
// the old release or the new one, whole, with the user's files untouched. Where the unpacked
// entries have gone missing, the start cannot complete the install and undoes it.
TEST_F(UpdaterTest, AKillAtAnyStepLeavesAStartableTreeThatTheNextStartCompletesOrUndoes) {
    write(temp / "tree" / "lib" / "plugin.so", "new plugin");  // a name the old release did not have
    auto next = pack(temp / "tree", temp / "next.tar.gz");
    auto install_killed_at = [&](int step) { return UpdaterTest::install_killed_at(next, step); };
    make_recorded_tree();
    const auto old_tree = listing(install);
    ASSERT_EQ(install_killed_at(0), 0);
    const auto new_tree = listing(install);
    EXPECT_TRUE(new_tree.contains("lib/plugin.so: new plugin") && new_tree.contains("notes.txt: 我的笔记") &&
                !new_tree.contains("old-only.txt: installed by the old release"));

    // Whatever a kill left must be startable: the program is there, old or new, and so is the marker.
    auto expect_startable = [&](const std::string& when) {
        auto program = core::read_file_bytes(install / "cairnote");
        EXPECT_TRUE(program && (*program == "old program" || *program == "new program")) << when;
        EXPECT_TRUE(services::check_release_tree(install)) << when;
    };
    auto expect_whole = [&](const std::string& when) {
        auto now = listing(install);
        EXPECT_TRUE(now == old_tree || now == new_tree) << when;
        return now == new_tree;
    };

    int steps = 0;
    std::set<std::string> outcomes;
    for (int step = 1;; ++step) {
        int status = install_killed_at(step);
        if (status == 0) break;  // no step left to kill at
        ASSERT_EQ(status, kKilled) << "step " << step;
        steps = step;
        auto when = fmt::format("killed at step {}", step);
        expect_startable(when);
        auto recovered = services::recover_interrupted_update(install);
        outcomes.insert(expect_whole(when) ? "new" : "old");
        EXPECT_NE(recovered, services::InterruptedUpdate::Failed) << when;
        EXPECT_FALSE(fs::exists(install / ".cairnote-update")) << when;

        // The start itself cut off at each of its steps; the start after it finishes the work.
        for (int recovery_step = 1;; ++recovery_step) {
            ASSERT_EQ(install_killed_at(step), kKilled);
            int recovery = exit_status_of_child([&] {
                services::recover_interrupted_update(install, kill_at_step(recovery_step));
                return 0;
            });
            if (recovery == 0) break;
            ASSERT_EQ(recovery, kKilled);
            auto twice = fmt::format("{}, its start killed at step {}", when, recovery_step);
            expect_startable(twice);
            EXPECT_NE(services::recover_interrupted_update(install), services::InterruptedUpdate::Failed) << twice;
            expect_whole(twice);
        }

        // The unpacked "share" goes missing before it is in place: the install cannot be completed.
        ASSERT_EQ(install_killed_at(step), kKilled);
        auto incoming = install / ".cairnote-update" / "new" / "share";
        if (fs::exists(install / ".cairnote-update" / "journal") && fs::exists(incoming / "notes.txt")) {
            fs::remove_all(incoming);
            EXPECT_EQ(services::recover_interrupted_update(install), services::InterruptedUpdate::Undone) << when;
            EXPECT_EQ(listing(install), old_tree) << when;
            outcomes.insert("undone");
        }
    }
    EXPECT_GE(steps, 10);  // unpack, journal, the moves of five names, the clearing
    EXPECT_EQ(outcomes, (std::set<std::string>{"old", "new", "undone"}));
}

// On a file system that cannot exchange two names, a file is linked aside and replaced by one
// rename, and a folder steps aside first: a kill at any step still leaves a program to start, and
// the next start the old release or the new one, whole.
TEST_F(UpdaterTest, WithoutTheExchangeAKillAtAnyStepStillEndsWithAWholeRelease) {
    testing::NoExchangeScope no_exchange;
    write(temp / "tree" / "lib" / "plugin.so", "new plugin");
    auto next = pack(temp / "tree", temp / "next.tar.gz");
    auto install_killed_at = [&](int step) { return UpdaterTest::install_killed_at(next, step); };
    make_recorded_tree();
    const auto old_tree = listing(install);
    ASSERT_EQ(install_killed_at(0), 0);
    const auto new_tree = listing(install);
    ASSERT_NE(new_tree, old_tree);
    std::set<std::string> outcomes;
    int step = 1;
    for (;; ++step) {
        int status = install_killed_at(step);
        if (status == 0) break;
        ASSERT_EQ(status, kKilled) << "step " << step;
        auto when = fmt::format("killed at step {}", step);
        auto program = core::read_file_bytes(install / "cairnote");
        EXPECT_TRUE(program && (*program == "old program" || *program == "new program")) << when;
        EXPECT_NE(services::recover_interrupted_update(install), services::InterruptedUpdate::Failed) << when;
        auto now = listing(install);
        EXPECT_TRUE(now == old_tree || now == new_tree) << when;
        outcomes.insert(now == new_tree ? "new" : "old");
        EXPECT_FALSE(fs::exists(install / ".cairnote-update")) << when;
    }
    EXPECT_GE(step, 10);
    EXPECT_EQ(outcomes, (std::set<std::string>{"old", "new"}));
}

// The package is written to disk as it arrives and read from there: a process that may not grow
// its memory by as much as the package downloads, checks and installs it. The package is 24 MiB
// on the wire and 120 MiB unpacked; the process gets 48 MiB more than it holds.
TEST_F(UpdaterTest, ThePackageIsNeverHeldInMemoryWhole) {
    if (::dlsym(RTLD_DEFAULT, "__asan_init"))
        GTEST_SKIP() << "AddressSanitizer's own memory use does not fit a data limit";
    auto big = temp / "big-tree";
    write(big / "cairnote-release", "");
    ASSERT_TRUE(run(fmt::format("dd if=/dev/urandom of={} bs=1M count=24", quoted(big / "cairnote"))));
    ASSERT_TRUE(run(fmt::format("dd if=/dev/zero of={} bs=1M count=96", quoted(big / "zeros"))));
    auto big_package = pack(big, temp / "big.tar.gz");
    auto signature = key.sign(big_package);
    fs::remove_all(big);
    ScriptedHttpServer server;
    server.enqueue(ScriptedResponse::text(200, read(big_package), "application/gzip"));

    auto status = exit_status_of_child([&] {
        std::ifstream status_file("/proc/self/status");
        std::uint64_t data_kib = 0;
        for (std::string line; std::getline(status_file, line);)
            if (line.starts_with("VmData:")) data_kib = std::stoull(line.substr(7));
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = data_kib * 1024 + (48u << 20);
        if (::setrlimit(RLIMIT_DATA, &limit) != 0) return 3;
        auto tree = services::ReleaseTree::open(install);
        if (!tree) return 4;
        if (!services::download_update(server.url() + "/big.tar.gz", tree->package_file(), {})) return 5;
        auto installed = tree->verify_and_install(tree->package_file(), signature, settings({}), "1.0.1", "1.0.0",
                                                  "linux-x86_64");
        return installed ? 0 : 6;
    });
    EXPECT_EQ(status, 0) << "99: the process ran out of memory";
    EXPECT_EQ(fs::file_size(install / "zeros"), 100663296u);
    EXPECT_EQ(fs::file_size(install / "cairnote"), 25165824u);
}

}  // namespace
}  // namespace cairnote
