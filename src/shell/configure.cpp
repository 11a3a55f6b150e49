/*
 * Installs, previews and removes the shell integration. configure_shells picks one target per
 * shell and hands it to wrapper_rules, which writes a whole file for Fish and Nu, or to
 * startup_rules, which appends a line for the other shells. A dry run yields a plan,
 * plan_completions adds the Fish completion file to it, and apply_install carries it out.
 * apply_uninstall works from planned removals in the same way. Nothing is remembered between these
 * steps except the values passed along, so files are read again before they are changed.
 */
#include "shell/configure.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "output/prompt.hpp"
#include "output/stream.hpp"
#include "path/path.hpp"
#include "shell/detection.hpp"
#include "shell/paths.hpp"
#include "shell/scripts.hpp"
#include "styling/format.hpp"
#include "styling/message.hpp"
#include "utils/fd.hpp"
#include "utils/file.hpp"
#include "utils/fs.hpp"
#include "utils/io_error.hpp"
#include "utils/test_variables.hpp"
#include "utils/text.hpp"
#include "styling/style.hpp"

namespace qv::shell {
namespace {

std::string shown(const fs::path& path) { return path::format_path_for_display(path); }

// Follows links, so a dangling symlink counts as missing, as does a path that cannot be examined.
bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// The file's bytes; none when it is missing; an error for any other failure.
Result<std::optional<std::string>> read_bytes(const fs::path& path) {
  int err = 0;
  auto bytes = utils::read_file(path, &err);
  if (bytes) return std::optional<std::string>(std::move(*bytes));
  if (err == ENOENT) return std::optional<std::string>();
  return utils::os_error(err);
}

Result<void> create_parent(const fs::path& path) {
  auto dir = path.parent_path();
  std::error_code ec;
  fs::create_directories(dir, ec);
  // A directory that already exists leaves ec clear, so only a real failure ends up here.
  if (ec) return Error::msg(fmt::format("Failed to create directory {}: {}", shown(dir), ec.message()));
  return ok();
}

// Whether the program runs in a PowerShell environment (decided once per call).
bool powershell_environment() {
  // The test variable, when set, decides alone: "1" means yes and any other value no.
  if (const auto& test = utils::test_variables().powershell_env) return *test == "1";
  return std::getenv("SHELL") == nullptr && std::getenv("PSModulePath") != nullptr;
}

// The outcome of one shell: nothing (left out), a result, or an error text.
using Outcome = Result<std::optional<ConfigureResult>>;

// The integration owns the whole target file here, so a differing file is replaced rather than
// extended. An empty outcome means the shell is left out, which happens only when it is not forced
// and neither the file nor its directory exists.
Outcome wrapper_rules(Shell shell, const fs::path& target, const std::string& line, std::string_view cmd, bool forced,
                      bool dry_run) {
  std::string wrapper =
      shell == Shell::Fish ? fish_lazy_loader_text(cmd) : emit_init_script({Shell::Nu, std::string(cmd)});
  auto current = utils::read_file(target);
  // Compares without blank lines, comment lines and indentation, so a file that differs only in
  // those is left as it is.
  if (current && utils::is_valid_utf8(*current) && significant_lines(*current) == significant_lines(wrapper))
    return std::optional<ConfigureResult>(ConfigureResult{target, line, shell, ConfigAction::AlreadyExists});
  bool target_exists = path_exists(target);
  if (!forced && !target_exists && !path_exists(target.parent_path())) return std::optional<ConfigureResult>();
  // The write would replace the whole file in either case; the two actions tell only whether one
  // is there now.
  if (dry_run)
    return std::optional<ConfigureResult>(
        ConfigureResult{target, line, shell, target_exists ? ConfigAction::WouldAdd : ConfigAction::WouldCreate});
  QV_TRY_VOID(create_parent(target));
  if (auto written = utils::write_atomic(target, wrapper + "\n", utils::AtLink::FollowToRegularFile); !written)
    return Error::msg(fmt::format("Failed to write {}: {}", shown(target), written.error().full_message()));
  return std::optional<ConfigureResult>(ConfigureResult{target, line, shell, ConfigAction::Created});
}

// An existing file gets the line appended under a lock; a missing one is created, and only when
// forced. The line is the sole content this function adds, so the user's own text stays.
Outcome startup_rules(Shell shell, const fs::path& target, const std::string& line, std::string_view cmd, bool forced,
                      bool dry_run) {
  if (path_exists(target)) {
    auto bytes = utils::read_file(target);
    if (!bytes) {
      int err = 0;
      (void)utils::read_file(target, &err);
      return Error::msg(fmt::format("Failed to read {}: {}", shown(target), utils::os_error(err).full_message()));
    }
    // This first look takes no lock and needs no write access, so a file that is already set up,
    // or a dry run, never opens the target for writing. append_line_locked looks again once the
    // lock is held.
    QV_TRY(bool present, has_integration_line(*bytes, target, shell, cmd));
    if (present)
      return std::optional<ConfigureResult>(ConfigureResult{target, line, shell, ConfigAction::AlreadyExists});
    if (dry_run) return std::optional<ConfigureResult>(ConfigureResult{target, line, shell, ConfigAction::WouldAdd});
    // Never created here: the file was there a moment ago, and a new one is the other branch's job.
    utils::UniqueFd fd(::open(target.c_str(), O_RDWR | O_APPEND | O_CLOEXEC));
    if (!fd)
      return Error::msg(
          fmt::format("Failed to open {} for writing: {}", shown(target), utils::os_error(errno).full_message()));
    int locked;
    // Waits for another holder of the lock, and starts over when a signal interrupts the wait. The
    // lock goes away when fd is closed on return.
    do locked = ::flock(fd.get(), LOCK_EX);
    while (locked != 0 && errno == EINTR);
    if (locked != 0)
      return Error::msg(
          fmt::format("Failed to lock {} for writing: {}", shown(target), utils::os_error(errno).full_message()));
    // The action can still be AlreadyExists, when another run added the line between the first
    // look and the lock.
    QV_TRY(ConfigAction action, append_line_locked(fd.get(), target, shell, line, cmd));
    return std::optional<ConfigureResult>(ConfigureResult{target, line, shell, action});
  }
  // Without force a missing startup file is not created, and the shell drops out of the result.
  if (!forced) return std::optional<ConfigureResult>();
  if (dry_run) return std::optional<ConfigureResult>(ConfigureResult{target, line, shell, ConfigAction::WouldCreate});
  QV_TRY_VOID(create_parent(target));
  auto written = utils::write_atomic(target, line + "\n", utils::AtLink::FollowToRegularFile, false);
  if (!written) {
    // The target counted as missing a moment ago, so it is either a dangling link, which
    // path_exists reports as missing, or a file that another process has made since. The two get
    // different advice.
    if (utils::io_kind(written.error()) == utils::IoKind::AlreadyExists) {
      std::error_code ec;
      if (fs::is_symlink(fs::symlink_status(target, ec)) && !path_exists(target))
        return Error::msg(fmt::format(
            "Failed to create {}: path is a dangling symlink; restore its target or remove the link, then rerun",
            shown(target)));
      return Error::msg(fmt::format("Failed to create {}: another process created it first; rerun to append",
                                    shown(target)));
    }
    return Error::msg(fmt::format("Failed to write to {}: {}", shown(target), written.error().full_message()));
  }
  return std::optional<ConfigureResult>(ConfigureResult{target, line, shell, ConfigAction::Created});
}

// Splits at "\n"; each line keeps its own ending.
std::vector<std::string_view> lines_with_endings(std::string_view text) {
  // "a\nb" gives "a\n" and "b", while "a\n" gives one piece with no empty one after it. Joining
  // the pieces restores the text exactly. They are views, so the text must outlive them.
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < text.size()) {
    auto nl = text.find('\n', start);
    size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    out.push_back(text.substr(start, end - start));
    start = end;
  }
  return out;
}

// Removes "\r\n" as well as "\n", so lines from files with either ending compare equal.
std::string_view without_ending(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

bool only_white_space(std::string_view line) { return utils::trim(line).empty(); }

}  // namespace

// Reduces a text to what matters when two files are compared. Only a "#" at the start of a line
// makes it a comment; in "x # y" the whole line is kept.
std::vector<std::string> significant_lines(std::string_view text) {
  std::vector<std::string> out;
  for (auto piece : lines_with_endings(text)) {
    auto line = utils::trim(piece);
    if (line.empty() || line.front() == '#') continue;
    out.emplace_back(line);
  }
  return out;
}

Result<bool> has_integration_line(std::string_view content, const fs::path& path, Shell shell, std::string_view cmd) {
  // Tested before anything else so that a UTF-16 file, whose byte order mark is invalid UTF-8,
  // gets advice on re-saving it instead of the general message below.
  if (content.size() >= 2 && ((content[0] == '\xFF' && content[1] == '\xFE') || (content[0] == '\xFE' && content[1] == '\xFF')))
    return Error::msg(fmt::format("{} is not UTF-8 (looks like UTF-16); re-save it as UTF-8 to configure {}", shown(path),
                                  display_name(shell)));
  for (auto piece : utils::split(content, '\n')) {
    // Lines are checked as they are reached, so invalid bytes after the matching line do not cause
    // an error.
    if (!utils::is_valid_utf8(piece))
      return Error::msg(fmt::format("Failed to read line from {}: stream did not contain valid UTF-8", shown(path)));
    // A line that sets up a different shell does not count as present.
    if (detection::match_init_line(piece, cmd) == shell) return true;
  }
  return false;
}

// The caller must hold the lock and have opened fd for reading and appending. The check and the
// write go through this one descriptor, so both concern the locked file even if the path comes to
// name another file meanwhile.
Result<ConfigAction> append_line_locked(int fd, const fs::path& path, Shell shell, std::string_view line,
                                        std::string_view cmd) {
  auto read_failed = [&](int err) {
    return Error::msg(fmt::format("Failed to read {}: {}", shown(path), utils::os_error(err).full_message()));
  };
  // Reading starts at the beginning wherever the descriptor stood; the later write still lands at
  // the end because of O_APPEND.
  if (::lseek(fd, 0, SEEK_SET) < 0) return read_failed(errno);
  std::string content;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return read_failed(errno);
    if (n == 0) break;
    content.append(buffer, static_cast<size_t>(n));
  }
  QV_TRY(bool present, has_integration_line(content, path, shell, cmd));
  if (present) return ConfigAction::AlreadyExists;
  // One buffer: a reader never sees the line without its newlines.
  std::string addition = "\n" + std::string(line) + "\n";
  // The leading newline ends a last line that had no ending: "x" becomes "x", then the line. After
  // a file that did end in a newline it leaves a blank line, which apply_uninstall takes out
  // together with the line.
  if (int err = utils::write_all(fd, addition); err != 0)
    return Error::msg(fmt::format("Failed to write to {}: {}", shown(path), utils::os_error(err).full_message()));
  return ConfigAction::Added;
}

