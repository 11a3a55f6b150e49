#pragma once
// `qv config plugins opencode install | uninstall`: the OpenCode plug-in file, which sets the
// branch markers and creates and removes worktrees through qv.

#include <filesystem>

#include "errors/error.hpp"

namespace qv::commands::config::plugins {

// OPENCODE_CONFIG_DIR, else <absolute XDG_CONFIG_HOME or ~/.config>/opencode; then
// plugins/quorvel.ts.
Result<std::filesystem::path> opencode_plugin_path();
bool opencode_plugin_installed();
bool opencode_plugin_current();
Result<void> handle_opencode_install(bool yes);
Result<void> handle_opencode_uninstall(bool yes);

}  // namespace qv::commands::config::plugins
