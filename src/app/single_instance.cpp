/*
 * Lets only one process per user run as the listener, and has every later launch pass its
 * arguments to that process. acquire first tries to connect to the socket path and checks that the
 * peer has the same uid. It then sends a frame made of a 4-byte length followed by encode_launch's
 * bytes, and waits for a single '1'. When nobody listens, acquire binds the path itself and starts
 * a thread that polls both the listening socket and an eventfd. That thread serves connections one
 * at a time through serve, which hands each decoded launch to the handler. release wakes the
 * thread through the eventfd, joins it, and only then removes the socket file.
 */
#include "app/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "core/logging.hpp"
#include "core/paths.hpp"

namespace cairnote::app {

namespace {

// 1 << 20 is 1,048,576 bytes; serve drops a frame that declares a longer body before allocating
// anything for it.
constexpr std::uint32_t kMaxLaunchBytes = 1 << 20;
// Applies to each wait between partial sends or receives, not to the whole transfer, so a slow
// peer that keeps making progress is not cut off.
constexpr int kPeerTimeoutMs = 5000;

spdlog::logger& log() { return core::logger("cairnote_lib"); }

// Reads errno when called, so it must come right after the failing system call, before anything
// else can change errno.
AppError os_error(std::string_view what) { return AppError::custom(fmt::format("{}: {}", what, os_error_text(errno))); }

// The folder must be a real folder of ours that nobody else can enter.
Unit check_private_dir(const std::filesystem::path& dir, bool tighten) {
    // lstat does not follow a symlink, so a link to a folder fails the S_ISDIR test.
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0) return fail(os_error(fmt::format("cannot inspect {}", dir.string())));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return fail(AppError::custom(fmt::format("{} is not a folder owned by this user", dir.string())));
    // 077 picks out the group and other permission bits; for example mode 0755 gives 055, which
    // counts as open.
    if ((info.st_mode & 077) != 0) {
        if (!tighten) return fail(AppError::custom(fmt::format("{} is open to other users", dir.string())));
        if (::chmod(dir.c_str(), 0700) != 0) return fail(os_error(fmt::format("cannot restrict {}", dir.string())));
    }
    return {};
}

Result<std::filesystem::path> make_private_dir(const std::filesystem::path& dir) {
    // An existing folder is accepted here and then checked and tightened like a new one; a folder
    // owned by another uid fails that check.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error(fmt::format("cannot create {}", dir.string())));
    TRY(check_private_dir(dir, true));
    return dir;
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string& text = path.native();
    // The path must fit with its terminating NUL; on Linux sun_path holds 108 bytes, so a path may
    // have at most 107 characters.
    if (text.size() >= sizeof address.sun_path)
        return fail(AppError::custom(fmt::format("socket path too long: {}", text)));
    // The copy includes the NUL, which the size test above has left room for.
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

Result<uid_t> peer_uid(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // On Linux, SO_PEERCRED reports the credentials the peer had when the connection was made.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return fail(os_error("SO_PEERCRED"));
    return credentials.uid;
}

bool wait_for(int fd, short events, int timeout_ms) {
    pollfd entry{fd, events, 0};
    while (true) {
        int ready = ::poll(&entry, 1, timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        // A timeout (ready == 0), or a POLLHUP or POLLERR without the requested event, returns
        // false.
        return ready > 0 && (entry.revents & events) != 0;
    }
}

// Both sides stop waiting for a peer that stalls, so neither can be held up for good.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        if (!wait_for(fd, POLLOUT, kPeerTimeoutMs)) return false;
        // MSG_NOSIGNAL makes a peer that has closed the socket produce EPIPE instead of a SIGPIPE
        // that would end the process.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool read_exact(int fd, char* out, std::size_t size) {
    while (size > 0) {
        if (!wait_for(fd, POLLIN, kPeerTimeoutMs)) return false;
        ssize_t n = ::recv(fd, out, size, 0);
        if (n < 0 && errno == EINTR) continue;
        // recv returning 0 means the peer closed the socket before size bytes arrived.
        if (n <= 0) return false;
        out += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void put_u32(std::string& out, std::uint32_t value) {
    // Little-endian: 0x01020304 is written as the bytes 04 03 02 01.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::optional<std::uint32_t> take_u32(std::string_view& in) {
    if (in.size() < 4) return std::nullopt;
    std::uint32_t value = 0;
    // The cast through unsigned char keeps bytes of 0x80 and above from sign-extending into the
    // higher bits.
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
    in.remove_prefix(4);
    return value;
}

std::optional<std::string> take_bytes(std::string_view& in) {
    auto size = take_u32(in);
    // Rejects a length that is larger than what remains, so the substring never reaches past the
    // input.
    if (!size || *size > in.size()) return std::nullopt;
    std::string out(in.substr(0, *size));
    in.remove_prefix(*size);
    return out;
}

Unit hand_over(int fd, const InstanceLaunch& launch) {
    std::string body = encode_launch(launch);
    std::string frame;
    // serve reads these four length bytes first and then exactly that many body bytes.
    put_u32(frame, static_cast<std::uint32_t>(body.size()));
    frame += body;
    if (!write_all(fd, frame)) return fail(AppError::custom("the running instance did not take the launch"));
    char answer = 0;
    // serve writes '1' only after the handler has returned, so a successful return here means the
    // running instance has dealt with the launch.
    if (!read_exact(fd, &answer, 1) || answer != '1')
        return fail(AppError::custom("the running instance did not confirm the launch"));
    return {};
}

}  // namespace

// Example: args {"a", "bc"} with cwd "/" encode to 4 + (4+1) + (4+2) + (4+1) = 20 bytes.
std::string encode_launch(const InstanceLaunch& launch) {
    std::string out;
    put_u32(out, static_cast<std::uint32_t>(launch.args.size()));
    for (const auto& arg : launch.args) {
        put_u32(out, static_cast<std::uint32_t>(arg.size()));
        out += arg;
    }
    put_u32(out, static_cast<std::uint32_t>(launch.cwd.size()));
    out += launch.cwd;
    return out;
}

std::optional<InstanceLaunch> decode_launch(std::string_view bytes) {
    auto count = take_u32(bytes);
    // Each argument needs at least its four length bytes.
    if (!count || *count > bytes.size() / 4) return std::nullopt;
    InstanceLaunch launch;
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto arg = take_bytes(bytes);
        if (!arg) return std::nullopt;
        launch.args.push_back(std::move(*arg));
    }
    auto cwd = take_bytes(bytes);
    // Trailing bytes after the working folder make the whole frame invalid.
    if (!cwd || !bytes.empty()) return std::nullopt;
    launch.cwd = std::move(*cwd);
    return launch;
}

Result<std::filesystem::path> private_runtime_dir() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // XDG_RUNTIME_DIR is used only if it is absolute and already private; tighten is false here,
    // so a shared folder is never chmod-ed and the /tmp path is taken instead.
    if (runtime && *runtime == '/' && check_private_dir(runtime, false))
        return make_private_dir(std::filesystem::path(runtime) / core::kAppIdentifier);
    return make_private_dir(fmt::format("/tmp/{}-{}", core::kAppIdentifier, ::getuid()));
}

Result<SingleInstance::Acquired> SingleInstance::acquire(const std::filesystem::path& socket_path,
                                                         const InstanceLaunch& launch, SecondLaunchHandler handler) {
    auto address = TRY(socket_address(socket_path));
    // Two first launches at once: the one that loses the bind connects on the next round.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Each round starts with a fresh socket, so no attempt reuses one that a failed connect
        // has left behind.
        core::UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!client.valid()) return fail(os_error("socket"));
        if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            // The peer's uid is checked before any launch bytes are sent, so a listener owned by
            // another user receives nothing.
            auto uid = TRY(peer_uid(client.get()));
            if (uid != ::getuid())
                return fail(AppError::custom(fmt::format("{} is held by another user (uid {})", socket_path.string(), uid)));
            TRY(hand_over(client.get(), launch));
            return Acquired{};
        }
        if (errno == ECONNREFUSED) {
            // Nobody listens: a socket left by an instance that ended without cleaning up.
            struct stat info {};
            // A path that has already disappeared is not an error; only a socket owned by this
            // user is unlinked.
            if (::lstat(socket_path.c_str(), &info) == 0) {
                if (!S_ISSOCK(info.st_mode) || info.st_uid != ::getuid())
                    return fail(AppError::custom(fmt::format("{} is not a socket of this user", socket_path.string())));
                if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT) return fail(os_error("cannot remove the stale socket"));
            }
        } else if (errno != ENOENT) {
            // ENOENT means no socket exists yet, so execution falls through to bind; any other
            // connect error ends acquire.
            return fail(os_error(fmt::format("cannot connect to {}", socket_path.string())));
        }

        core::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!listener.valid()) return fail(os_error("socket"));
        if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            // Another launch bound the path between this round's connect and bind; the next round
            // connects to it instead.
            if (errno == EADDRINUSE) continue;
            return fail(os_error(fmt::format("cannot bind {}", socket_path.string())));
        }
        ::chmod(socket_path.c_str(), 0600);
        if (::listen(listener.get(), 16) != 0) return fail(os_error("listen"));
        // Non-blocking eventfd that release writes to; listen_loop treats it only as a stop
        // signal.
        core::UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (!wake.valid()) return fail(os_error("eventfd"));
        std::unique_ptr<SingleInstance> first(
            new SingleInstance(socket_path, std::move(listener), std::move(wake), std::move(handler)));
        // The thread holds a raw pointer; release joins it before any member is torn down, which
        // keeps the object alive for the thread's whole run.
        first->thread_ = std::thread([raw = first.get()] { raw->listen_loop(); });
        return Acquired{std::move(first)};
    }
    // Reached only after five rounds in which the bind lost with EADDRINUSE.
    return fail(AppError::custom(fmt::format("cannot take {}: another launch keeps racing for it", socket_path.string())));
}

