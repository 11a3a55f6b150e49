/*
 * Tells the user how shell integration stands: reports what an install or uninstall changed,
 * explains why a directory change cannot take effect, and offers to install what is missing. The
 * offer first makes a plan that writes nothing, asks for confirmation, applies that same plan and
 * then prints the install report. Whether integration is configured is found by planning for the
 * detected shell and looking for entries that already exist, and the hints, the bypass check and
 * the offer share that test. Nothing is cached here; answers depend on the environment, how the
 * program was invoked, the user's files and a hint count kept for the repository.
 */
#include "shell/integration.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include <fmt/format.h>

#include "cli/program_name.hpp"
#include "config/loading/locations.hpp"
#include "git/repository/tool_state.hpp"
#include "output/global.hpp"
#include "output/stream.hpp"
#include "path/path.hpp"
#include "shell/configure.hpp"
#include "shell/scripts.hpp"
#include "styling/format.hpp"
#include "styling/hyperlink.hpp"
#include "styling/message.hpp"
#include "utils/abort.hpp"
#include "utils/product.hpp"
#include "utils/text.hpp"

namespace qv::shell {
namespace {

// The key for both reading and recording how often the hint was shown; the two must agree or the
// longer wording would not follow the count.
constexpr std::string_view kHintName = "shell-integration";

std::string shown_path(const fs::path& path) { return path::format_path_for_display(path); }

// Git sets this variable for the subcommands it runs. Presence is what counts, so an empty value
// also gives true.
bool runs_under_git() { return std::getenv("GIT_EXEC_PATH") != nullptr; }

std::string plural(size_t n) { return n == 1 ? "" : "s"; }

// Returns a pointer into `entries`, valid while that vector is unchanged, or null when the shell
// has no entry. Where a shell has several entries, the first one is taken.
template <class Entry>
const Entry* first_of_shell(const std::vector<Entry>& entries, Shell shell) {
  auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.shell == shell; });
  return it == entries.end() ? nullptr : &*it;
}

}  // namespace

std::string restart_text() {
  std::string url = std::string(utils::kDocsSite) + "/llms.txt";
  return "A shell restart usually activates shell integration; if it doesn't, ask an agent to debug with the docs @ " +
         styling::underline(styling::hyperlink::link_if_supported(url, url));
}

// Takes the outcome of work that was carried out. Entries from a dry run must not be passed in,
// since the two planning actions end in `abort_with`.
void print_action_message(ConfigAction action, std::string_view text) {
  switch (action) {
    case ConfigAction::Added:
    case ConfigAction::Created: output::eprintln(styling::success_message(text)); return;
    case ConfigAction::AlreadyExists: output::eprintln(styling::info_message(text)); return;
    case ConfigAction::WouldAdd:
    case ConfigAction::WouldCreate: utils::abort_with("Preview actions handled by confirmation prompt");
  }
}

void print_skipped_shells(const std::vector<SkippedShell>& skipped) {
  for (const auto& s : skipped)
    output::eprintln(styling::hint_message(fmt::format("Skipped {}; {} not found",
                                                       styling::underline(display_name(s.shell)),
                                                       styling::underline(shown_path(s.path)))));
}

