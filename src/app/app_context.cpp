/*
 * Builds the program's AppContext: the product name and version, the main window's size and start
 * page, the security policy, the allowed platform keys, the embedded interface files and the
 * update endpoints and key. build_context_on_startup_thread runs generate_context on its own
 * thread with an 8 MiB stack and waits for it. The result comes back through ContextBuild. If the
 * thread cannot be made, or the build throws, the process exits with status 101.
 */
#include "app/app_context.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "context/embedded_interface.hpp"
#include "context/permissions.hpp"
#include "context/security_policy.hpp"
#include "context/updater_settings.hpp"
#include "core/paths.hpp"
#include "platform/window.hpp"

namespace cairnote::app {

namespace {

// Also written as "8MiB" in the error message below, so change both together.
constexpr std::size_t kStartupStackBytes = 8 * 1024 * 1024;

struct ContextBuild {
    std::optional<AppContext> context;
};

// Thread entry. A std::exception is caught here so it never leaves the thread, and an empty
// optional marks the failure.
void* build_context(void* out) {
    try {
        static_cast<ContextBuild*>(out)->context = generate_context();
    } catch (const std::exception&) {
        // Left empty: the waiting thread reports it.
    }
    return nullptr;
}

}  // namespace

AppContext generate_context() {
    return AppContext{
        .product_name = "Cairnote",
        .version = CAIRNOTE_VERSION,
        .identifier = core::kAppIdentifier,
        .main_window =
            WindowConfig{
                .label = platform::kMainWindowLabel,
                .title = "Cairnote",
                .width = 1200,
                .height = 800,
                .min_width = 900,
                .min_height = 600,
                .decorations = false,
                .url = context::kAppStartUrl,
            },
        .security_policy = context::kContentSecurityPolicy,
        .allowed_platform_keys = context::allowed_platform_keys(),
        .interface_files = &context::embedded_interface(),
        .update_endpoints = context::kUpdateEndpoints,
        .update_pubkey = context::kUpdatePublicKey,
    };
}

AppContext build_context_on_startup_thread() {
    ContextBuild build;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, kStartupStackBytes);
    pthread_t thread;
    int error = pthread_create(&thread, &attributes, build_context, &build);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(error));
        std::exit(101);
    }
    pthread_setname_np(thread, "gen-context");
    // Join before reading build: it lives on this stack, and the thread writes it until it ends.
    pthread_join(thread, nullptr);
    if (!build.context) {
        std::fprintf(stderr, "the generated context failed during its creation\n");
        std::exit(101);
    }
    return *build.context;
}

}  // namespace cairnote::app
