#pragma once
// The SHELL INTEGRATION section of `qv config show`: whether the wrapper runs this process,
// how each shell is set up, and the startup-file lines that would defeat it, each finding
// with the command that mends it. It only reads: one dry run of the installer and one scan of
// the startup files.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "errors/error.hpp"
#include "shell/records.hpp"

namespace qv::commands::config::show {

Result<void> render_shell_integration(std::string& out);

// The line of a shell the installer would add to or create; whether it calls for attention.
bool render_shell_extension_status(std::string& out, const qv::shell::ConfigureResult& result,
                                   const std::optional<std::filesystem::path>& legacy_fish, bool legacy_fish_found,
                                   std::string_view cmd, bool active);

}  // namespace qv::commands::config::show
