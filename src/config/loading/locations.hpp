#pragma once
// Where the configuration files live. Every path is computed when asked, from the command
// line's `--config`, the environment and the platform's directories; nothing is cached.
//
//   user file      --config, else QUORVEL_CONFIG_PATH, else $XDG_CONFIG_HOME/quorvel/config.toml
//                  (~/.config/quorvel/config.toml when XDG_CONFIG_HOME is unset or relative)
//   system file    QUORVEL_SYSTEM_CONFIG_PATH, else the first quorvel/config.toml found in
//                  $XDG_CONFIG_DIRS (default /etc/xdg)
//   approvals      QUORVEL_APPROVALS_PATH (a leading ~ expanded), else approvals.toml beside
//                  the user file

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "errors/error.hpp"
#include "utils/text.hpp"

namespace qv::config {

// A variable counts as set only when its value is valid UTF-8 (an empty value is set).
using utils::env_text;

std::optional<std::filesystem::path> user_config_path();
// "Cannot determine config directory. Set $HOME or $XDG_CONFIG_HOME" when there is none.
Result<std::filesystem::path> require_user_config_path();
// The user file as a shell-pasteable text; "~/.config/quorvel/config.toml" when none.
std::string user_config_path_for_display();
std::optional<std::filesystem::path> system_config_path();

// The same path with its last component replaced by `name`.
std::filesystem::path sibling_path(const std::filesystem::path& path, std::string_view name);

}  // namespace qv::config

namespace qv::config::approvals {

std::optional<std::filesystem::path> approvals_path();
// "Cannot determine approvals path. Set $HOME or $XDG_CONFIG_HOME" when there is none.
Result<std::filesystem::path> require_approvals_path();

}  // namespace qv::config::approvals
