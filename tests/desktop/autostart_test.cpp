// Launch at login as an XDG autostart entry, read back by GLib's own desktop-entry parser.

#include <gtest/gtest.h>

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/gtk/xdg_autostart.hpp"
#include "desktop/desktop_support.hpp"
#include "support/lib/test_support.hpp"

namespace cairnote {
namespace {

namespace fs = std::filesystem;
using platform::gtk::XdgAutostart;
using testing::ScopedEnv;

// The program and its argument list as the desktop starts them from the entry: the value read
// by GLib's key-file reader, then split by its shell-quoting rules.
std::vector<std::string> launched_by(const fs::path& entry) {
    // An entry that cannot be loaded, or has no Exec, gives an empty list, which fails every
    // comparison below.
    GKeyFile* file = g_key_file_new();
    std::vector<std::string> argv;
    if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
        gchar* line = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
        gint argc = 0;
        gchar** parsed = nullptr;
        // g_shell_parse_argv applies the shell's quoting rules to the already unescaped value; the
        // list it returns and the string are freed on each path, and the key file always is.
        if (line && g_shell_parse_argv(line, &argc, &parsed, nullptr)) {
            for (int i = 0; i < argc; ++i) argv.emplace_back(parsed[i]);
            g_strfreev(parsed);
        }
        g_free(line);
    }
    g_key_file_free(file);
    return argv;
}

// The program path holds a blank ("Cairnote App"), so even this basic case needs quoting in Exec.
TEST(XdgAutostartTest, EntryUnderTheConfigFolderStartsTheProgramMinimised) {
    testing::TempDir home;
    ScopedEnv config("XDG_CONFIG_HOME", (home / "config").string());
    fs::path program = home / "opt" / "Cairnote App" / "cairnote";

    XdgAutostart autostart(program);
    auto entry = home / "config" / "autostart" / "com.velmora.qv.desktop";
    EXPECT_EQ(XdgAutostart::entry_path().value(), entry);
    // Before enable no entry exists, so is_enabled reports off rather than an error.
    EXPECT_FALSE(autostart.is_enabled().value());

    ASSERT_TRUE(autostart.enable());
    EXPECT_TRUE(autostart.is_enabled().value());
    EXPECT_EQ(launched_by(entry), (std::vector<std::string>{program.string(), "--start-minimized"}));

    ASSERT_TRUE(autostart.disable());
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(autostart.is_enabled().value());
    // Disabling when the entry is already gone still succeeds.
    EXPECT_TRUE(autostart.disable());  // already off
}

TEST(XdgAutostartTest, WithoutXdgConfigHomeTheEntryGoesUnderHome) {
    testing::TempDir home;
    // With XDG_CONFIG_HOME removed, entry_path falls back to $HOME/.config.
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home_env("HOME", home.path().string());
    EXPECT_EQ(XdgAutostart::entry_path().value(), home / ".config" / "autostart" / "com.velmora.qv.desktop");
}

// The entry is written by hand with Hidden=true; though the file exists, is_enabled must report
// off.
TEST(XdgAutostartTest, AnEntryTheDesktopWasToldToSkipCountsAsOff) {
    testing::TempDir home;
    ScopedEnv config("XDG_CONFIG_HOME", home.path().string());
    testing::write_file(home / "autostart" / "com.velmora.qv.desktop", "[Desktop Entry]\nExec=x\nHidden=true\n");
    EXPECT_FALSE(XdgAutostart("/usr/bin/cairnote").is_enabled().value());
}

// Each name holds characters that the shell, the key-file format or both treat specially; the
// round trip through GLib must give back exactly the path written.
TEST(XdgAutostartTest, ProgramPathsAreQuotedSoTheDesktopStartsExactlyThatFile) {
    struct Case {
        std::string name;
        std::string file;
    } cases[] = {
        {"blank", "my app"},
        {"double quote", "say \"hi\""},
        {"dollar and backtick", "$HOME`id`"},
        {"backslash", "back\\slash"},
        {"semicolon and hash", "a;b#c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder per case, so no entry left by an earlier case is read.
        testing::TempDir home;
        ScopedEnv config("XDG_CONFIG_HOME", home.path().string());
        fs::path program = home / "bin" / c.file;
        ASSERT_TRUE(XdgAutostart(program).enable());
        EXPECT_EQ(launched_by(home / "autostart" / "com.velmora.qv.desktop"),
                  (std::vector<std::string>{program.string(), "--start-minimized"}));
    }
}

TEST(XdgAutostartTest, APathThatCannotBeWrittenSafelyIsRefused) {
    testing::TempDir home;
    ScopedEnv config("XDG_CONFIG_HOME", home.path().string());
    // A relative path, a path with a newline that would start a new line in the key file, and an
    // empty path must each fail without leaving an entry behind.
    for (std::string program : {"relative/cairnote", "/opt/line\nExec=evil", ""}) {
        EXPECT_FALSE(XdgAutostart(program).enable()) << program;
        EXPECT_FALSE(fs::exists(home / "autostart" / "com.velmora.qv.desktop"));
    }
}

}  // namespace
}  // namespace cairnote