// Handles one shell, or all of them when none is given. With collect_errors a shell that fails to
// configure is noted and the loop goes on; without it the first failure ends the call, and shells
// written before it stay written.
Result<InstallResult> configure_shells(std::optional<Shell> shell, bool dry_run, std::string_view cmd,
                                       bool collect_errors) {
  // Done before any path or line is built from cmd.
  QV_TRY_VOID(validate_command_name(cmd));
  std::vector<Shell> shells;
  if (shell)
    shells.push_back(*shell);
  else
    shells.assign(std::begin(kAllShells), std::end(kAllShells));
  const bool ps_env = powershell_environment();
  const bool nu_installed = is_installed(Shell::Nu);

  InstallResult result;
  for (Shell s : shells) {
    auto paths = config_paths(s, cmd);
    // Ends the call even when collect_errors is set, unlike a failure to configure.
    if (!paths)
      return Error::msg(
          fmt::format("Failed to get config paths for {}: {}", display_name(s), paths.error().full_message()));
    const auto& candidates = *paths;
    const bool wrapper = s == Shell::Fish || s == Shell::Nu;
    // For a wrapper shell an existing parent directory is enough, since the file is created in it;
    // a startup shell needs the file itself.
    bool found = std::any_of(candidates.begin(), candidates.end(), [&](const fs::path& p) {
      return path_exists(p) || (wrapper && path_exists(p.parent_path()));
    });
    // Forced means that missing files and directories may be created. Naming a shell forces it;
    // otherwise it depends on signs that the shell is in use.
    bool forced = false;
    if (s == Shell::Powershell) forced = ps_env || shell.has_value();
    else if (s == Shell::Fish) {
      auto legacy = legacy_fish_conf_d_path(cmd);
      // A legacy file shows an earlier set-up, so Fish is configured even without its new
      // directory. That puts Fish in the result, which remove_deprecated_files requires before it
      // deletes the legacy file.
      forced = shell.has_value() || (legacy && path_exists(*legacy));
    } else {
      forced = shell.has_value() || (s == Shell::Nu && nu_installed);
    }
    if (!forced && !found) {
      // Only installed shells are reported as skipped; the rest are passed over silently. The path
      // shown is the one whose absence mattered: the directory for a wrapper, the file otherwise.
      if (!candidates.empty() && is_installed(s))
        result.skipped.push_back({s, wrapper ? candidates.front().parent_path() : candidates.front()});
      continue;
    }
    // A forced shell can get here without any candidate, and front() below needs one.
    if (candidates.empty()) continue;
    auto existing = std::find_if(candidates.begin(), candidates.end(), [](const fs::path& p) { return path_exists(p); });
    // The first existing candidate wins over the preferred one: when only the second of three
    // exists, the second is used. With none, the first is created.
    const fs::path& target = existing != candidates.end() ? *existing : candidates.front();
    std::string line = init_line(s, cmd);
    Outcome outcome = wrapper ? wrapper_rules(s, target, line, cmd, forced, dry_run)
                              : startup_rules(s, target, line, cmd, forced, dry_run);
    if (!outcome) {
      std::string text = fmt::format("Failed to configure {}: {}", display_name(s), outcome.error().full_message());
      if (!collect_errors) return Error::msg(std::move(text));
      result.errors.push_back(std::move(text));
      continue;
    }
    // An empty outcome is a shell left out by the rules, not an error.
    if (*outcome) result.configured.push_back(std::move(**outcome));
  }
  return result;
}

