/*
 * Starts external programs for the sync tests. openssl runs to completion to make a self-signed
 * certificate. rclone runs in the background as a WebDAV server, with its output in a log file
 * beside the served folder. The constructor polls that log until rclone's start line gives the
 * address. The destructor sends SIGTERM, reaps the process and removes the log.
 */
#include "support/lib/webdav_server.hpp"

#include <chrono>
#include <cstdlib>
#include <regex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/lib/test_support.hpp"

namespace cairnote::testing {

namespace fs = std::filesystem;

namespace {

// Forks and runs args[0], found through PATH, with its output discarded. The result is the exit
// code, or -1 when the fork fails or the child was ended by a signal; a failed exec shows as 127.
int run_and_wait(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        int null_fd = ::open("/dev/null", O_WRONLY);
        if (null_fd >= 0) {
            ::dup2(null_fd, STDOUT_FILENO);
            ::dup2(null_fd, STDERR_FILENO);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid < 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TlsFiles make_self_signed_certificate(const fs::path& dir) {
    TlsFiles files{dir / "cert.pem", dir / "key.pem"};
    int status = run_and_wait({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj",
                               "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost", "-keyout",
                               files.key.string(), "-out", files.certificate.string()});
    // A failure is recorded in the running test, but the paths are still returned, and those files
    // may not exist.
    if (status != 0) ADD_FAILURE() << "openssl could not make a certificate (status " << status << ")";
    return files;
}

WebDavServer::WebDavServer(fs::path root, std::string user, std::string password, std::optional<TlsFiles> tls)
    : root_(std::move(root)), log_file_(root_.string() + ".rclone.log") {
    // Port 0 leaves the choice of port to rclone. A config of /dev/null keeps any user
    // configuration out.
    std::vector<std::string> args = {"rclone",  "serve",  "webdav",   root_.string(), "--addr", "127.0.0.1:0",
                                     "--user",  user,     "--pass",   password,       "--config", "/dev/null",
                                     // Tests write into the folder behind the server's back too.
                                     "--dir-cache-time", "0s"};
    if (tls) {
        args.insert(args.end(), {"--cert", tls->certificate.string(), "--key", tls->key.string()});
    }
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ == 0) {
        int log_fd = ::open(log_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (log_fd >= 0) {
            ::dup2(log_fd, STDOUT_FILENO);
            ::dup2(log_fd, STDERR_FILENO);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    // After a failed fork, url_ stays empty and started() is false.
    if (pid_ < 0) return;

    // rclone picks the port and names it in its start line.
    static const std::regex started(R"(started on (https?://127\.0\.0\.1:\d+)/)");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls every 50 ms for up to 30 s. A child that has already exited is reaped, and pid_
    // becomes -1 so the destructor sends no signal. On time-out url_ stays empty, but the process
    // keeps running until destruction.
    while (std::chrono::steady_clock::now() < deadline) {
        std::smatch match;
        std::string text = log();
        if (std::regex_search(text, match, started)) {
            url_ = match[1].str();
            return;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

WebDavServer::~WebDavServer() {
    // Only a child still thought to be running is signalled, and waitpid reaps it so no zombie is
    // left.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    std::error_code ignored;
    fs::remove(log_file_, ignored);
}

std::string WebDavServer::log() const {
    std::error_code error;
    // When the child never opened its log, the result is an empty string.
    if (!fs::exists(log_file_, error)) return {};
    return read_file(log_file_);
}

}  // namespace cairnote::testing
