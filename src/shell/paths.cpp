/*
 * Computes where each shell keeps its startup, wrapper and completion files, without checking that
 * they exist. The paths start from the home directory, and absolute values of XDG_CONFIG_HOME and
 * ZDOTDIR take precedence where a shell honours them. Nushell is the exception: its directories
 * come from running `nu`, whose answer is kept for the process and then combined with paths from
 * the environment.
 */
#include "shell/paths.hpp"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "path/path.hpp"
#include "shell_exec/cmd.hpp"
#include "sync/process_cell.hpp"
#include "utils/io_error.hpp"
#include "utils/test_variables.hpp"
#include "utils/text.hpp"

namespace qv::shell {
namespace {

// Keeps the first answer, an empty one from a failed run included, so later calls do not start
// `nu` again.
sync::ProcessCell<NushellDirs> NUSHELL_DIRS;

// An empty or relative value counts as unset: joined as it is, a relative one would make the
// result depend on the current directory.
std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path p(value);
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

std::optional<fs::path> nonempty_path(std::string_view text) {
  auto trimmed = utils::trim(text);
  if (trimmed.empty()) return std::nullopt;
  return fs::path(std::string(trimmed));
}

}  // namespace

Error home_dir_error() {
  return utils::io_error(utils::IoKind::NotFound,
                         "Cannot determine home directory. Set $HOME (Unix) or $USERPROFILE (Windows)");
}

Result<fs::path> home_dir() {
  if (auto home = path::home_dir()) return *home;
  return home_dir_error();
}

fs::path xdg_config_dir(const fs::path& home) {
  if (auto dir = absolute_env("XDG_CONFIG_HOME")) return *dir;
  return home / ".config";
}

fs::path zsh_config_dir(const fs::path& home) {
  if (auto dir = absolute_env("ZDOTDIR")) return *dir;
  return home;
}

fs::path fish_config_dir(const fs::path& home) { return xdg_config_dir(home) / "fish"; }

std::vector<fs::path> powershell_profiles(const fs::path& home) {
  return {xdg_config_dir(home) / "powershell" / "Microsoft.PowerShell_profile.ps1"};
}

std::vector<fs::path> rc_files(Shell shell, const fs::path& home) {
  switch (shell) {
    case Shell::Bash: return {home / ".bashrc"};
    case Shell::Zsh: return {zsh_config_dir(home) / ".zshrc"};
    case Shell::Powershell: return powershell_profiles(home);
    case Shell::Fish:
    case Shell::Nu: return {};
  }
  return {};
}

Result<std::vector<fs::path>> config_paths(Shell shell, std::string_view cmd) {
  QV_TRY(auto home, home_dir());
  std::string name(cmd);
  switch (shell) {
    case Shell::Fish: return std::vector<fs::path>{fish_config_dir(home) / "functions" / (name + ".fish")};
    case Shell::Nu: {
      std::vector<fs::path> out;
      for (const auto& dir : nushell_autoload_dirs(home)) out.push_back(dir / (name + ".nu"));
      return out;
    }
    default: return rc_files(shell, home);
  }
}

Result<fs::path> fish_completion_path(std::string_view cmd) {
  QV_TRY(auto home, home_dir());
  return fish_config_dir(home) / "completions" / (std::string(cmd) + ".fish");
}

Result<fs::path> legacy_fish_conf_d_path(std::string_view cmd) {
  QV_TRY(auto home, home_dir());
  // Starts at <home>/.config even when XDG_CONFIG_HOME points elsewhere, unlike fish_config_dir,
  // so the two can name different trees.
  return home / ".config" / "fish" / "conf.d" / (std::string(cmd) + ".fish");
}

NushellDirs nushell_dirs_from_output(std::string_view output) {
  auto lines = utils::split(output, '\n');
  NushellDirs dirs;
  if (!lines.empty()) dirs.vendor_autoload_dir = nonempty_path(lines[0]);
  if (lines.size() > 1) dirs.default_config_dir = nonempty_path(lines[1]);
  return dirs;
}

const NushellDirs& probe_nushell_dirs() {
  return NUSHELL_DIRS.get_or_init([] {
    if (const auto& dir = utils::test_variables().nu_vendor_autoload_dir)
      return NushellDirs{nonempty_path(utils::utf8_lossy(*dir)), std::nullopt};
    // Prints one directory per line, in the order nushell_dirs_from_output reads them: the two
    // must change together.
    auto out = shell_exec::Cmd("nu")
                   .args({"-c", "print ($nu.vendor-autoload-dirs | last); print $nu.default-config-dir"})
                   .run();
    if (!out || !out->status.success()) return NushellDirs{};
    return nushell_dirs_from_output(out->stdout_text());
  });
}

std::vector<fs::path> nushell_autoload_dirs(const fs::path& home) {
  const auto& probed = probe_nushell_dirs();
  // No vendor directory means no usable answer from `nu`, so the fallbacks below are not offered
  // either.
  if (!probed.vendor_autoload_dir) return {};
  std::vector<fs::path> dirs{*probed.vendor_autoload_dir};
  std::vector<fs::path> bases;
  if (probed.default_config_dir) bases.push_back(*probed.default_config_dir);
  bases.push_back(xdg_config_dir(home) / "nushell");
  bases.push_back(home / ".config" / "nushell");
  for (const auto& base : bases) dirs.push_back(base / "vendor" / "autoload");
  // Keeps the first of equal paths, so the vendor directory stays in front; with XDG_CONFIG_HOME
  // unset the last two bases are both <home>/.config/nushell and one is dropped.
  std::vector<fs::path> unique;
  for (auto& d : dirs)
    if (std::find(unique.begin(), unique.end(), d) == unique.end()) unique.push_back(std::move(d));
  return unique;
}

}  // namespace qv::shell
