#pragma once
// Which platform commands the page may call. A platform command is addressed by
// "plugin:<area>|<command>"; application commands carry bare names and need no grant. The set is
// fixed when the program is built and every grant is for the window "main" only.

#include <span>
#include <string_view>

#include "core/json_read.hpp"

namespace cairnote::context {

inline constexpr std::string_view kPlatformKeyPrefix = "plugin:";
inline constexpr std::string_view kGrantedWindow = "main";

bool is_platform_key(std::string_view key);

// Every allowed platform command key, in area order.
std::span<const std::string_view> allowed_platform_keys();

// Passes when `window_label` holds a grant for the key; otherwise the refusal text, which names
// the command. Application commands always pass.
core::Parsed<void> check_platform_access(std::string_view key, std::string_view window_label);

// The opener's scopes: every http and https URL, every "mailto:" and "tel:" URL (the scheme
// compared without regard to case), and every absolute local path. Nothing else is opened.
bool opener_allows_url(std::string_view url);
bool opener_allows_path(std::string_view path);

}  // namespace cairnote::context
