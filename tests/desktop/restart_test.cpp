// Restart after an update, with real processes: a copy of this test program plays the installed
// program. It holds the single-instance socket, the test swaps its install folder for a newer
// tree, and the restart must give the socket up and then start the program now at the install
// path, which takes the socket over.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "app/single_instance.hpp"
#include "core/files.hpp"
#include "platform/gtk/process_control.hpp"
#include "services/updater.hpp"
#include "support/lib/test_support.hpp"

namespace cairnote {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kRoleVariable = "CAIRNOTE_RESTART_TEST_ROLE";
constexpr const char* kFolderVariable = "CAIRNOTE_RESTART_TEST_DIR";

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The program's side, run instead of the tests when the role variable is set: "old" takes the
// socket, says so, waits for the word and restarts; "new" reports its version (the file beside
// the program) and whether it could take the socket.
[[noreturn]] void play_program(std::string_view role, const fs::path& dir) {
    auto socket = dir / "si.sock";
    app::InstanceLaunch launch{{"cairnote"}, "/"};
    auto acquired = app::SingleInstance::acquire(socket, launch, [](app::InstanceLaunch) {});
    std::error_code error;
    auto version = slurp(fs::read_symlink("/proc/self/exe", error).parent_path() / "VERSION");
    if (role == "old") {
        if (!acquired || acquired->handed_over()) ::_exit(3);
        auto* instance = acquired->first.get();
        platform::gtk::ProcessExit process({"cairnote"}, [instance] { instance->release(); });
        setenv(kRoleVariable, "new", 1);
        put(dir / "old-ready", version);
        while (!fs::exists(dir / "restart-now")) std::this_thread::sleep_for(10ms);
        process.restart();
    }
    bool first = acquired && !acquired->handed_over();
    put(dir / "new-report.tmp", fmt::format("{} {}", version, first ? "first" : "handed-over"));
    fs::rename(dir / "new-report.tmp", dir / "new-report", error);
    ::_exit(0);
}

[[maybe_unused]] const bool kPlaying = [] {
    const char* role = std::getenv(kRoleVariable);
    const char* dir = std::getenv(kFolderVariable);
    if (role && dir) play_program(role, dir);
    return false;
}();

bool wait_for_file(const fs::path& path, std::chrono::seconds limit = 20s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(RestartTest, RestartStartsTheUpdatedProgramAfterReleasingTheSocket) {
    testing::TempDir temp;
    auto self = fs::read_symlink("/proc/self/exe");
    auto install = temp / "opt" / "cairnote";
    fs::create_directories(install);
    fs::copy_file(self, install / "cairnote");
    put(install / "VERSION", "1.0.0");
    put(install / "cairnote-release", "");  // a release tree, as the packaging makes it

    auto tree = temp / "tree";
    fs::create_directories(tree);
    fs::copy_file(self, tree / "cairnote");
    put(tree / "VERSION", "1.0.1");
    put(tree / "cairnote-release", "");
    auto package = temp / "package.tar.gz";
    ASSERT_EQ(std::system(fmt::format("tar -czf '{}' -C '{}' .", package.string(), tree.string()).c_str()), 0);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv(kRoleVariable, "old", 1);
        setenv(kFolderVariable, temp.path().c_str(), 1);
        auto program = (install / "cairnote").string();
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_TRUE(wait_for_file(temp / "old-ready"));
    EXPECT_EQ(slurp(temp / "old-ready"), "1.0.0");

    // The update replaces the tree the running program was started from.
    auto installed = services::install_update_package(package, install);
    ASSERT_TRUE(installed) << installed.error();
    put(temp / "restart-now", "");

    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_TRUE(wait_for_file(temp / "new-report"));
    EXPECT_EQ(slurp(temp / "new-report"), "1.0.1 first");
}

}  // namespace
}  // namespace cairnote