// Prints a performed install in the order configured files, completions, removed old files,
// skipped shells, and then the summary and follow-up advice. `cmd` serves just to name the line
// that compinit must precede.
void print_install_report(const InstallResult& result, std::string_view cmd) {
  // An entry counts once if its init line or its completion file changed. A fish entry that
  // already existed but got a new completion file therefore still gives "Configured 1 shell".
  size_t changed = 0;
  for (const auto& entry : result.configured) {
    const auto* completion = first_of_shell(result.completion_results, entry.shell);
    if (entry.action != ConfigAction::AlreadyExists ||
        (completion != nullptr && completion->action != ConfigAction::AlreadyExists))
      ++changed;
  }
  for (const auto& entry : result.configured) {
    print_action_message(entry.action, fmt::format("{} {} for {} @ {}", action_label(entry.action),
                                                   integration_word(entry.shell),
                                                   styling::bold(display_name(entry.shell)),
                                                   styling::bold(shown_path(entry.path))));
    if (entry.shell == Shell::Nu && entry.action != ConfigAction::AlreadyExists)
      output::eprintln(styling::hint_message("Nushell support is experimental"));
    if (const auto* completion = first_of_shell(result.completion_results, entry.shell))
      print_action_message(completion->action,
                           fmt::format("{} completions for {} @ {}", action_label(completion->action),
                                       styling::bold(display_name(completion->shell)),
                                       styling::bold(shown_path(completion->path))));
  }
  for (const auto& file : result.deprecated) {
    // Shows which file took over from the old one; the name stays empty if the shell has no
    // configured entry.
    const auto* now = first_of_shell(result.configured, file.shell);
    output::eprintln(styling::info_message(fmt::format("Removed {} (deprecated; now using {})",
                                                       styling::bold(shown_path(file.path)),
                                                       styling::bold(now ? shown_path(now->path) : std::string()))));
  }
  print_skipped_shells(result.skipped);
  if (changed == 0) {
    output::eprintln(styling::info_message("All shells already configured"));
  } else {
    output::eprintln("");
    output::eprintln(styling::success_message(fmt::format("Configured {} shell{}", changed, plural(changed))));
  }
  // The advice needs a file to point at, so it is left out when zsh has no entry in the result.
  if (result.zsh_needs_compinit)
    if (const auto* zsh = first_of_shell(result.configured, Shell::Zsh)) {
      output::eprintln(styling::warning_message(
          fmt::format("Completions require compinit; add to {} before the {} line:", shown_path(zsh->path), cmd)));
      output::eprintln(styling::format::format_bash_with_gutter("autoload -Uz compinit && compinit"));
    }
  // A restart helps only if this session lacks integration and the init line of the shell now
  // running was changed. Configuring fish from within bash prints no such hint, and neither does a
  // change to completions alone.
  if (changed > 0 && !output::global::is_shell_integration_active())
    if (auto shell = detect_shell())
      if (std::any_of(result.configured.begin(), result.configured.end(), [&](const ConfigureResult& c) {
            return c.shell == *shell && c.action != ConfigAction::AlreadyExists;
          }))
        output::eprintln(styling::hint_message("Restart shell to activate shell integration"));
}

// A given `shell` means the user asked for that one, so what was not found there is a warning; in
// a run over several shells it is a mere hint.
void print_uninstall_report(const UninstallResult& result, std::optional<Shell> shell) {
  // Sets, because one shell can lose lines in several files: two Bash entries are listed
  // separately above but count as one shell in the summary.
  std::set<std::string_view> removed_names;
  std::set<Shell> removed_shells;
  for (const auto& entry : result.removed) {
    removed_names.insert(display_name(entry.shell));
    removed_shells.insert(entry.shell);
  }
  const size_t n = removed_names.size();
  for (const auto& entry : result.removed)
    output::eprintln(styling::success_message(fmt::format("Removed {} for {} @ {}", integration_word(entry.shell),
                                                          styling::bold(display_name(entry.shell)),
                                                          styling::bold(shown_path(entry.path)))) +
                     format_removed_lines(entry.shown_lines));
  for (const auto& entry : result.removed_completions)
    output::eprintln(styling::success_message(fmt::format("Removed completions for {} @ {}",
                                                          styling::bold(display_name(entry.shell)),
                                                          styling::bold(shown_path(entry.path)))));
  for (const auto& [s, p] : result.not_found) {
    if (shell)
      output::eprintln(
          styling::warning_message(fmt::format("No {} found in {}", integration_word(s), styling::bold(shown_path(p)))));
    else
      output::eprintln(styling::hint_message(
          fmt::format("No {} {} in {}", styling::underline(display_name(s)), integration_word(s), shown_path(p))));
  }
  for (const auto& [s, p] : result.completions_not_found) {
    // The removal of this shell's integration has been reported already, so a missing completion
    // file is not worth a line.
    if (removed_shells.count(s) != 0) continue;
    if (shell)
      output::eprintln(styling::warning_message(fmt::format("No completions found in {}", styling::bold(shown_path(p)))));
    else
      output::eprintln(styling::hint_message(
          fmt::format("No {} completions in {}", styling::underline(display_name(s)), shown_path(p))));
  }
  if (!result.removed_completions.empty() || n > 0) {
    output::eprintln("");
    output::eprintln(styling::success_message(fmt::format("Removed integration from {} shell{}", n, plural(n))));
    // Other sessions are not addressed: the hint appears when the shell now running is among those
    // whose integration was removed.
    if (auto detected = detect_shell(); detected && removed_shells.count(*detected) != 0)
      output::eprintln(styling::hint_message("Restart shell to complete uninstall"));
  } else if (result.not_found.empty() && result.completions_not_found.empty()) {
    output::eprintln("");
    output::eprintln(styling::hint_message("No shell integration found to remove"));
  }
}