// Reads the Fish completion file and plans its action without writing. Other shells in the list
// add nothing.
Result<std::vector<CompletionResult>> plan_completions(const std::vector<ConfigureResult>& configured,
                                                       std::string_view cmd) {
  std::string text = fish_completion_text(cmd);
  std::vector<CompletionResult> out;
  for (const auto& entry : configured) {
    if (entry.shell != Shell::Fish) continue;
    auto path = fish_completion_path(cmd);
    if (!path)
      return Error::msg(fmt::format("Failed to get completion path for {}: {}", display_name(entry.shell),
                                    path.error().full_message()));
    auto bytes = read_bytes(*path);
    if (!bytes) return Error::msg(fmt::format("Failed to read {}: {}", shown(*path), bytes.error().full_message()));
    // Compared byte for byte, unlike the wrapper files, so even a changed comment leads to a
    // rewrite. WouldAdd stands for a file that exists with different content.
    ConfigAction action = !*bytes ? ConfigAction::WouldCreate
                          : **bytes == text ? ConfigAction::AlreadyExists
                                            : ConfigAction::WouldAdd;
    // Keeps the content seen now, or none for a missing file, so that apply_install can tell
    // whether the file changed after the preview.
    out.push_back({*path, *bytes, Shell::Fish, action});
  }
  return out;
}

