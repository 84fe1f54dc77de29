/*
 * Tests the WebDAV password store. Each password is sealed with a key derived from a per-machine
 * secret file and a label, stored as base64 in app_config under a key for that user, and opened
 * again on load. Pointing XDG_CONFIG_HOME at another directory switches machines, which changes
 * the secret used to seal and to decrypt. The tests cover the save, probe and delete commands,
 * each decryption error text, the label setting as part of the key, and the clean-up that an
 * import does of entries this machine cannot open.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "services/settings.hpp"
#include "services/sync.hpp"
#include "services/webdav_password.hpp"
#include "support/lib/command_harness.hpp"
#include "support/lib/test_support.hpp"

namespace cairnote {
namespace {

namespace fs = std::filesystem;
using core::Json;
using testing::CommandHarness;
using testing::TempDir;

// This is the default label. decrypt_secret and derive_password_key take the label as an argument,
// while the commands read it from the sync.webdav_pw_key_label setting.
constexpr std::string_view kLabel = services::kDefaultPasswordKeyLabel;

// The fixture holds two config directories, one for each machine, a library directory for the
// harness and a scratch directory for export files. SetUp selects the first machine before each
// test.
class SyncPasswordTest : public ::testing::Test {
protected:
    TempDir machine;
    TempDir other_machine;
    TempDir dir;
    TempDir files;
    CommandHarness harness{dir.path()};

    void SetUp() override { on(machine); }
    // The machine secret lives under XDG_CONFIG_HOME: switching it is switching machines.
    static void on(const TempDir& config) { ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1); }

    std::string stored(const std::string& username) {
        return testing::expect_ok(services::get_config_value(*harness.state, services::webdav_password_key(username)))
            .value_or("<none>");
    }
    // Writes a raw value without encrypting it, which lets a test plant empty or foreign values.
    void store(const std::string& username, const std::string& value) {
        testing::expect_ok(services::set_config_value(*harness.state, services::webdav_password_key(username), value));
    }
};

TEST_F(SyncPasswordTest, SavesEncryptedAndLoadsBack) {
    EXPECT_EQ(harness.run("sync_has_webdav_password", {{"username", "alice"}}), "false");
    EXPECT_EQ(harness.run("sync_save_webdav_password", {{"username", "alice"}, {"password", "s3cret 密码"}}), "null");
    EXPECT_EQ(harness.run("sync_has_webdav_password", {{"username", "alice"}}), "true");
    auto first = stored("alice");
    EXPECT_EQ(first.find("s3cret"), std::string::npos);
    // Every sealed value carries 28 bytes beyond the plaintext, as the empty password below shows.
    // "s3cret 密码" is 13 bytes in UTF-8, so the 41 bytes encode to 4 × 14 = 56 base64 characters.
    EXPECT_EQ(first.size(), 4 * ((28 + std::string("s3cret 密码").size() + 2) / 3));
    EXPECT_EQ(testing::expect_ok(services::load_webdav_password(*harness.state, "alice")), "s3cret 密码");

    // A fresh nonce for every save: the same password never gives the same text twice.
    ASSERT_TRUE(harness.call("sync_save_webdav_password", {{"username", "alice"}, {"password", "s3cret 密码"}}));
    auto second = stored("alice");
    EXPECT_NE(first, second);
    EXPECT_NE(core::base64_decode(first)->substr(0, 12), core::base64_decode(second)->substr(0, 12));
    EXPECT_EQ(testing::expect_ok(services::decrypt_secret(first, kLabel)), "s3cret 密码");

    // User names are used verbatim; an empty password is a password.
    EXPECT_EQ(harness.run("sync_has_webdav_password", {{"username", "alice "}}), "false");
    ASSERT_TRUE(harness.call("sync_save_webdav_password", {{"username", "bob"}, {"password", ""}}));
    EXPECT_EQ(core::base64_decode(stored("bob"))->size(), 28u);
    EXPECT_EQ(harness.run("sync_has_webdav_password", {{"username", "bob"}}), "true");

    // A second delete of the same user still answers null.
    EXPECT_EQ(harness.run("sync_delete_webdav_password", {{"username", "alice"}}), "null");
    EXPECT_EQ(harness.run("sync_delete_webdav_password", {{"username", "alice"}}), "null");
    EXPECT_EQ(harness.run("sync_has_webdav_password", {{"username", "alice"}}), "false");

    // The secret is private to the user and made once.
    auto secret = testing::expect_ok(services::machine_secret_path());
    EXPECT_EQ(secret, machine / "com.velmora.qv" / "machine-secret");
    struct stat info {};
    ASSERT_EQ(::stat(secret.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 32);
}

TEST_F(SyncPasswordTest, DecryptionErrors) {
    // Builds the inputs: a good value, a value whose plaintext is not UTF-8, a value with the low
    // bit of its last byte flipped, and a value sealed under the other machine's secret.
    auto sealed = testing::expect_ok(services::encrypt_secret("pw", kLabel));
    auto not_utf8 = testing::expect_ok(services::encrypt_secret(std::string("ok\xff", 3), kLabel));
    auto bytes = *core::base64_decode(sealed);
    bytes.back() = static_cast<char>(bytes.back() ^ 1);
    auto tampered = core::base64_encode(bytes);
    on(other_machine);
    auto foreign = testing::expect_ok(services::encrypt_secret("pw", kLabel));
    on(machine);

    // White space around the value is trimmed before decoding. Fewer than 28 bytes is refused
    // before any decryption. A wrong key and changed data give the same tag error. The UTF-8 check
    // runs on the plaintext and reports index 2, the byte 0xff after "ok".
    struct Case {
        const char* name;
        std::string value;
        Result<std::string> expected;
    } cases[] = {
        {"round trip", sealed, std::string("pw")},
        {"white space around", " \n" + sealed + "\n", std::string("pw")},
        {"not base64", "@@@@", fail(AppError::custom("密文 base64 解析失败: Invalid symbol 64, offset 0."))},
        {"27 bytes", core::base64_encode(std::string(27, 'a')), fail(AppError::custom("密文长度不足"))},
        {"tampered", tampered, fail(AppError::custom("解密失败（可能密钥或数据损坏）: authentication tag mismatch"))},
        {"another machine", foreign, fail(AppError::custom("解密失败（可能密钥或数据损坏）: authentication tag mismatch"))},
        {"not UTF-8", not_utf8, fail(AppError::custom("解密后非法 UTF-8: invalid utf-8 sequence from index 2"))},
    };
    for (const auto& c : cases) EXPECT_EQ(services::decrypt_secret(c.value, kLabel), c.expected) << c.name;

    // The command answers the error rather than false; an empty stored value is no password.
    store("carol", foreign);
    EXPECT_EQ(harness.run("sync_has_webdav_password", {{"username", "carol"}}),
              "ERR 解密失败（可能密钥或数据损坏）: authentication tag mismatch");
    store("carol", "");
    EXPECT_EQ(harness.run("sync_has_webdav_password", {{"username", "carol"}}), "false");
}

// The label goes into the derived key, so changing the label setting makes the stored value
// unreadable. Saving again under the new label works. derive_password_key yields a 32-byte key.
TEST_F(SyncPasswordTest, TheLabelSettingIsPartOfTheKey) {
    ASSERT_TRUE(harness.call("sync_save_webdav_password", {{"username", "dave"}, {"password", "pw"}}));
    ASSERT_TRUE(harness.call("set_config", {{"key", "sync.webdav_pw_key_label"}, {"value", "another label"}}));
    EXPECT_EQ(harness.run("sync_has_webdav_password", {{"username", "dave"}}),
              "ERR 解密失败（可能密钥或数据损坏）: authentication tag mismatch");
    ASSERT_TRUE(harness.call("sync_save_webdav_password", {{"username", "dave"}, {"password", "pw2"}}));
    EXPECT_EQ(testing::expect_ok(services::load_webdav_password(*harness.state, "dave")), "pw2");
    // Back to the default label, the first key works again.
    ASSERT_TRUE(harness.call("set_config", {{"key", "sync.webdav_pw_key_label"}, {"value", std::string(kLabel)}}));
    EXPECT_EQ(testing::expect_ok(services::derive_password_key(kLabel)).size(), 32u);
}

// The package is exported from a second library with only the first scope flag set. After a merge
// import, no password row from the package is present, even one sealed on this machine. The
// setting whose key only looks like a password key is absent too. Local entries this machine
// cannot open, including the empty one, are removed, and one log line reports the count.
TEST_F(SyncPasswordTest, ImportKeepsOnlyThisMachinesOwnPasswords) {
    // The exporting library holds a password sealed on each machine, an empty value and a setting
    // whose key only looks like a password's.
    TempDir exporting;
    CommandHarness source(exporting.path());
    on(other_machine);
    ASSERT_TRUE(source.call("sync_save_webdav_password", {{"username", "theirs"}, {"password", "x"}}));
    on(machine);
    ASSERT_TRUE(source.call("sync_save_webdav_password", {{"username", "shared"}, {"password", "from the package"}}));
    ASSERT_TRUE(source.call("set_config", {{"key", "sync.webdav_pw_enc.empty"}, {"value", ""}}));
    ASSERT_TRUE(source.call("set_config", {{"key", "sync.webdav_pw_enc_not_a_password"}, {"value", "kept"}}));
    auto package = files / "p.zip";
    ASSERT_TRUE(source.call("sync_export_to_file",
                            {{"scope", Json::array({true, false, false, false, false})}, {"targetPath", package.string()}}));

    // This library: its own password, one sealed under a key it no longer has, an empty value.
    ASSERT_TRUE(harness.call("sync_save_webdav_password", {{"username", "mine"}, {"password", "y"}}));
    on(other_machine);
    ASSERT_TRUE(harness.call("sync_save_webdav_password", {{"username", "stale"}, {"password", "z"}}));
    on(machine);
    store("blank", "");

    // Captures log messages, so that the clean-up report under kSyncLogTarget can be checked.
    testing::LogCapture log;
    auto reply = harness.call("sync_import_from_file", {{"sourcePath", package.string()}, {"mode", "merge"}});
    ASSERT_TRUE(reply.has_value()) << reply.error();
    // None of the package's rows came, not even one this machine could open.
    for (const char* name : {"theirs", "shared", "empty"}) EXPECT_EQ(stored(name), "<none>") << name;
    EXPECT_EQ(harness.run("get_config", {{"key", "sync.webdav_pw_enc_not_a_password"}}),
              "ERR 未找到: 配置项 'sync.webdav_pw_enc_not_a_password' 不存在");
    // Of this machine's own, what it cannot open went.
    EXPECT_EQ(testing::expect_ok(services::load_webdav_password(*harness.state, "mine")), "y");
    EXPECT_EQ(stored("stale"), "<none>");
    EXPECT_EQ(stored("blank"), "<none>");
    EXPECT_EQ(log.messages(std::string(services::kSyncLogTarget)),
              std::vector<std::string>{"同步后已清理 2 个失效的 WebDAV 密码条目（换设备导致）"});
}

}  // namespace
}  // namespace cairnote
