/*
 * Carries out the shell integration commands: printing the init script and the completions,
 * installing, uninstalling, and showing the theme. Install and uninstall work in phases: a plan is
 * built, then previewed or confirmed, and only after that applied. The uninstall scans fill a
 * shared result with PlannedRemoval entries, which carry the lines or the content found, together
 * with the places where nothing was found. Dry-run previews go to stdout, while the uninstall
 * question and its preview go to stderr, so they stay out of captured output.
 */
#include "commands/config/shell/shell.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "cli/program_name.hpp"
#include "output/prompt.hpp"
#include "output/stream.hpp"
#include "path/path.hpp"
#include "shell/configure.hpp"
#include "shell/detection.hpp"
#include "shell/paths.hpp"
#include "shell/scripts.hpp"
#include "styling/format.hpp"
#include "styling/highlighting.hpp"
#include "styling/message.hpp"
#include "styling/style.hpp"
#include "utils/file.hpp"
#include "utils/io_error.hpp"
#include "utils/text.hpp"

namespace qv::commands::config::shell {
namespace {

namespace fs = std::filesystem;
namespace sh = qv::shell;
using sh::PlannedRemoval;

std::string shown(const fs::path& path) { return path::format_path_for_display(path); }

// A startup file's text split at "\n", a "\r" before it not belonging to the line.
std::vector<std::string> text_lines(std::string_view text) {
  std::vector<std::string> out;
  for (auto piece : utils::split(text, '\n')) {
    // With CR LF line ends the pieces still end in "\r", which would otherwise become part of the
    // line.
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    out.emplace_back(piece);
  }
  // The empty piece after a final newline is not a line: "a\nb\n" gives a and b, while "a\n\n"
  // gives a and one empty line.
  if (!out.empty() && out.back().empty() && !text.empty() && text.back() == '\n') out.pop_back();
  return out;
}

// Adds one RemoveLines entry for each startup file that holds init lines. If no file has one, only
// the first candidate is reported as not found, so the user sees one place per shell and not the
// whole list.
Result<void> scan_startup_files(Shell s, const fs::path& home, sh::UninstallResult& result) {
  auto files = sh::rc_files(s, home);
  bool any = false;
  for (const auto& file : files) {
    std::error_code ec;
    // A path that can't be looked up counts as absent, whereas a file that exists but can't be
    // read ends the uninstall with an error.
    if (!fs::exists(file, ec)) continue;
    int err = 0;
    auto bytes = utils::read_file(file, &err);
    if (!bytes)
      return Error::msg(fmt::format("Failed to read {}: {}", shown(file), utils::os_error(err).full_message()));
    if (!utils::is_valid_utf8(*bytes))
      return Error::msg(fmt::format("Failed to read {}: stream did not contain valid UTF-8", shown(file)));
    PlannedRemoval entry;
    entry.kind = PlannedRemoval::Kind::RemoveLines;
    entry.path = file;
    entry.shell = s;
    for (auto& line : text_lines(*bytes)) {
      if (!sh::detection::parse_init_line(line)) continue;
      // The trimmed copy is for the preview; the line with its indentation goes into the plan
      // beside it. The copy is made first because the line is moved away next.
      entry.shown_lines.emplace_back(utils::trim(line));
      entry.lines.push_back(std::move(line));
    }
    // A file without init lines gets no entry, so the preview doesn't list it.
    if (entry.lines.empty()) continue;
    any = true;
    result.removed.push_back(std::move(entry));
  }
  if (!any && !files.empty()) result.not_found.emplace_back(s, files.front());
  return ok();
}

// Each wrapper file of the directory as a RemoveFile entry; whether there was one.
Result<bool> scan_wrapper_dir(Shell s, const fs::path& dir, std::string_view extension,
                              const std::optional<fs::path>& superseding_dir, std::vector<PlannedRemoval>& out) {
  QV_TRY(auto files, scan_integration_files(dir, extension, sh::is_integration_file));
  for (auto& [path, text] : files) {
    PlannedRemoval entry;
    entry.kind = PlannedRemoval::Kind::RemoveFile;
    // The content seen in the scan travels with the entry, so the plan records what the file held
    // when it was chosen.
    entry.expected_content = std::move(text);
    // Has to come before path is moved from below. An old conf.d/qv.fish is paired with
    // functions/qv.fish, the same name in the superseding directory.
    if (superseding_dir) entry.superseded_by = *superseding_dir / path.filename();
    entry.path = std::move(path);
    entry.shell = s;
    out.push_back(std::move(entry));
  }
  // The elements have been moved from, but the vector keeps its size, so this still tells whether
  // a file was found.
  return !files.empty();
}

Result<bool> ask_proceed() {
  output::eprint(styling::prompt_message("Proceed? " + styling::bold("[y/N]")) + " ");
  // The prompt doesn't end in a newline, so it is flushed to be visible before the wait for an
  // answer.
  QV_TRY_VOID(output::flush_stderr());
  QV_TRY(std::string answer, output::prompt::read_line());
  output::prompt::end_prompt_line(stdin, answer);
  std::string decided = utils::ascii_lower(utils::trim(answer));
  // Only "y" and "yes" go ahead, in upper or lower case and with blanks around them; an empty
  // answer is a no, as the capital N in the prompt says.
  return decided == "y" || decided == "yes";
}

}  // namespace

Result<void> handle_init(Shell shell, std::string_view cmd) {
  // The name goes into a script that a shell will evaluate, so it is checked before the script is
  // made.
  QV_TRY_VOID(sh::validate_command_name(cmd));
  output::println(sh::emit_init_script({shell, std::string(cmd)}));
  return ok();
}

// Turns the plain registration into a file that works both when zsh autoloads it and when it is
// sourced. The one line that registers the function is swapped for a block that sets display
// styles and then chooses between the two cases; the other lines are kept.
std::string zsh_completions_file(std::string_view registration, std::string_view cmd) {
  std::string function = sh::completion_function_name(cmd);
  std::string c(cmd);
  std::string line = "compdef " + function + " " + c;
  // When zsh autoloads the file for the command qv, its body runs as the function _qv, so
  // funcstack[1] is "_qv" and the completion function must be called at once, or the first Tab
  // would offer nothing. When the file is sourced, the name differs and compdef registers the
  // function for later.
  std::string block =
      "# Single-column display keeps descriptions visually associated with each branch.\n"
      "zstyle ':completion:*:" + c + ":*' list-max 1\n"
      "# Prevent grouping branches with identical descriptions (same timestamp) on one line.\n"
      "zstyle ':completion:*:*:" + c + ":*' list-grouped false\n"
      "\n"
      "if [ \"$funcstack[1]\" = \"_" + c + "\" ]; then\n"
      "    " + function + " \"$@\"\n"
      "else\n"
      "    compdef " + function + " " + c + "\n"
      "fi";
  std::string out;
  for (auto piece : text_lines(registration)) {
    // Only a line equal to the whole compdef line is replaced; an indented one, for example,
    // passes through unchanged. text_lines has removed the line ends, so each line gets a newline
    // again, the last one included.
    out += piece == line ? block : piece;
    out += '\n';
  }
  return out;
}

namespace {

// The text on stdout; a reader that went away takes nothing, any other failure is the error.
Result<void> write_to_stdout(std::string_view text) {
  if (output::write_stdout(text) == output::WriteStatus::Failed) return utils::os_error(errno);
  return ok();
}

}  // namespace

Result<void> handle_completions_command(Shell shell) {
  std::string cmd = cli::binary_name();
  // The name becomes part of shell code in each case below, so a bad one is refused before
  // anything is printed.
  QV_TRY_VOID(sh::validate_command_name(cmd));
  switch (shell) {
    case Shell::Bash:
      return write_to_stdout(sh::completion_registration(shell, cmd)).context("failed to write bash completion registration");
    case Shell::Powershell:
      return write_to_stdout(sh::completion_registration(shell, cmd))
          .context("failed to write powershell completion registration");
    // The only shell whose registration is rewritten before printing; the rewriting treats it as
    // lines of text, so invalid UTF-8 is refused first.
    case Shell::Zsh: {
      std::string registration = sh::completion_registration(shell, cmd);
      if (!utils::is_valid_utf8(registration)) return Error::msg("zsh completion registration was not valid UTF-8");
      return write_to_stdout(zsh_completions_file(registration, cmd)).context("failed to write to stdout");
    }
    case Shell::Fish:
    case Shell::Nu: return write_to_stdout(sh::completion_registration(shell, cmd)).context("failed to write to stdout");
  }
  // The cases above all return, so this is reached only by a value that is none of the listed
  // shells.
  return ok();
}

// Collects the regular files directly in dir that have the extension and whose content is_ours
// accepts, each with its content. A single file that can't be read or isn't UTF-8 is skipped,
// since it can't be recognised as ours, but a directory that can't be listed is an error: leaving
// it out would look like finding nothing.
Result<std::vector<std::pair<fs::path, std::string>>> scan_integration_files(
    const fs::path& dir, std::string_view extension, const std::function<bool(std::string_view)>& is_ours) {
  std::vector<std::pair<fs::path, std::string>> out;
  std::error_code ec;
  (void)fs::status(dir, ec);
  // The status call sets the error for a missing directory as well, so a directory that isn't
  // there gives an empty list and not a failure.
  if (ec) return out;
  fs::directory_iterator it(dir, ec);
  if (ec) return Error::msg(fmt::format("Failed to read {}: {}", shown(dir), ec.message()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Error::msg(fmt::format("Failed to read {}: {}", shown(dir), ec.message()));
    const auto& path = it->path();
    std::string name = path.filename().string();
    if (!utils::is_valid_utf8(name) || name == "..") continue;
    auto dot = name.rfind('.');
    // Follows the usual rule for extensions. With "fish", qv.fish passes; .fish does not, because
    // a leading dot marks a hidden name; and qv.fish.bak has the extension bak.
    if (dot == std::string::npos || dot == 0 || std::string_view(name).substr(dot + 1) != extension) continue;
    std::error_code sec;
    // The status follows symbolic links, so a link to a regular file counts too.
    if (!fs::is_regular_file(fs::status(path, sec)) || sec) continue;
    auto bytes = utils::read_file(path);
    if (!bytes || !utils::is_valid_utf8(*bytes) || !is_ours(*bytes)) continue;
    out.emplace_back(path, std::move(*bytes));
  }
  // A failed increment turns the iterator into the end iterator, which leaves the loop before the
  // check inside it can run. Without this check a partial listing would pass as complete.
  if (ec) return Error::msg(fmt::format("Failed to read {}: {}", shown(dir), ec.message()));
  // Directory order is unspecified; sorting by path keeps previews and results the same from run
  // to run.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

// Builds the text shown both by a dry run and before the question. An entry with a superseding
// file is worded as deprecated and names its replacement; the others name the shell and, for
// startup files, the lines that go. Completions come last.
std::string render_uninstall_preview(const std::vector<PlannedRemoval>& removed,
                                     const std::vector<PlannedRemoval>& removed_completions) {
  std::vector<std::string> lines;
  for (const auto& entry : removed) {
    if (entry.superseded_by)
      lines.push_back(styling::info_message(fmt::format("Will remove {} (deprecated; now using {})",
                                                        styling::bold(shown(entry.path)),
                                                        styling::bold(shown(*entry.superseded_by)))));
    else
      lines.push_back(styling::info_message(fmt::format("Will remove {} for {} @ {}", sh::integration_word(entry.shell),
                                                        styling::bold(sh::display_name(entry.shell)),
                                                        styling::bold(shown(entry.path)))) +
                      sh::format_removed_lines(entry.shown_lines));
  }
  for (const auto& entry : removed_completions)
    lines.push_back(styling::info_message(fmt::format("Will remove completions for {} @ {}",
                                                      styling::bold(sh::display_name(entry.shell)),
                                                      styling::bold(shown(entry.path)))));
  return utils::join(lines, "\n");
}

Result<sh::InstallResult> handle_install(std::optional<Shell> shell, bool yes, bool dry_run, std::string_view cmd) {
  QV_TRY_VOID(sh::validate_command_name(cmd));
  QV_TRY(sh::InstallResult plan, sh::configure_shells(shell, true, cmd, true));
  // Completions are planned from the configured shells, so this has to follow configure_shells.
  QV_TRY(plan.completion_results, sh::plan_completions(plan.configured, cmd));
  // An entry that already exists needs no work; one entry in another state, in either list, makes
  // the install pending.
  auto pending_entry = [](const auto& e) { return e.action != sh::ConfigAction::AlreadyExists; };
  bool pending = std::any_of(plan.configured.begin(), plan.configured.end(), pending_entry) ||
                 std::any_of(plan.completion_results.begin(), plan.completion_results.end(), pending_entry);
  // Used for the preview and the choice of question. Only a dry run stores this list in the
  // returned plan.
  auto deprecated = sh::remove_deprecated_files(plan.configured, cmd, true);
  // Decided before the question, so a dry run neither asks nor applies, even when yes is given.
  if (dry_run) {
    std::string text = sh::render_install_preview(plan.configured, plan.completion_results, deprecated, cmd);
    if (!text.empty()) output::println(text);
    plan.deprecated = std::move(deprecated);
    return plan;
  }
  // Anything to install sets the wording, even if deprecated files are listed too. Deprecated
  // files alone get their own question, and with neither the plan is returned without asking.
  std::string question;
  if (pending)
    question = "Install shell integration?";
  else if (!deprecated.empty())
    question = "Remove deprecated shell integration files?";
  else
    return plan;
  if (!yes) {
    QV_TRY(bool accepted, sh::confirm_install(plan.configured, plan.completion_results, deprecated, cmd, question));
    // Here a refusal is an error, unlike in the plug-in commands, where it ends in success.
    if (!accepted) return Error::msg("Cancelled by user");
  }
  return sh::apply_install(std::move(plan), shell, cmd);
}

// Scans every chosen shell before removing anything, so a scan that fails, for instance on an
// unreadable startup file, leaves all files as they were. Without a given shell, all known ones
// are scanned.
Result<sh::UninstallResult> handle_uninstall(std::optional<Shell> shell, bool yes, bool dry_run) {
  std::vector<Shell> shells;
  if (shell)
    shells.push_back(*shell);
  else
    shells.assign(std::begin(sh::kAllShells), std::end(sh::kAllShells));
  auto home_result = sh::home_dir();
  if (!home_result) return Error::msg("Cannot determine home directory: " + home_result.error().full_message());
  const fs::path home = *home_result;

  sh::UninstallResult result;
  for (Shell s : shells) {
    switch (s) {
      // These three are integrated by lines inside the user's own startup files, so lines are
      // removed and not files. Fish and Nu below use separate wrapper files, which are removed
      // whole.
      case Shell::Bash:
      case Shell::Zsh:
      case Shell::Powershell: QV_TRY_VOID(scan_startup_files(s, home, result)); break;
      case Shell::Fish: {
        // Fish wrappers are looked for in two places. Those in the old conf.d directory are marked
        // as superseded by the file of the same name in functions. Fish is reported as not found
        // only when both are empty, and then under the functions directory.
        fs::path functions = sh::fish_config_dir(home) / "functions";
        QV_TRY(bool in_functions, scan_wrapper_dir(s, functions, "fish", std::nullopt, result.removed));
        QV_TRY(bool in_legacy, scan_wrapper_dir(s, home / ".config" / "fish" / "conf.d", "fish", functions,
                                                result.removed));
        if (!in_functions && !in_legacy) result.not_found.emplace_back(s, functions);
        break;
      }
      case Shell::Nu: {
        auto dirs = sh::nushell_autoload_dirs(home);
        bool any = false;
        for (const auto& dir : dirs) {
          // The scan is a statement of its own and not part of the "||", so a hit in one directory
          // doesn't keep the later ones from being searched.
          QV_TRY(bool found, scan_wrapper_dir(s, dir, "nu", std::nullopt, result.removed));
          any = any || found;
        }
        if (!any && !dirs.empty()) result.not_found.emplace_back(s, dirs.front());
        break;
      }
    }
  }
  // Fish completions are files apart from the wrapper, recognised by a comment in their text, and
  // are kept in a separate list so that they can be reported separately.
  if (std::find(shells.begin(), shells.end(), Shell::Fish) != shells.end()) {
    fs::path completions = sh::fish_config_dir(home) / "completions";
    QV_TRY(auto files, scan_integration_files(completions, "fish", [](std::string_view text) {
      return text.find("# quorvel completions for") != std::string_view::npos;
    }));
    for (auto& [path, text] : files) {
      PlannedRemoval entry;
      entry.kind = PlannedRemoval::Kind::RemoveFile;
      entry.expected_content = std::move(text);
      entry.path = std::move(path);
      entry.shell = Shell::Fish;
      result.removed_completions.push_back(std::move(entry));
    }
    // Still valid after the loop: moving from the elements doesn't change the size of the vector.
    if (files.empty()) result.completions_not_found.emplace_back(Shell::Fish, completions);
  }
  // With nothing to remove there is no question; the not-found lists tell the caller where the
  // search went.
  if (result.removed.empty() && result.removed_completions.empty()) return result;

  std::string preview = render_uninstall_preview(result.removed, result.removed_completions);
  // Comes before the question and the removal, so a dry run changes nothing even together with
  // yes.
  if (dry_run) {
    output::println(preview);
    return result;
  }
  if (!yes) {
    output::eprintln(preview);
    output::eprintln("");
    QV_TRY(bool accepted, ask_proceed());
    if (!accepted) return Error::msg("Cancelled by user");
  }
  // From here on, removed no longer means planned but done: the plan is replaced by the entries
  // that were applied, and those reported as not found join the not-found list. Completions follow
  // in a second step, so an error in the first leaves them alone.
  QV_TRY(auto outcome, sh::apply_uninstall(result.removed));
  result.removed = std::move(outcome.applied);
  result.not_found.insert(result.not_found.end(), outcome.not_found.begin(), outcome.not_found.end());
  QV_TRY(auto completions, sh::apply_uninstall(result.removed_completions));
  result.removed_completions = std::move(completions.applied);
  result.completions_not_found.insert(result.completions_not_found.end(), completions.not_found.begin(),
                                      completions.not_found.end());
  return result;
}

// Prints samples of the message styles, gutter formats and colours on stderr. The texts are fixed
// examples; no repository or configuration is read.
void show_theme() {
  using styling::bold;
  using styling::underline;
  namespace c = styling::colors;
  output::eprintln(styling::progress_message("Rebasing " + bold("feature") + " onto " + bold("main") + "..."));
  output::eprintln(
      styling::success_message("Created worktree for " + bold("feature") + " @ " + bold("/path/to/worktree")));
  output::eprintln(styling::error_message("Branch " + bold("feature") + " not found"));
  output::eprintln(styling::warning_message("Branch " + bold("feature") + " has uncommitted changes"));
  output::eprintln(styling::hint_message("To rebase onto main, run " + underline("qv merge")));
  output::eprintln(styling::info_message("Showing " + bold("5") + " worktrees"));
  output::eprintln("");
  output::eprintln(styling::info_message("Gutter formatting (error details):"));
  output::eprintln(styling::format::format_with_gutter("expected `=`, found newline at line 3 column 1"));
  output::eprintln("");
  output::eprintln(styling::info_message("Gutter formatting (config):"));
  output::eprintln(styling::highlighting::format_toml("[commit.generation]\ncommand = \"llm --model claude\""));
  output::eprintln("");
  output::eprintln(styling::info_message("Gutter formatting (shell code):"));
  // The sample mixes cases that are awkward to show: a line long enough to wrap, a quoted string
  // that spans two lines, a command continued after "&&", and template braces that are not shell
  // syntax.
  output::eprintln(styling::format::format_bash_with_gutter(
      "eval \"$(qv config shell init bash)\"\n"
      "echo 'This is a long command that will wrap to the next line when the terminal is narrow enough to require "
      "wrapping.'\n"
      "echo 'hello\n"
      "world'\n"
      "cmake --build build/release &&\n"
      "ctest --test-dir build/release\n"
      "cp {{ repo_path }}/target {{ worktree_path }}/target"));
  output::eprintln("");
  output::eprintln(styling::info_message("Prompt formatting:"));
  // Only shows the look of a prompt; no answer is read.
  output::eprintln(styling::prompt_message("Proceed? [y/N]") + " ");
  output::eprintln("");
  output::eprintln(styling::info_message("Color palette:"));
  using styling::Style;
  // Each name is painted in the style it is paired with, so the label is also the sample, and a
  // further pair is enough to show another style.
  const std::pair<std::string_view, Style> palette[] = {
      {"red", Style().fg(c::red)},
      {"green", Style().fg(c::green)},
      {"yellow", Style().fg(c::yellow)},
      {"blue", Style().fg(c::blue)},
      {"cyan", Style().fg(c::cyan)},
      {"bold", Style().bold()},
      {"dim", Style().dim()},
      {"bold red", Style().bold().fg(c::red)},
      {"bold green", Style().bold().fg(c::green)},
      {"bold yellow", Style().bold().fg(c::yellow)},
      {"bold cyan", Style().bold().fg(c::cyan)},
      {"dim bright-black", Style().dim().fg(c::bright_black)},
      {"dim blue", Style().dim().fg(c::blue)},
      {"dim green", Style().dim().fg(c::green)},
      {"dim cyan", Style().dim().fg(c::cyan)},
      {"dim magenta", Style().dim().fg(c::magenta)},
      {"dim yellow", Style().dim().fg(c::yellow)},
  };
  std::vector<std::string> names;
  for (const auto& [name, style] : palette) names.push_back(styling::paint(style, name));
  output::eprintln(styling::format::format_with_gutter(utils::join(names, "\n")));
}

}  // namespace qv::commands::config::shell