Result<void> verify_completion_unchanged(const fs::path& path, const std::optional<std::string>& previous_content) {
  auto bytes = read_bytes(path);
  if (!bytes)
    return Error::msg(
        fmt::format("Failed to verify shell completions @ {}: {}", shown(path), bytes.error().full_message()));
  // None equals only none, so a file that appeared or vanished since the preview counts as changed
  // too.
  if (*bytes == previous_content) return ok();
  return Error::msg(fmt::format("Shell completions changed after preview @ {}; run the command again", shown(path)));
}

// Carries out a plan. The shells are configured afresh from shell and cmd instead of from the
// plan's entries, whereas the completions follow the plan and are refused if their file has
// changed.
Result<InstallResult> apply_install(InstallResult plan, std::optional<Shell> shell, std::string_view cmd) {
  auto settled = [](const auto& entry) { return entry.action == ConfigAction::AlreadyExists; };
  // With nothing left to write, only the deprecated files are cleared away. Empty lists count as
  // settled as well.
  if (std::all_of(plan.configured.begin(), plan.configured.end(), settled) &&
      std::all_of(plan.completion_results.begin(), plan.completion_results.end(), settled)) {
    plan.deprecated = remove_deprecated_files(plan.configured, cmd, false);
    return plan;
  }
  // Errors are collected so that one failing shell does not keep the others from being set up;
  // they travel back in the result.
  QV_TRY(InstallResult done, configure_shells(shell, false, cmd, true));
  std::vector<CompletionResult> completions;
  std::string text = fish_completion_text(cmd);
  for (auto& entry : plan.completion_results) {
    bool still_configured = std::any_of(done.configured.begin(), done.configured.end(),
                                        [&](const ConfigureResult& c) { return c.shell == entry.shell; });
    // The shell failed or dropped out this time, so its completions are not written either.
    if (!still_configured) continue;
    if (entry.action != ConfigAction::AlreadyExists) {
      // Checked before the directory is made, so that a changed file leaves no new directory
      // behind.
      QV_TRY_VOID(verify_completion_unchanged(entry.path, entry.previous_content));
      QV_TRY_VOID(create_parent(entry.path));
      // Checked once more right before the write, to keep the gap in which a change could go
      // unnoticed short.
      QV_TRY_VOID(verify_completion_unchanged(entry.path, entry.previous_content));
      if (auto written = utils::write_atomic(entry.path, text, utils::AtLink::FollowToRegularFile); !written)
        return Error::msg(fmt::format("Failed to write {}: {}", shown(entry.path), written.error().full_message()));
      entry.action = ConfigAction::Created;
    }
    completions.push_back(std::move(entry));
  }
  done.completion_results = std::move(completions);

  auto zsh = std::find_if(done.configured.begin(), done.configured.end(), [](const ConfigureResult& c) {
    return c.shell == Shell::Zsh && c.action != ConfigAction::AlreadyExists;
  });
  // Concerns only a run that has just written the Zsh line, and only if Zsh was asked for or is
  // the detected shell. An unknown answer from zsh_has_compinit leaves the flag false; it takes a
  // definite no to set it.
  done.zsh_needs_compinit = false;
  if (zsh != done.configured.end() && (shell ? *shell == Shell::Zsh : detect_shell() == Shell::Zsh))
    done.zsh_needs_compinit = zsh_has_compinit(true) == std::optional<bool>(false);
  // Comes last and uses what was really configured, so a shell that failed above keeps its older
  // file.
  done.deprecated = remove_deprecated_files(done.configured, cmd, false);
  return done;
}

