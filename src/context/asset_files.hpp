#pragma once
// The asset scheme: the page's read access to local files (note images, attached PDFs, the
// orphan-image thumbnails). A URL is "asset://localhost/" followed by the absolute path
// percent-encoded as one component. Only regular files inside the application data folder are
// served: the path is resolved to its real form first, so neither ".." nor a symbolic link can
// lead out of the folder.

#include <filesystem>
#include <string_view>

#include "context/embedded_files.hpp"
#include "core/result.hpp"

namespace cairnote::context {

inline constexpr std::string_view kAssetScheme = "asset";
inline constexpr std::string_view kAssetUrlPrefix = "asset://localhost/";

// The real path of the file a URL names, when it lies inside `scope_root`; otherwise the
// refusal, which is also logged.
Result<std::filesystem::path> resolve_asset_path(std::string_view url, const std::filesystem::path& scope_root);

// The answer to one asset request: the file's bytes with their type, or a refusal status. Served
// files carry a sandbox policy, so a document opened from the asset scheme never runs script.
SchemeResponse serve_asset_request(std::string_view url, const std::filesystem::path& scope_root);

}  // namespace cairnote::context
