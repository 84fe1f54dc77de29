#pragma once
// One running instance per user. The first launch listens on a Unix socket in the user's private
// runtime folder; a later launch connects, hands over its argument list and working folder, waits
// for the first instance to confirm, and ends without opening a window.
//
// Only the user's own processes are believed: both sides check the other's uid (SO_PEERCRED),
// the folder is 0700, and a socket file is removed only after a connect to it was refused (its
// owner is gone), never because it merely exists.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/files.hpp"
#include "core/result.hpp"

namespace cairnote::app {

struct InstanceLaunch {
    std::vector<std::string> args;  // the later launch's full argument list, program path first
    std::string cwd;
};

// $XDG_RUNTIME_DIR/com.velmora.qv, created 0700. Without a usable XDG_RUNTIME_DIR (unset, not
// ours, open to others) a folder of our own in /tmp, "/tmp/com.velmora.qv-<uid>", checked the same way.
Result<std::filesystem::path> private_runtime_dir();

inline constexpr const char* kSingleInstanceSocketName = "si.sock";

// Called on the listener's thread for each later launch.
using SecondLaunchHandler = std::function<void(InstanceLaunch)>;

class SingleInstance {
public:
    // What acquire gives: the listener when this is the first instance, or nothing when the
    // launch was handed to the running one (this process should then end).
    struct Acquired {
        std::unique_ptr<SingleInstance> first;
        bool handed_over() const { return first == nullptr; }
    };

    static Result<Acquired> acquire(const std::filesystem::path& socket_path, const InstanceLaunch& launch,
                                    SecondLaunchHandler handler);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Stops listening and removes the socket, so that a new process of ours can take over (restart).
    void release();

private:
    SingleInstance(std::filesystem::path path, core::UniqueFd listener, core::UniqueFd wake, SecondLaunchHandler handler);
    void listen_loop();
    void serve(int connection);

    std::filesystem::path path_;
    core::UniqueFd listener_;
    core::UniqueFd wake_;  // an eventfd that ends the listener's poll
    SecondLaunchHandler handler_;
    std::thread thread_;
    std::atomic<bool> released_{false};
};

// The wire form of a launch: u32 argument count, then each argument and the working folder as a
// u32 length and its bytes (little-endian). Arguments are bytes, not necessarily UTF-8.
std::string encode_launch(const InstanceLaunch& launch);
std::optional<InstanceLaunch> decode_launch(std::string_view bytes);

}  // namespace cairnote::app
