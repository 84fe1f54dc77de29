#pragma once
// The part of start-up that needs no window: the data folder, "app.db" at the current schema, the
// storage folders and the shared state. The desktop program and the test server both use it.

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/app_state.hpp"

namespace cairnote::services {

inline constexpr std::string_view kAppLogTarget = "cairnote_lib";

// The first argument after the program path that does not begin with "-" and ends, ignoring
// case, with ".md" or ".markdown"; returned as given.
std::optional<std::string> find_markdown_argument(std::span<const std::string> args);

// Creates the data folder, opens and migrates "app.db", creates the images, PDF and source
// folders, and builds the shared state with the Markdown path found among `args`.
Result<std::shared_ptr<AppState>> prepare_app_state(const std::filesystem::path& data_dir,
                                                    std::span<const std::string> args);

}  // namespace cairnote::services