SingleInstance::SingleInstance(std::filesystem::path path, core::UniqueFd listener, core::UniqueFd wake,
                               SecondLaunchHandler handler)
    : path_(std::move(path)), listener_(std::move(listener)), wake_(std::move(wake)), handler_(std::move(handler)) {}

// release is idempotent, so an explicit release followed by destruction does the work only once.
SingleInstance::~SingleInstance() { release(); }

void SingleInstance::release() {
    // The order matters: wake and join the thread first, and only then unlink and close. Closing
    // the listener any earlier would leave the thread polling a closed descriptor.
    if (released_.exchange(true)) return;
    std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wake_.get(), &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    ::unlink(path_.c_str());
    listener_ = core::UniqueFd(-1);
}

void SingleInstance::listen_loop() {
    while (true) {
        pollfd entries[2] = {{listener_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        int ready = ::poll(entries, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        // The wake check comes first, so a connection that is pending when release is called is
        // never served.
        if (ready < 0 || (entries[1].revents & POLLIN)) return;
        if (!(entries[0].revents & POLLIN)) continue;
        // Connections are handled one at a time on this thread; a stalled peer delays the next one
        // by up to kPeerTimeoutMs per wait.
        core::UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection.valid()) serve(connection.get());
    }
}

void SingleInstance::serve(int connection) {
    auto uid = peer_uid(connection);
    // A rejected connection is closed with no answer, so the launching side's acquire fails with
    // "did not confirm".
    if (!uid || *uid != ::getuid()) {
        log().warn("[single-instance] 拒绝来自其他用户的连接 (uid {})", uid ? std::to_string(*uid) : "?");
        return;
    }
    char header[4];
    if (!read_exact(connection, header, sizeof header)) return;
    std::string_view header_view(header, sizeof header);
    auto size = take_u32(header_view);
    // An oversized or undecodable frame is closed with no answer; the handler never sees it.
    if (!size || *size > kMaxLaunchBytes) return;
    std::string body(*size, '\0');
    if (!read_exact(connection, body.data(), body.size())) return;
    auto launch = decode_launch(body);
    if (!launch) return;
    // Confirmed once taken, so that a later launch that sees the confirmation may end at once.
    if (handler_) handler_(std::move(*launch));
    // The handler has already run by this point, so a failed write only loses the confirmation.
    write_all(connection, "1");
}

}  // namespace cairnote::app
