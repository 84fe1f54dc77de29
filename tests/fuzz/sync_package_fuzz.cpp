// Sync package import: any bytes offered as a package are refused with an error or applied,
// nothing is ever written outside the library's own folder, and nothing of the run (staging folder,
// journal) is left inside it. The first byte picks merge or
// overwrite; the rest is the package. The library lives in a scratch folder inside a parent that
// holds nothing else, so a file that escapes shows up beside it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "core/logging.hpp"
#include "services/app_setup.hpp"
#include "services/sync.hpp"

namespace {

using namespace cairnote;
namespace fs = std::filesystem;

struct Library {
    fs::path parent;
    fs::path data_dir;
    std::shared_ptr<AppState> state;

    Library() {
        char pattern[] = "/tmp/cairnote-fuzz-sync-XXXXXX";
        if (!::mkdtemp(pattern)) std::abort();
        parent = pattern;
        data_dir = parent / "library";
        std::vector<std::string> args{"cairnote"};
        auto prepared = services::prepare_app_state(data_dir, args);
        if (!prepared) std::abort();
        state = *prepared;
    }

    // Only the library's folder may exist beside it.
    bool nothing_escaped() const {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(parent, error))
            if (entry.path().filename() != "library") return false;
        return !error;
    }

    bool nothing_left_behind() const {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(data_dir, error)) {
            auto name = entry.path().filename().native();
            if (name.starts_with(services::kStagingPrefix) || name == services::kImportJournalName) return false;
        }
        return !error;
    }
};

Library& library() {
    static Library* instance = [] {
        core::init_logging({.to_stdout = false, .file = std::nullopt});
        return new Library();
    }();
    return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    auto& lib = library();
    auto mode = data[0] & 1 ? model::ImportMode::Overwrite : model::ImportMode::Merge;
    std::string_view package(reinterpret_cast<const char*>(data) + 1, size - 1);
    services::ImportReport report;
    (void)services::import_sync_package(*lib.state, package, mode, report);
    if (!lib.nothing_escaped() || !lib.nothing_left_behind()) std::abort();
    return 0;
}
