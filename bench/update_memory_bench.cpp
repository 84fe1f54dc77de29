// The self-update's peak resident memory against the size of the package: a package is
// downloaded from a loopback server into the release tree's update folder, its signature checked
// over the file, and it is unpacked and put in place, for a small and a large package (random
// bytes, so the gzip stream is as large as the program, beside a file of zeros that only the
// unpacked tar holds). The peak must stay flat as the package grows: nothing holds the package
// or its tar whole. Each phase starts from a cleared high-water mark (/proc/self/clear_refs).
//
//   update_memory_bench     (needs minisign and python3; CAIRNOTE_BENCH_UPDATE_MIB sets the large
//                            package's random part, 256 by default, with four times as many zeros)

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/files.hpp"
#include "core/logging.hpp"
#include "process_memory.hpp"
#include "services/updater.hpp"

namespace {

using namespace cairnote;
namespace fs = std::filesystem;

using bench::clear_peak;
using bench::status_mib;

void shell(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// A loopback file server over `root`, stopped with the object.
class FileServer {
public:
    explicit FileServer(const fs::path& root) {
        int out[2];
        if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            int quiet = ::open("/dev/null", O_WRONLY);
            ::dup2(quiet, 2);
            execlp("python3", "python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1", "--directory",
                   root.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(out[1]);
        // "Serving HTTP on 127.0.0.1 port 43123 (http://127.0.0.1:43123/) ..."
        std::string line;
        for (char c; line.find(") ...") == std::string::npos && ::read(out[0], &c, 1) == 1;) line += c;
        ::close(out[0]);
        auto at = line.find(" port ");
        if (at == std::string::npos) throw std::runtime_error("the file server did not start");
        port_ = std::atoi(line.c_str() + at + 6);
    }
    ~FileServer() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    std::string url(std::string_view name) const { return fmt::format("http://127.0.0.1:{}/{}", port_, name); }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

void run_size(const fs::path& work, int random_mib, int zero_mib) {
    auto name = fmt::format("cairnote-{}.tar.gz", random_mib);
    auto tree = work / "tree";
    fs::remove_all(tree);
    fs::create_directories(tree);
    core::write_file_bytes(tree / "cairnote-release", "cairnote 1.0.1\n").value();
    shell(fmt::format("dd if=/dev/urandom of={} bs=1M count={} status=none", quoted(tree / "cairnote"), random_mib));
    shell(fmt::format("dd if=/dev/zero of={} bs=1M count={} status=none", quoted(tree / "zeros"), zero_mib));
    shell(fmt::format("tar -cf - -C {} . | gzip -1 > {}", quoted(tree), quoted(work / "served" / name)));
    fs::remove_all(tree);
    shell(fmt::format("minisign -S -W -s {} -m {} -t 'cairnote 1.0.1 {}' >/dev/null", quoted(work / "key.sec"),
                      quoted(work / "served" / name), services::update_target()));
    auto signature = core::base64_encode(core::read_file_bytes(work / "served" / (name + ".minisig")).value());
    services::UpdaterSettings settings{{}, core::base64_encode(core::read_file_bytes(work / "key.pub").value()), {}};

    auto install = work / "opt" / "cairnote";
    fs::remove_all(install);
    fs::create_directories(install);
    core::write_file_bytes(install / "cairnote-release", "cairnote 1.0.0\ninstalled: cairnote\ninstalled: cairnote-release\n").value();
    core::write_file_bytes(install / "cairnote", "old program").value();

    FileServer server(work / "served");
    auto package_mib = static_cast<double>(fs::file_size(work / "served" / name)) / (1 << 20);
    auto tree_lock = services::ReleaseTree::open(install);
    if (!tree_lock) throw std::runtime_error(tree_lock.error());
    clear_peak();
    const double before = status_mib("VmRSS:");
    auto downloaded = services::download_update(server.url(name), tree_lock->package_file(), {});
    if (!downloaded) throw std::runtime_error(downloaded.error());
    const double download_peak = status_mib("VmHWM:");
    clear_peak();
    auto installed = tree_lock->verify_and_install(tree_lock->package_file(), signature, settings, "1.0.1", "1.0.0",
                                                   services::update_target());
    if (!installed) throw std::runtime_error(installed.error());
    const double install_peak = status_mib("VmHWM:");
    std::printf("package %6.1f MiB (unpacks to %5d MiB): resident before %6.1f MiB, download peak %6.1f MiB, "
                "check and install peak %6.1f MiB\n",
                package_mib, random_mib + zero_mib, before, download_peak, install_peak);
    std::fflush(stdout);
}

}  // namespace

int main() {
    core::init_logging(core::LogOptions{.to_stdout = false, .file = std::nullopt});
    const char* size = std::getenv("CAIRNOTE_BENCH_UPDATE_MIB");
    const int large = size ? std::max(1, std::atoi(size)) : 256;
    std::string pattern = (fs::temp_directory_path() / "cairnote-update-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    const fs::path work = pattern;
    int status = 0;
    try {
        fs::create_directories(work / "served");
        shell(fmt::format("minisign -G -W -p {} -s {} >/dev/null", quoted(work / "key.pub"), quoted(work / "key.sec")));
        run_size(work, 8, 32);
        run_size(work, large, 4 * large);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "update_memory_bench: %s\n", error.what());
        status = 1;
    }
    fs::remove_all(work);
    return status;
}
