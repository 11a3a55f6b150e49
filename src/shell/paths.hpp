#pragma once
// Where each shell keeps the integration: startup files, wrapper files, the fish completion
// file and the nushell autoload directories (which only a run of `nu` can tell).

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "errors/error.hpp"
#include "shell/shell.hpp"

namespace qv::shell {

namespace fs = std::filesystem;

// "Cannot determine home directory. Set $HOME (Unix) or $USERPROFILE (Windows)", kind
// not found.
Error home_dir_error();
// $HOME, else the password database; else `home_dir_error`.
Result<fs::path> home_dir();

// XDG_CONFIG_HOME when absolute, else <home>/.config.
fs::path xdg_config_dir(const fs::path& home);
// ZDOTDIR when absolute, else the home directory.
fs::path zsh_config_dir(const fs::path& home);
// <XDG configuration directory>/fish.
fs::path fish_config_dir(const fs::path& home);
// The PowerShell profile: <XDG configuration directory>/powershell/Microsoft.PowerShell_profile.ps1.
std::vector<fs::path> powershell_profiles(const fs::path& home);

// bash: ~/.bashrc; zsh: <zsh config dir>/.zshrc; powershell: the profiles; fish, nu: none.
std::vector<fs::path> rc_files(Shell shell, const fs::path& home);
// The files that hold one shell's integration for `cmd`.
Result<std::vector<fs::path>> config_paths(Shell shell, std::string_view cmd);
// <fish config dir>/completions/{cmd}.fish.
Result<fs::path> fish_completion_path(std::string_view cmd);
// <home>/.config/fish/conf.d/{cmd}.fish, where older versions put the fish wrapper.
Result<fs::path> legacy_fish_conf_d_path(std::string_view cmd);

struct NushellDirs {
  std::optional<fs::path> vendor_autoload_dir;  // the last of nushell's vendor autoload dirs
  std::optional<fs::path> default_config_dir;
};
// Computed once per process: QUORVEL_TEST_NU_VENDOR_AUTOLOAD_DIR, else asked of `nu`.
const NushellDirs& probe_nushell_dirs();
// The answer of `nu` (its stdout) read into the two directories.
NushellDirs nushell_dirs_from_output(std::string_view output);
// The vendor directory, then <d>/vendor/autoload for nushell's default configuration
// directory, <XDG configuration directory>/nushell and <home>/.config/nushell; each once.
// Empty without the vendor directory (no nushell).
std::vector<fs::path> nushell_autoload_dirs(const fs::path& home);

}  // namespace qv::shell