// Recognises a file by the marker text, or by having nothing but init lines apart from blanks and
// comments.
bool is_integration_file(std::string_view text) {
  if (text.find("quorvel shell integration for") != std::string_view::npos) return true;
  auto lines = significant_lines(text);
  // The emptiness test is needed because all_of is true for no lines, which would claim a blank or
  // comment-only file.
  return !lines.empty() && std::all_of(lines.begin(), lines.end(), [](const std::string& l) {
    return detection::parse_init_line(l).has_value();
  });
}

// Works through the removals in order, deleting whole files or taking lines out of them. Something
// already gone is listed in not_found; any other failure returns at once, with the earlier
// removals already done.
Result<UninstallOutcome> apply_uninstall(const std::vector<PlannedRemoval>& removals) {
  UninstallOutcome outcome;
  for (const auto& entry : removals) {
    if (entry.kind == PlannedRemoval::Kind::RemoveFile) {
      auto bytes = read_bytes(entry.path);
      if (!bytes)
        return Error::msg(fmt::format("Failed to verify shell integration @ {}: {}", shown(entry.path),
                                      bytes.error().full_message()));
      if (!*bytes) {
        outcome.not_found.emplace_back(entry.shell, entry.path);
        continue;
      }
      // The file is deleted only if it still holds the exact bytes recorded in the plan, so edits
      // made since are not lost.
      if (**bytes != entry.expected_content)
        return Error::msg(
            fmt::format("Shell integration changed after preview @ {}; run the command again", shown(entry.path)));
      if (::unlink(entry.path.c_str()) != 0) {
        // The file vanished between the read and the unlink, which counts the same as missing from
        // the start.
        if (errno == ENOENT) {
          outcome.not_found.emplace_back(entry.shell, entry.path);
          continue;
        }
        return Error::msg(fmt::format("Failed to remove {}: {}", shown(entry.path), utils::os_error(errno).full_message()));
      }
      outcome.applied.push_back(entry);
      continue;
    }
    auto bytes = read_bytes(entry.path);
    if (!bytes) return Error::msg(fmt::format("Failed to read {}: {}", shown(entry.path), bytes.error().full_message()));
    if (!*bytes) {
      outcome.not_found.emplace_back(entry.shell, entry.path);
      continue;
    }
    if (!utils::is_valid_utf8(**bytes))
      return Error::msg(fmt::format("Failed to read {}: stream did not contain valid UTF-8", shown(entry.path)));
    auto lines = lines_with_endings(**bytes);
    std::vector<bool> marked(lines.size(), false);
    // A working copy from which each match is struck, so a line is removed as often as it was
    // planned: planned twice and present three times, the last one stays.
    std::vector<std::string> remaining = entry.lines;
    std::vector<std::string> removed;
    for (size_t i = 0; i < lines.size(); ++i) {
      // Apart from the line ending the match is exact, so a line whose indentation has changed
      // since planning is not removed.
      auto s = without_ending(lines[i]);
      auto hit = std::find(remaining.begin(), remaining.end(), s);
      if (hit == remaining.end()) continue;
      remaining.erase(hit);
      removed.emplace_back(utils::trim(s));
      marked[i] = true;
      // Takes along the blank line that append_line_locked may have left: "a", blank, line, "b"
      // becomes "a", "b". Only one blank line before each removed line goes.
      if (i > 0 && only_white_space(lines[i - 1])) marked[i - 1] = true;
    }
    // None of the planned lines is there any more, so the file is not rewritten.
    if (removed.empty()) {
      outcome.not_found.emplace_back(entry.shell, entry.path);
      continue;
    }
    std::string kept;
    // The kept pieces still carry their own endings, so the rest of the file is unchanged byte for
    // byte.
    for (size_t i = 0; i < lines.size(); ++i)
      if (!marked[i]) kept += lines[i];
    if (auto written = utils::write_atomic(entry.path, kept, utils::AtLink::FollowToRegularFile); !written)
      return Error::msg(fmt::format("Failed to write {}: {}", shown(entry.path), written.error().full_message()));
    PlannedRemoval applied = entry;
    // Reports the lines actually removed, which may be fewer than planned.
    applied.shown_lines = std::move(removed);
    outcome.applied.push_back(std::move(applied));
  }
  return outcome;
}

