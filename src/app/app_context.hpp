#pragma once
// The program's built-in configuration: identity, the one window, the page's security policy,
// the platform commands the page may call and the embedded interface. Nothing is read at run time.

#include <span>
#include <string_view>

#include "context/embedded_files.hpp"

namespace cairnote::app {

struct WindowConfig {
    std::string_view label;
    std::string_view title;
    int width;
    int height;
    int min_width;
    int min_height;
    bool decorations;  // off: the page draws its own title bar
    std::string_view url;
};

struct AppContext {
    std::string_view product_name;
    std::string_view version;
    std::string_view identifier;
    WindowConfig main_window;
    std::string_view security_policy;
    std::span<const std::string_view> allowed_platform_keys;
    const context::EmbeddedFileTable* interface_files;
    // The one plugin setting, "updater": its endpoints in order and its public key.
    std::span<const std::string_view> update_endpoints;
    std::string_view update_pubkey;
};

AppContext generate_context();

// Builds the context on a start-up thread with an 8 MiB stack and waits for it. If that thread
// cannot be made, or the context cannot be built, the process ends here (status 101).
AppContext build_context_on_startup_thread();

}  // namespace cairnote::app
