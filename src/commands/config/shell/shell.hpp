#pragma once
// The `config shell` commands: init, completions, install, uninstall and show-theme. None
// needs a repository.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/error.hpp"
#include "shell/records.hpp"

namespace qv::commands::config::shell {

using qv::shell::Shell;

// Prints the integration script of one shell followed by a newline.
Result<void> handle_init(Shell shell, std::string_view cmd);
// Prints the completion registration packages install, for `cli::binary_name`.
Result<void> handle_completions_command(Shell shell);
// The zsh registration as `completions` prints it: its `compdef` line replaced by a block
// that also serves the file autoloaded from fpath as `_{cmd}`.
std::string zsh_completions_file(std::string_view registration, std::string_view cmd);

// Plan, preview and question (unless `yes`), then the install; `dry_run` previews on stdout.
Result<qv::shell::InstallResult> handle_install(std::optional<Shell> shell, bool yes, bool dry_run,
                                                std::string_view cmd);
// Scans for integration of any command name, previews, asks (unless `yes`), removes.
Result<qv::shell::UninstallResult> handle_uninstall(std::optional<Shell> shell, bool yes, bool dry_run);

// The regular files of `dir` with that exact extension whose text passes `is_ours`, sorted
// by path; nothing when the directory is missing.
Result<std::vector<std::pair<std::filesystem::path, std::string>>> scan_integration_files(
    const std::filesystem::path& dir, std::string_view extension, const std::function<bool(std::string_view)>& is_ours);
std::string render_uninstall_preview(const std::vector<qv::shell::PlannedRemoval>& removed,
                                     const std::vector<qv::shell::PlannedRemoval>& removed_completions);

// Every message kind, gutter and colour, on stderr.
void show_theme();

}  // namespace qv::commands::config::shell