// Finds older integration files of Fish and Nu, but only for a shell present in configured, so a
// file goes only when its successor is in place or planned. With list_only it returns the finds
// and deletes nothing, as a preview needs.
std::vector<DeprecatedFile> remove_deprecated_files(const std::vector<ConfigureResult>& configured,
                                                    std::string_view cmd, bool list_only) {
  std::vector<DeprecatedFile> found;
  auto first_of = [&](Shell s) {
    return std::find_if(configured.begin(), configured.end(), [&](const ConfigureResult& c) { return c.shell == s; });
  };
  if (first_of(Shell::Fish) != configured.end())
    if (auto legacy = legacy_fish_conf_d_path(cmd); legacy && path_exists(*legacy)) found.push_back({Shell::Fish, *legacy});
  // Every other existing Nu candidate is outdated. Paths are compared in normalised form, so that
  // another spelling of the current file is not taken for an old one and deleted.
  if (auto nu = first_of(Shell::Nu); nu != configured.end())
    if (auto candidates = config_paths(Shell::Nu, cmd))
      for (const auto& p : *candidates)
        if (path::normalize_lexically(p) != path::normalize_lexically(nu->path) && path_exists(p))
          found.push_back({Shell::Nu, p});
  if (list_only) return found;
  std::vector<DeprecatedFile> removed;
  for (auto& file : found) {
    if (::unlink(file.path.c_str()) == 0) {
      removed.push_back(std::move(file));
      continue;
    }
    // A failed removal is only a warning: the new integration works without it, and the file is
    // left out of the returned list.
    output::eprintln(styling::warning_message(fmt::format("Failed to remove deprecated {}: {}",
                                                          styling::bold(shown(file.path)),
                                                          utils::os_error(errno).full_message())));
  }
  return removed;
}

