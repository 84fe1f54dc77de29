// One instance per user, on real Unix sockets: the hand-over, stale and foreign sockets, peers
// of another user (real processes under another uid), the private runtime folder and the wire form.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/single_instance.hpp"
#include "desktop/desktop_support.hpp"
#include "support/lib/test_support.hpp"

namespace cairnote {
namespace {

namespace fs = std::filesystem;
using app::InstanceLaunch;
using app::SingleInstance;
using testing::ScopedEnv;

// The uid and gid that as_nobody switches its child to.
constexpr uid_t kNobody = 65534;

// Collects launches handed to the first instance. The handler may run on another thread than the
// test, so every access takes the mutex.
class LaunchInbox {
public:
    // Captures this, so the inbox must outlive any instance given this handler; the fixture member
    // does.
    app::SecondLaunchHandler handler() {
        return [this](InstanceLaunch launch) {
            std::lock_guard lock(mutex_);
            launches_.push_back(std::move(launch));
            arrived_.notify_all();
        };
    }
    // Returns a copy taken under the lock, so the caller reads it without holding the mutex.
    std::vector<InstanceLaunch> launches() {
        std::lock_guard lock(mutex_);
        return launches_;
    }

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<InstanceLaunch> launches_;
};

// Value-initialised, and strncpy stops one byte short, so sun_path always ends in a zero byte even
// for a path that gets cut.
sockaddr_un address_of(const fs::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

class SingleInstanceTest : public ::testing::Test {
protected:
    testing::TempDir dir;
    fs::path socket = dir / "si.sock";
    LaunchInbox inbox;
};

// The socket must be open to its owner only (0600). The later launch carries bytes that are not
// valid text, to show arguments pass through byte for byte.
TEST_F(SingleInstanceTest, ALaterLaunchHandsItsArgumentsAndFolderToTheFirst) {
    auto first = SingleInstance::acquire(socket, {{"cairnote"}, "/"}, inbox.handler());
    ASSERT_TRUE(first) << first.error().display();
    ASSERT_FALSE(first->handed_over());
    EXPECT_EQ(fs::status(socket).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    InstanceLaunch later{{"/usr/bin/cairnote", "-psn_0_1", "Notes.MD", std::string("\xff\xfe.md", 5)}, "/home/u/notes"};
    auto second = SingleInstance::acquire(socket, later, {});
    ASSERT_TRUE(second) << second.error().display();
    EXPECT_TRUE(second->handed_over());

    // The first instance confirms only after it has the launch, so it is there now.
    auto launches = inbox.launches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].args, later.args);
    EXPECT_EQ(launches[0].cwd, later.cwd);

    // Releasing removes the socket file, so the next acquire becomes first instead of handing
    // over.
    first->first->release();
    EXPECT_FALSE(fs::exists(socket));
    auto after = SingleInstance::acquire(socket, {{"cairnote"}, "/"}, {});
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->handed_over());
}

TEST_F(SingleInstanceTest, AStaleSocketIsReplacedOnlyAfterItsConnectIsRefused) {
    {
        // bind creates the socket file; closing without unlink leaves a path whose connect is
        // refused.
        core::UniqueFd left(::socket(AF_UNIX, SOCK_STREAM, 0));
        auto address = address_of(socket);
        ASSERT_EQ(::bind(left.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    }  // closed without removing: what a killed instance leaves behind
    ASSERT_TRUE(fs::is_socket(socket));
    auto first = SingleInstance::acquire(socket, {{"cairnote"}, "/"}, inbox.handler());
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_FALSE(first->handed_over());
    ASSERT_TRUE(SingleInstance::acquire(socket, {{"cairnote", "x.md"}, "/"}, {})->handed_over());
    EXPECT_EQ(inbox.launches().size(), 1u);
}

// A regular file at the path makes acquire fail without touching the file.
TEST_F(SingleInstanceTest, SomethingElseAtTheSocketPathIsNeverRemoved) {
    testing::write_file(socket, "not a socket");
    auto first = SingleInstance::acquire(socket, {{"cairnote"}, "/"}, {});
    ASSERT_FALSE(first);
    EXPECT_EQ(testing::read_file(socket), "not a socket");
}

// The listener's backlog completes the connect, but nothing ever answers, so acquire must fail
// rather than report a hand-over.
TEST_F(SingleInstanceTest, AnInstanceThatNeverConfirmsIsNotTakenForAHandOver) {
    core::UniqueFd silent(::socket(AF_UNIX, SOCK_STREAM, 0));
    auto address = address_of(socket);
    ASSERT_EQ(::bind(silent.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent.get(), 4), 0);
    auto second = SingleInstance::acquire(socket, {{"cairnote"}, "/"}, {});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().display(), "the running instance did not confirm the launch");
}

// A child process that runs as "nobody"; its exit status is what the test reads.
template <typename Body>
pid_t as_nobody(Body body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(90);
        ::_exit(body());
    }
    return pid;
}

// Gives -1 when the child did not exit normally, for example when a signal killed it.
int exit_status(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs only as root. The folder and socket are opened to all, so the connect succeeds and only the
// peer check can refuse.
TEST_F(SingleInstanceTest, ALaunchFromAnotherUserIsRefused) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
    auto first = SingleInstance::acquire(socket, {{"cairnote"}, "/"}, inbox.handler());
    ASSERT_TRUE(first);
    // Open the way on purpose, so that only the peer check stands between the two.
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(socket, fs::perms::all);

    std::string frame;
    {
        // The frame is built by hand: a four-byte length, low byte first, then the body. A
        // 300-byte body gives 0x2C 0x01 0x00 0x00.
        std::string body = app::encode_launch({{"cairnote", "evil.md"}, "/"});
        for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>((body.size() >> (8 * i)) & 0xff));
        frame += body;
    }
    pid_t child = as_nobody([&] {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        auto address = address_of(socket);
        // Status 2 means the connect failed, which the test would also count as a failure, since
        // it expects 1.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 2;
        // The first instance may already have hung up; that is a refusal too.
        [[maybe_unused]] auto sent = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        char answer = 0;
        // read gives 0 on a close or -1 on a reset; both mean no confirmation byte arrived.
        return ::read(fd, &answer, 1) == 1 ? 0 : 1;  // 1: closed without a confirmation
    });
    EXPECT_EQ(exit_status(child), 1);
    EXPECT_TRUE(inbox.launches().empty());
}

