/*
 * Builds the shell integration part of the config report as text appended to one string.
 * render_shell_integration takes the installer's dry-run report, and derive joins it with a scan
 * of the startup files and the active flag into one Facts value, which the later steps read
 * without changing. A status line comes first, then a line or block per shell, then the skipped
 * shells, stray mentions and bypassing aliases. The per-shell renderers return whether the shell
 * needs attention, and that answer helps decide whether the install hint closes the shell list.
 */
#include "commands/config/show/shell_section.hpp"

#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "cli/program_name.hpp"
#include "hooks/process.hpp"
#include "output/global.hpp"
#include "path/path.hpp"
#include "shell/configure.hpp"
#include "shell/detection.hpp"
#include "shell/paths.hpp"
#include "styling/format.hpp"
#include "styling/message.hpp"
#include "styling/wraps.hpp"
#include "utils/text.hpp"

namespace qv::commands::config::show {

namespace {

namespace sh = qv::shell;
namespace fs = std::filesystem;
using sh::ConfigAction;
using sh::Shell;
using sh::detection::ConfigFileScan;

using styling::bold;
using styling::underline;

std::string shown(const fs::path& p) { return path::format_path_for_terminal(p); }
using styling::dim;
std::string shell_name(Shell shell) { return std::string(sh::display_name(shell)); }

void add_line(std::string& out, const std::string& text) { out += text + "\n"; }
// A startup file's line as a highlighted command (outside text: escaped first).
void command_block(std::string& out, std::string_view text) {
  add_line(out, styling::format::format_bash_with_gutter(utils::escape_for_display(utils::trim_unicode(text))));
}
// A case-sensitive search anywhere in the line, so "qv.exe" matches and "qv.EXE" does not.
bool has_exe(std::string_view text) { return text.find(".exe") != std::string_view::npos; }

// What the section knows before it writes a per-shell line.
struct Facts {
  std::string cmd;
  sh::InstallResult report;
  std::vector<ConfigFileScan> files;
  // Where the older fish file would be, set whether or not anything was found there;
  // legacy_fish_found tells whether the scan saw init lines in it.
  std::optional<fs::path> legacy_fish;
  bool active = false;
  bool legacy_fish_found = false;
  // True when the dry run found at least one shell set up, counting an outdated fish or nu file.
  bool configured_somewhere = false;
  // True when active, configured_somewhere or legacy_fish_found is. It separates "not active" from
  // "not configured" in the status line.
  bool treated_as_configured = false;
};

// Fills the fields in order of need: the loop over files uses both files and legacy_fish, and
// treated_as_configured uses the three flags set before it.
Facts derive(std::string cmd, sh::InstallResult report) {
  Facts f;
  f.cmd = std::move(cmd);
  f.report = std::move(report);
  auto scanned = sh::detection::scan_shell_configs(f.cmd);
  // A failed scan is not reported: files stays empty, so no line numbers, stray lines or aliases
  // appear later.
  if (scanned) f.files = std::move(*scanned);
  if (auto legacy = sh::legacy_fish_conf_d_path(f.cmd)) f.legacy_fish = *legacy;
  f.active = output::global::is_shell_integration_active();
  for (const auto& file : f.files)
    if (f.legacy_fish && file.path == *f.legacy_fish && !file.init_lines.empty()) f.legacy_fish_found = true;
  // WouldAdd for fish or nu is what render_shell_extension_status reports as an outdated file, so
  // it still counts as set up. For another shell WouldAdd does not count.
  for (const auto& r : f.report.configured)
    if (r.action == ConfigAction::AlreadyExists ||
        (r.action == ConfigAction::WouldAdd && (r.shell == Shell::Fish || r.shell == Shell::Nu)))
      f.configured_somewhere = true;
  f.treated_as_configured = f.active || f.configured_somewhere || f.legacy_fish_found;
  return f;
}

std::string install_hint(std::string_view cmd) {
  return styling::hint_message("To configure, run " + underline(std::string(cmd) + " config shell install"));
}

// "Running from": shown unless the invoked name and the executable are the same file, or
// neither resolves.
std::optional<std::string> running_from(const std::string& invoked) {
  auto exe = hooks::process::own_executable();
  if (!exe) return std::nullopt;
  std::error_code a, b;
  // canonical resolves a relative name against the current directory, not PATH. Invoked as plain
  // qv from some other directory, a is set and b is not, so the executable is shown.
  auto invoked_real = fs::canonical(invoked, a);
  auto exe_real = fs::canonical(*exe, b);
  if (a && b) return std::nullopt;
  if (!a && !b && invoked_real == exe_real) return std::nullopt;
  return shown(*exe);
}

std::string diagnostic_block() {
  std::vector<std::string> lines;
  std::string invoked = cli::invoked_as();
  lines.push_back("Invoked as: " + bold(utils::escape_line_for_display(invoked)));
  if (auto exe = running_from(invoked)) lines.push_back("Running from: " + bold(*exe));
  const auto& parent = sh::parent_shell();
  if (parent) lines.push_back("Detected shell: " + bold(utils::escape_line_for_display(parent->name)) + " (process tree)");
  const char* shell_env = std::getenv("SHELL");
  // A non-empty SHELL in valid UTF-8 is shown even when the process tree already named a shell.
  // The PSModulePath fallback is tried when neither source gave anything usable.
  if (shell_env != nullptr && *shell_env != '\0' && utils::is_valid_utf8(shell_env)) {
    lines.push_back("$SHELL: " + bold(utils::escape_line_for_display(shell_env)));
  } else if (!parent) {
    if (auto detected = sh::detect_shell()) lines.push_back("Detected shell: " + bold(shell_name(*detected)) + " (via PSModulePath)");
  }
  if (std::getenv("GIT_EXEC_PATH") != nullptr) lines.emplace_back("Git subcommand: yes (GIT_EXEC_PATH set)");
  return styling::format::format_with_gutter(utils::join(lines, "\n"));
}

// The configured block of one shell; whether it calls for attention.
bool render_configured(std::string& out, const Facts& f, const sh::ConfigureResult& r) {
  // Points into f.files, which outlives this call. It stays null if the scan found no init line at
  // this path, and then the location carries no line number.
  const ConfigFileScan* match = nullptr;
  for (const auto& file : f.files)
    if (file.path == r.path && !file.init_lines.empty()) {
      match = &file;
      break;
    }
  std::string location = shown(r.path);
  if (match) location += ":" + std::to_string(match->init_lines.front().line_number);
  std::string name = shell_name(r.shell);
  add_line(out, styling::info_message(fmt::format("{}: Already configured {} @ {}", bold(name), sh::integration_word(r.shell),
                                              location)));
  if (match) {
    bool exe = false;
    // Every init line is shown, while the .exe hint is written at most once for the shell.
    for (const auto& init : match->init_lines) {
      command_block(out, init.text);
      exe = exe || has_exe(init.text);
    }
    if (exe)
      add_line(out, styling::hint_message(fmt::format("Creates shell function {}. Aliases should use {}, not {}", bold(f.cmd),
                                                  underline(f.cmd), underline(f.cmd + ".exe"))));
  }
  // Becomes true just for fish without its completion file; the zsh warning and the .exe hint do
  // not ask for the install hint.
  bool attention = false;
  if (r.shell == Shell::Fish) {
    if (auto completions = sh::fish_completion_path(f.cmd)) {
      // The overload with an error code does not throw; a path that is missing or cannot be
      // checked counts as completions not configured.
      std::error_code ec;
      if (fs::is_regular_file(*completions, ec))
        add_line(out, styling::info_message(bold("fish") + ": Already configured completions @ " + shown(*completions)));
      else {
        add_line(out, styling::warning_message(bold("fish") + ": Completions not configured @ " + bold(shown(*completions))));
        attention = true;
      }
    }
  } else if (r.shell == Shell::Zsh) {
    // Warns on a definite no. An empty optional, where the question got no answer, prints nothing.
    if (sh::zsh_has_compinit(false) == std::optional<bool>(false)) {
      add_line(out, styling::warning_message(
                    fmt::format("Completions won't work; add to {} before the {} line:", shown(r.path), f.cmd)));
      add_line(out, styling::format::format_bash_with_gutter("autoload -Uz compinit && compinit"));
    }
  }
  // Offered when the wrapper is inactive and this is the detected shell. PowerShell gets
  // Get-Command where the other shells get type.
  if (!f.active && sh::detect_shell() == std::optional<Shell>(r.shell)) {
    std::string check = (r.shell == Shell::Powershell ? "Get-Command " : "type ") + f.cmd;
    add_line(out, styling::hint_message("To verify wrapper loaded: " + underline(check)));
  }
  return attention;
}

// Tells whether a file already has a line of its own in the shell list, so that render_stray_lines
// does not report it again. Fish and nu match on the path whatever the action, other shells only
// when the action is AlreadyExists.
bool is_handled(const Facts& f, const fs::path& path) {
  for (const auto& r : f.report.configured)
    if ((r.shell == Shell::Fish || r.shell == Shell::Nu || r.action == ConfigAction::AlreadyExists) && r.path == path)
      return true;
  return false;
}

// Lines naming the program outside an init line; whether any was found.
bool render_stray_lines(std::string& out, const Facts& f) {
  bool found = false;
  for (const auto& file : f.files) {
    // A file with even one init line is passed over, so its other mentions are not listed as
    // stray. The first test also guards the front() call below.
    if (file.mentions.empty() || !file.init_lines.empty() || is_handled(f, file.path)) continue;
    std::string location = shown(file.path) + ":" + std::to_string(file.mentions.front().line_number);
    add_line(out, styling::warning_message(
                  fmt::format("Found {} outside a recognized initialization line @ {}:", bold(f.cmd), bold(location))));
    bool exe = false;
    for (const auto& mention : file.mentions) {
      command_block(out, mention.text);
      exe = exe || has_exe(mention.text);
    }
    if (exe)
      add_line(out, styling::hint_message(fmt::format("Note: {} creates shell function {}. Aliases should use {}, not {}",
                                                  bold(f.cmd + ".exe"), bold(f.cmd), underline(f.cmd),
                                                  underline(f.cmd + ".exe"))));
    found = true;
  }
  return found;
}

// Goes through every scanned file, handled or not, since an alias can go around the wrapper even
// beside a correct init line. For alias g and command qv the suggested fix is alias g="qv".
void render_bypass_aliases(std::string& out, const Facts& f) {
  for (const auto& file : f.files)
    for (const auto& alias : file.aliases) {
      std::string name = utils::escape_line_for_display(alias.name);
      add_line(out, styling::warning_message("Alias " + bold(name) + " bypasses shell integration — won't auto-cd"));
      command_block(out, alias.line);
      std::string fix = fmt::format("alias {}=\"{}\"", name, f.cmd);
      add_line(out, styling::hint_message(fmt::format("Change to {} @ {}:{}", underline(fix), shown(file.path),
                                                  alias.line_number)));
    }
}

}  // namespace

// The order of the cases matters. A legacy fish file wins over the rest, an outdated fish or nu
// file comes next, and a wrapper active in the detected shell is accepted though its line was not
// found in the file. What remains is not configured. The active case alone returns false, so it
// does not bring on the install hint.
bool render_shell_extension_status(std::string& out, const sh::ConfigureResult& result,
                                   const std::optional<fs::path>& legacy_fish, bool legacy_fish_found,
                                   std::string_view cmd, bool active) {
  std::string name = shell_name(result.shell);
  if (result.shell == Shell::Fish && legacy_fish_found) {
    std::string current = "~/.config/fish/functions/";
    // The literal path above stays when the paths cannot be worked out or the list is empty.
    if (auto paths = sh::config_paths(Shell::Fish, cmd); paths && !paths->empty()) current = shown(paths->front());
    std::string older = legacy_fish ? shown(*legacy_fish) : std::string();
    add_line(out, styling::info_message(fmt::format("{}: Shell extension @ {} (deprecated; now {})", bold("fish"), bold(older),
                                                bold(current))));
    return true;
  }
  // WouldCreate is left to the cases below, as there is no file yet that could be outdated.
  if ((result.shell == Shell::Fish || result.shell == Shell::Nu) && result.action == ConfigAction::WouldAdd) {
    add_line(out, styling::warning_message(fmt::format("{}: Outdated shell extension @ {}", bold(name), bold(shown(result.path)))));
    return true;
  }
  // The active flag describes this process, so it can vouch for the detected shell but not for
  // another one in the list.
  if (active && sh::detect_shell() == std::optional<Shell>(result.shell)) {
    add_line(out, styling::info_message(fmt::format("{}: Configured {} (not found in {})", bold(name),
                                                sh::integration_word(result.shell), shown(result.path))));
    return false;
  }
  add_line(out, styling::info_message(fmt::format("{}: Not configured {}", bold(name), sh::integration_word(result.shell))));
  return true;
}

// A failed dry run becomes a hint and ok(), not an error, so the rest of the config report is
// still produced.
Result<void> render_shell_integration(std::string& out) {
  add_line(out, styling::cyan_label("SHELL INTEGRATION"));
  std::string cmd = cli::binary_name();
  auto report = sh::configure_shells(std::nullopt, true, cmd, false);
  if (!report) {
    add_line(out, styling::hint_message("Could not determine shell status: " +
                                    utils::escape_line_for_display(report.error().message())));
    return ok();
  }
  // cmd is copied because the hints below still use it. The report is moved, so later code must
  // read f.report instead.
  Facts f = derive(cmd, std::move(*report));

  if (f.active) add_line(out, styling::info_message("Shell integration active"));
  else if (f.treated_as_configured) add_line(out, styling::warning_message("Shell integration not active"));
  else add_line(out, styling::warning_message("Shell integration not configured") + "\n" + install_hint(cmd));
  if (!f.active) add_line(out, diagnostic_block());
  if (!f.report.configured.empty() || !f.report.skipped.empty()) out += "\n";

  bool attention = false;
  // The renderers stand on the left of ||, so a shell is still written after an earlier one has
  // set attention. Swapping the operands would drop those lines.
  for (const auto& r : f.report.configured) {
    if (r.action == ConfigAction::WouldAdd || r.action == ConfigAction::WouldCreate)
      attention = render_shell_extension_status(out, r, f.legacy_fish, f.legacy_fish_found, cmd, f.active) || attention;
    else if (r.action == ConfigAction::AlreadyExists)
      attention = render_configured(out, f, r) || attention;
  }
  for (const auto& s : f.report.skipped)
    add_line(out, styling::info_message(bold(shell_name(s.shell)) + ": " + dim("Skipped; " + shown(s.path) + " not found")));

  // With nothing configured the install hint already stands under the status line, so it is not
  // repeated here. An inactive setup that is treated as configured gets it if no shell is listed
  // or one asks for attention. For example, a configured fish without completions sets attention,
  // and the hint follows.
  bool closing = f.active ? attention : f.treated_as_configured && (f.report.configured.empty() || attention);
  if (closing) add_line(out, install_hint(cmd));

  // The result is kept because the hint about recognized lines comes after the aliases.
  bool stray = render_stray_lines(out, f);
  render_bypass_aliases(out, f);
  if (stray)
    add_line(out, styling::hint_message("To see recognized initialization lines, run " +
                                    underline(cmd + " config shell init --help")));
  return ok();
}

}  // namespace qv::commands::config::show