// Plans the integration of the detected shell as a dry run and takes one entry that already exists
// as proof. An undetected shell or a failed plan yields false, not an error, so callers treat both
// like a missing installation.
Result<bool> is_shell_integration_configured() {
  auto shell = detect_shell();
  if (!shell) return false;
  // Uses the program's own name, not the one it was invoked by, because that is the name the later
  // comparisons expect to be wrapped.
  auto plan = configure_shells(*shell, true, cli::binary_name(), false);
  if (!plan) return false;
  return std::any_of(plan->configured.begin(), plan->configured.end(),
                     [](const ConfigureResult& c) { return c.action == ConfigAction::AlreadyExists; });
}

// Goes from the broadest cause to the narrowest: an outdated wrapper, no installation, an
// installation not active in this session, and last a call that went round the function by path.
// The later texts assume the earlier causes are ruled out.
Result<std::string> invoked_name_hint() {
  if (output::global::has_legacy_directive_file()) return std::string("shell wrapper is out of date");
  QV_TRY(bool configured, is_shell_integration_configured());
  if (!configured) return std::string("shell integration not installed");
  if (!cli::invoked_with_path()) return std::string("shell integration installed but not active");
  std::string invoked = cli::invoked_as();
  auto slash = invoked.find_last_of('/');
  // Keeps the part after the last slash, so `/opt/bin/qv` gives `qv`. Without a slash, or with one
  // at the very end, the whole string stays, which avoids an empty name in the message.
  std::string name = slash == std::string::npos || slash + 1 == invoked.size() ? invoked : invoked.substr(slash + 1);
  std::string command = cli::binary_name();
  // Compared without regard to case, so `QV.EXE` also gets the advice to drop the suffix.
  if (utils::ascii_lower(name) == utils::ascii_lower(command) + ".exe")
    return fmt::format("ran {}; use {} (without .exe) for auto-cd", styling::bold(name), styling::bold(command));
  // When the names agree the full path is shown, since "ran qv; shell integration wraps qv" would
  // explain nothing.
  if (name == command)
    return fmt::format("ran {}; shell integration wraps {}", styling::bold(invoked), styling::bold(command));
  return fmt::format("ran {}; shell integration wraps {}", styling::bold(name), styling::bold(command));
}

// Git is checked first because the program then runs as git's child and cannot move the user's
// shell, whether or not integration is installed.
Result<std::string> cd_failure_reason() {
  if (runs_under_git()) return std::string("ran git qv; running through git prevents cd");
  return invoked_name_hint();
}

void print_shell_integration_hint(const git::Repository& repo) {
  // Read before this showing is recorded, so the count covers earlier ones: a stored 4 still gives
  // the short text and 5 adds the advice to diagnose. A failure to record is ignored, as the hint
  // itself has been printed.
  uint32_t count = git::hint_count(repo, kHintName);
  std::string text = "To enable automatic cd, run " + styling::underline("qv config shell install");
  if (count > 4) text += "; if this keeps appearing, run " + styling::underline("qv config show") + " to diagnose";
  output::eprintln(styling::hint_message(text));
  (void)git::record_hint_shown(repo, kHintName);
}

// Picks the advice by what is missing: a restart if the startup files are already set up,
// otherwise the install command.
Result<void> restart_hint(const git::Repository& repo) {
  QV_TRY(bool configured, is_shell_integration_configured());
  if (configured)
    output::eprintln(styling::hint_message(restart_text()));
  else
    print_shell_integration_hint(repo);
  return ok();
}