// A child running as another user holds the socket. acquire must refuse with a message naming
// another user and must send it none of the launch.
TEST_F(SingleInstanceTest, ASocketHeldByAnotherUserIsNotTalkedTo) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
    fs::permissions(dir.path(), fs::perms::all);
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    pid_t child = as_nobody([&] {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        auto address = address_of(socket);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) return 2;
        ::chmod(socket.c_str(), 0777);
        char byte = 1;
        [[maybe_unused]] auto w = ::write(ready[1], &byte, 1);
        // Counts what reaches it until the test is done.
        int accepted = ::accept(fd, nullptr, nullptr);
        char buffer[64];
        ssize_t got = accepted >= 0 ? ::read(accepted, buffer, sizeof buffer) : 0;
        [[maybe_unused]] auto r = ::read(done[0], &byte, 1);
        // 1 if any byte of the launch reached the child.
        return got > 0 ? 1 : 0;
    });
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    auto second = SingleInstance::acquire(socket, {{"cairnote", "private.md"}, "/home/u"}, {});
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().display().find("another user"), std::string::npos) << second.error().display();
    ASSERT_EQ(::write(done[1], &byte, 1), 1);
    EXPECT_EQ(exit_status(child), 0);  // it received no byte of the launch
    for (int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

// The folder under XDG_RUNTIME_DIR must be 0700, must be closed again if someone opened it, and
// must be refused when a symlink stands in its place.
TEST(PrivateRuntimeDirTest, IsAFolderOfOursClosedToOthers) {
    testing::TempDir runtime;
    fs::permissions(runtime.path(), fs::perms::owner_all);
    ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
    auto expected = runtime / "com.velmora.qv";

    auto made = app::private_runtime_dir();
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_EQ(*made, expected);
    EXPECT_EQ(fs::status(expected).permissions() & fs::perms::all, fs::perms::owner_all);

    fs::permissions(expected, fs::perms::all);  // opened by someone: closed again
    ASSERT_TRUE(app::private_runtime_dir());
    EXPECT_EQ(fs::status(expected).permissions() & fs::perms::all, fs::perms::owner_all);

    fs::remove(expected);
    testing::TempDir elsewhere;
    fs::create_directory_symlink(elsewhere.path(), expected);
    EXPECT_FALSE(app::private_runtime_dir());
}

TEST(LaunchWireTest, DecodesWhatWasEncodedAndRefusesDamagedFrames) {
    // An empty argument and one with an embedded zero byte check that lengths, not terminators,
    // carry each argument.
    InstanceLaunch launch{{"cairnote", "", "a b.md", std::string("\0x", 2)}, "/tmp"};
    std::string bytes = app::encode_launch(launch);
    auto back = app::decode_launch(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->args, launch.args);
    EXPECT_EQ(back->cwd, launch.cwd);

    struct Case {
        std::string name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"cut short", bytes.substr(0, bytes.size() - 1)},
        {"trailing bytes", bytes + "x"},
        {"huge count", std::string("\xff\xff\xff\x7f", 4)},
        {"length past the end", std::string("\x01\0\0\0\xff\0\0\0ab", 10)},
    };
    // Each damaged form must be refused as a whole, never partly decoded.
    for (const auto& c : cases) EXPECT_FALSE(app::decode_launch(c.bytes)) << c.name;
}

}  // namespace
}  // namespace cairnote
