// cairnote-testserver --data-dir DIR [--port N] [--static DIR]
//
// Runs the backend with fake platform parts on 127.0.0.1 and prints
// "listening on http://127.0.0.1:PORT" once it accepts connections. SIGTERM or SIGINT end it.
// Never shipped: the browser tests and the process tests start it.

#include <csignal>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include <pthread.h>

#include "core/logging.hpp"
#include "testserver/server.hpp"

namespace {

using cairnote::testserver::ServerOptions;

constexpr const char* kUsage = "usage: cairnote-testserver --data-dir DIR [--port N] [--static DIR]\n";

std::optional<ServerOptions> parse_arguments(int argc, char** argv) {
    ServerOptions options;
    bool have_data_dir = false;
    for (int i = 1; i < argc; ++i) {
        std::string_view flag = argv[i];
        if (i + 1 >= argc) return std::nullopt;
        std::string value = argv[++i];
        if (flag == "--data-dir") {
            options.data_dir = value;
            have_data_dir = !value.empty();
        } else if (flag == "--static") {
            options.static_dir = value;
        } else if (flag == "--port") {
            std::size_t used = 0;
            try {
                options.port = std::stoi(value, &used);
            } catch (const std::exception&) {
                return std::nullopt;
            }
            if (used != value.size() || options.port < 0 || options.port > 65535) return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    if (!have_data_dir) return std::nullopt;
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    auto options = parse_arguments(argc, argv);
    if (!options) {
        std::cerr << kUsage;
        return 2;
    }

    // Termination is taken by one thread with sigwait; every thread started later inherits the
    // blocked mask. A page that goes away mid-answer must not end the server.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    // Standard output carries only the address line; the log goes where the program keeps it.
    cairnote::core::init_logging({.to_stdout = false,
                                  .file = options->data_dir / "logs" / std::string(cairnote::core::kLogFileName),
                                  .max_file_bytes = cairnote::core::kLogFileLimitBytes});

    auto server = cairnote::testserver::TestServer::create(*options);
    if (!server) {
        std::cerr << "cairnote-testserver: " << server.error() << "\n";
        return 1;
    }
    auto port = (*server)->bind();
    if (!port) {
        std::cerr << "cairnote-testserver: " << port.error() << "\n";
        return 1;
    }

    std::thread signal_watcher([&server, stop_signals] {
        int signal = 0;
        sigwait(&stop_signals, &signal);
        (*server)->stop();
    });

    std::cout << "listening on http://127.0.0.1:" << *port << std::endl;
    bool served = (*server)->run();

    // Wakes the watcher when serving ended on its own.
    pthread_kill(signal_watcher.native_handle(), SIGTERM);
    signal_watcher.join();
    if (!served) {
        std::cerr << "cairnote-testserver: serving stopped with an error\n";
        return 1;
    }
    return 0;
}