// True when the program was called by path although integration is configured, so the shell
// function had no chance to run. The cheap check comes first and spares the dry run.
Result<bool> is_wrapper_bypassed() {
  if (!cli::invoked_with_path()) return false;
  return is_shell_integration_configured();
}

// Offers installation at most once per call and otherwise falls back to a hint. Errors come from
// planning, the confirmation or the installation; declining is a success.
Result<void> prompt_shell_integration(const git::Repository& repo, config::UserConfig& config, std::string_view cmd,
                                      bool has_execute) {
  // Installing would not help a call made through git, and a legacy directive file shows that a
  // wrapper is already there, so both return without a word.
  if (runs_under_git() || output::global::has_legacy_directive_file()) return ok();
  // The question needs a terminal to answer from and one to appear on. Standard output is not
  // tested, so redirecting it does not prevent the prompt.
  const bool interactive = ::isatty(STDIN_FILENO) == 1 && ::isatty(STDERR_FILENO) == 1;
  auto shell = detect_shell();
  if (!shell) {
    std::optional<std::string> name;
    // The parent process is the better witness of the shell in use; the environment is asked only
    // when no parent shell is known. With neither, the general hint is printed.
    if (const auto& parent = parent_shell()) name = parent->name;
    else name = shell_env_name();
    if (name)
      output::eprintln(styling::hint_message(fmt::format(
          "Shell integration not yet supported for {} (supports bash, zsh, fish, nu, PowerShell)", *name)));
    else
      print_shell_integration_hint(repo);
    return ok();
  }
  QV_TRY(bool configured, is_shell_integration_configured());
  if (configured) {
    // A call by path gets no restart advice, because a restart would not make a path go through
    // the function.
    if (!cli::invoked_with_path()) output::eprintln(styling::hint_message(restart_text()));
    return ok();
  }
  // Asking could hold up a command still to be executed or a script, and a user who declined
  // before should not be asked again. The hint remains in these cases.
  if (has_execute || !interactive || config.skip_shell_integration_prompt) {
    print_shell_integration_hint(repo);
    return ok();
  }
  // Covers all shells, not just the detected one, and collects failures so that one unreadable
  // configuration does not stop the offer for the rest.
  auto plan = configure_shells(std::nullopt, true, cmd, true);
  if (!plan) return Error::msg("Failed to scan shell configs: " + plan.error().full_message());
  if (plan->configured.empty()) {
    print_shell_integration_hint(repo);
    return ok();
  }
  auto completions = plan_completions(plan->configured, cmd);
  if (!completions) return Error::msg("Failed to preview shell completions: " + completions.error().full_message());
  plan->completion_results = std::move(*completions);
  // `true` asks for a listing only; nothing may be deleted before the user has agreed.
  auto deprecated = remove_deprecated_files(plan->configured, cmd, true);
  output::eprintln("");
  QV_TRY(bool accepted, confirm_install(plan->configured, plan->completion_results, deprecated, cmd,
                                        "Install shell integration?"));
  if (accepted) {
    // The plan is given away here, so from now on `done` is the result to read.
    auto done = apply_install(std::move(*plan), std::nullopt, cmd);
    if (!done) return Error::msg("Failed to configure shell integration: " + done.error().full_message());
    // Printed before the errors are looked at, so shells that were configured are reported even
    // when others failed and the call ends in an error.
    print_install_report(*done, cmd);
    if (!done->errors.empty()) {
      for (const auto& e : done->errors) output::eprintln(styling::warning_message(e));
      return Error::msg(fmt::format("Could not configure {} shell(s)", done->errors.size()));
    }
    return ok();
  }
  // A refusal is stored in the user configuration, and later calls then stop at the hint. If the
  // path cannot be found or saving fails, that is ignored and the question may come up again. A
  // confirmation that ended in an error has returned earlier and stores nothing.
  if (auto path = config::require_user_config_path()) (void)config.set_skip_shell_integration_prompt(*path);
  print_shell_integration_hint(repo);
  return ok();
}

}  // namespace qv::shell