// Builds one block per change, separated by blank lines. Entries that already exist are left out,
// so the text is empty when nothing would change.
std::string render_install_preview(const std::vector<ConfigureResult>& configured,
                                   const std::vector<CompletionResult>& completion_results,
                                   const std::vector<DeprecatedFile>& deprecated, std::string_view cmd) {
  auto symbol = [](ConfigAction action) {
    // Finished actions get the green success symbol and planned ones the dim info symbol, so one
    // renderer serves both before and after the install.
    bool done = action == ConfigAction::Added || action == ConfigAction::Created;
    return styling::wrap(done ? styling::Style().fg(styling::colors::green) : styling::Style().dim(),
                         styling::glyph(done ? styling::MessageKind::Success : styling::MessageKind::Info));
  };
  std::vector<std::string> blocks;
  for (const auto& entry : configured) {
    if (entry.action == ConfigAction::AlreadyExists) continue;
    // Fish shows the whole loader because that text is what goes into its file; the other shells
    // show their config line.
    std::string content = entry.shell == Shell::Fish ? fish_lazy_loader_text(cmd) : entry.config_line;
    std::string block = fmt::format("{} {} {} for {} @ {}\n{}", symbol(entry.action), action_label(entry.action),
                                    integration_word(entry.shell), styling::bold(display_name(entry.shell)),
                                    styling::bold(shown(entry.path)), styling::format::format_bash_with_gutter(content));
    if (entry.shell == Shell::Nu) block += "\n" + styling::hint_message("Nushell support is experimental");
    blocks.push_back(std::move(block));
  }
  for (const auto& entry : completion_results) {
    if (entry.action == ConfigAction::AlreadyExists) continue;
    blocks.push_back(fmt::format("{} {} completions for {} @ {}\n{}", symbol(entry.action), action_label(entry.action),
                                 styling::bold(display_name(entry.shell)), styling::bold(shown(entry.path)),
                                 styling::format::format_bash_with_gutter(utils::trim(fish_completion_text(cmd)))));
  }
  for (const auto& file : deprecated) {
    auto replacement = std::find_if(configured.begin(), configured.end(),
                                    [&](const ConfigureResult& c) { return c.shell == file.shell; });
    std::string now = replacement != configured.end() ? shown(replacement->path) : std::string();
    // WouldAdd is passed only to obtain the symbol of a planned action; the wording is fixed here.
    blocks.push_back(fmt::format("{} Will remove {} (deprecated; now using {})", symbol(ConfigAction::WouldAdd),
                                 styling::bold(shown(file.path)), styling::bold(now)));
  }
  return utils::join(blocks, "\n\n");
}

Result<bool> confirm_install(const std::vector<ConfigureResult>& configured,
                             const std::vector<CompletionResult>& completion_results,
                             const std::vector<DeprecatedFile>& deprecated, std::string_view cmd,
                             std::string_view question) {
  // The preview is rendered inside the callback, so it is built only when the prompt asks for it.
  // It goes to standard error, which keeps it out of piped output.
  QV_TRY(auto answer, output::prompt::confirm(question, [&] {
    output::eprint(render_install_preview(configured, completion_results, deprecated, cmd) + "\n\n");
  }));
  return answer == output::prompt::Answer::Accepted;
}

std::string format_removed_lines(const std::vector<std::string>& lines) {
  // The result begins with a newline so that it can follow a message directly; no lines give an
  // empty string and leave the message as it was.
  if (lines.empty()) return {};
  return "\n" + styling::format::format_bash_with_gutter(utils::join(lines, "\n"));
}

}  // namespace qv::shell
