/*
 * Runs one program in the repository's worktrees, one at a time, and reports how each run went.
 * The handler picks the worktrees, starts a record for each, leaves expansion and launch to one
 * helper and lets another fill the record in on failure. A failed run does not end the loop; an
 * interrupt does, once the record of that run is kept. Progress lines and the child's output go to
 * stderr, which leaves stdout to the JSON report.
 */
#include "commands/step/for_each/for_each.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "app_error/app_error.hpp"
#include "config/records/user.hpp"
#include "config_expansion/context.hpp"
#include "config_expansion/expand.hpp"
#include "config_expansion/shell_context.hpp"
#include "config_expansion/worktree_path.hpp"
#include "git/error.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/worktrees.hpp"
#include "hooks/context.hpp"
#include "output/json.hpp"
#include "output/stream.hpp"
#include "path/canonical.hpp"
#include "path/path.hpp"
#include "shell_exec/cmd.hpp"
#include "shell_exec/interrupt_latch.hpp"
#include "styling/ansi.hpp"
#include "styling/format.hpp"
#include "styling/message.hpp"
#include "utils/text.hpp"
#include "styling/style.hpp"

namespace qv::commands::step::for_each {

namespace fs = std::filesystem;
using output::json::Json;

namespace {

// One worktree's run, as the JSON report records it.
struct RunRecord {
  std::optional<std::string> branch;
  fs::path path;
  // Stays empty when the failure was not a child's exit, for example when a template did not
  // expand.
  std::optional<int32_t> exit_code;
  bool success = false;
  std::string error;
};

// A detached worktree or a missing exit code gives null, so those keys are present in every
// record, while "error" is there only on failure. A path that is not valid UTF-8 is converted with
// loss instead of failing the whole report.
Json record_json(const RunRecord& r) {
  Json j;
  j["branch"] = r.branch ? Json(*r.branch) : Json(nullptr);
  j["path"] = utils::utf8_lossy(r.path.native());
  j["exit_code"] = r.exit_code ? Json(*r.exit_code) : Json(nullptr);
  j["success"] = r.success;
  if (!r.success) j["error"] = r.error;
  return j;
}

// The formatted chain may carry terminal styling, which has no place in a JSON string.
std::string plain_text(const Error& error) { return styling::ansi::strip(git::error::format_error_chain(error)); }

// Expands the arguments and runs the program in the worktree; its error when that fails.
Result<void> run_in(const git::WorktreeInfo& worktree, const git::Repository& repo, const config::UserConfig& config,
                    const std::vector<std::string>& args) {
  qv::hooks::CommitContext ctx{repo, worktree.branch, worktree.path, &config};
  QV_TRY(qv::hooks::HookContext context, qv::hooks::build_hook_context(ctx, {}));
  // A shell's script gets its values quoted for their places, as a hook command does; every
  // other argument gets them as they are.
  auto script = config_expansion::shell_script_argument(args.front(), {args.begin() + 1, args.end()});
  std::vector<std::string> expanded;
  // The program name, element 0, is expanded like its arguments, and one failed expansion returns
  // before the program is started.
  for (size_t i = 0; i < args.size(); ++i) {
    config_expansion::TemplateContext vars(context.begin(), context.end());
    // The script's index counts from the element after the program, hence the + 1. For `sh -c
    // 'echo hi'` the arguments passed on are `-c` (0) and the script (1), so the script is the
    // element with i == 2.
    config_expansion::ExpandMode mode{.name = "for-each argument", .shell = script && i == *script + 1};
    QV_TRY(std::string text, config_expansion::expand_template(args[i], vars, mode, repo));
    expanded.push_back(std::move(text));
  }
  config_expansion::TemplateContext vars(context.begin(), context.end());
  std::string input = config_expansion::vars_to_json(vars);
  // Flushed before and after the style reset: earlier messages must precede it, and the reset must
  // be out before the child writes to the same descriptor.
  QV_TRY_VOID(output::flush_stderr());
  output::eprint(styling::kReset);
  QV_TRY_VOID(output::flush_stderr());
  shell_exec::Cmd cmd(expanded.front());
  // The child's stdout is redirected to this process's stderr; otherwise it would mix with the
  // JSON report.
  cmd.args(std::vector<std::string>(expanded.begin() + 1, expanded.end()))
      .current_dir(worktree.path)
      .scrub_git_env()
      .stdout_to(shell_exec::Stdio::from_fd(STDERR_FILENO))
      .stdin_bytes(std::move(input));
  QV_TRY_VOID(cmd.stream());
  return output::flush_stderr();
}

// The failure line and its detail; the record's exit code and error text.
void report_failure(const Error& error, const std::string& label, RunRecord& record) {
  // Only a child-exit error gives the record an exit code and the one-line form. Other failures
  // leave the code empty and print their detail below the line.
  const auto* exited = error.outermost<app_error::AppError>();
  const auto* child = exited ? exited->as<app_error::AppError::ChildProcessExited>() : nullptr;
  if (child) {
    record.exit_code = child->code;
    record.error = exited->message();
    output::eprintln(styling::error_message(fmt::format("Failed in {} ({})", label, record.error)));
    return;
  }
  record.error = plain_text(error);
  output::eprintln(styling::error_message(fmt::format("Failed in {}", label)));
  // Falls back to the record's own text, escaped because it can hold control characters.
  std::string detail = git::error::first_in_chain(error).value_or(utils::escape_for_display(record.error));
  output::eprintln(styling::format::format_with_gutter(detail));
}

std::string plural(size_t total) { return total == 1 ? "" : "s"; }

}  // namespace

std::string worktree_label(const git::WorktreeInfo& worktree, const git::Repository& repo,
                           const config::UserConfig& config) {
  std::string path = styling::bold(path::format_path_for_terminal(worktree.path));
  if (!worktree.branch) return path + " (detached)";
  std::string branch = styling::bold(utils::escape_for_display(*worktree.branch));
  auto expected = config_expansion::format_worktree_path(config_expansion::worktree_path_template_for(config, repo),
                                                          repo, *worktree.branch);
  // Both paths are normalised as text, so "/r/x/../w" matches "/r/w". If the template cannot be
  // expanded, the longer label is used and no error is raised.
  if (expected && path::normalize_lexically(*expected) == path::normalize_lexically(worktree.path)) return branch;
  return branch + " @ " + path;
}

// `args` must hold at least the program, since its first element is read unconditionally.
Result<void> handle_for_each(const std::vector<std::string>& args, cli::OutputFormat format) {
  bool json = format == cli::OutputFormat::Json;
  QV_TRY(git::Repository repo, git::Repository::current());
  QV_TRY(const std::vector<git::WorktreeInfo>* listed, git::list_worktrees(repo));
  // Git calls a worktree prunable when, for instance, its directory is gone, so there may be no
  // place to run. These are also left out of the total printed at the end.
  std::vector<git::WorktreeInfo> worktrees;
  for (const auto& w : *listed)
    if (!w.prunable) worktrees.push_back(w);
  auto loaded = config::UserConfig::load();
  if (!loaded) return std::move(loaded).error().context("Failed to load config");
  const config::UserConfig& config = *loaded;

  // Ctrl-C reaches the running program; this process notes it and stops after that worktree.
  shell_exec::InterruptLatch latch;
  Json records = Json::array();
  std::vector<std::string> failed;
  std::optional<int32_t> interrupted;
  for (const auto& worktree : worktrees) {
    std::string label = worktree_label(worktree, repo, config);
    output::eprintln(styling::progress_message(fmt::format("Running in {}...", label)));
    // The record starts out as a failure without an exit code; only a run that returns without
    // error changes that to success and 0.
    RunRecord record{worktree.branch, worktree.path, std::nullopt, false, {}};
    auto ran = run_in(worktree, repo, config, args);
    if (ran) {
      record.success = true;
      record.exit_code = 0;
    } else {
      // The error may itself name the signal that ended the child. If not, the latch is asked,
      // because a program can catch Ctrl-C and exit with an ordinary code.
      interrupted = git::error::interrupt_exit_signal(ran.error());
      if (!interrupted) interrupted = shell_exec::InterruptLatch::received();
      report_failure(ran.error(), label, record);
      failed.push_back(label);
    }
    if (json) records.push_back(record_json(record));
    // Checked after the record is stored, so the interrupted worktree still appears in the report.
    if (interrupted) break;
    // Ctrl-C may arrive during a run that nevertheless succeeds. That run stays recorded as a
    // success, but no further worktree is started.
    if (auto signal = shell_exec::InterruptLatch::received()) {
      interrupted = signal;
      break;
    }
  }

  // Dereferences `interrupted`, so call it only where that has been checked.
  auto interruption = [&] { return Error::of(app_error::AppError(app_error::AppError::Interrupted{*interrupted, std::nullopt})); };
  auto already_shown = [] { return Error::of(app_error::AppError(app_error::AppError::AlreadyDisplayed{1})); };
  if (json) {
    // The report is printed even after failures or an interrupt; the error is returned only
    // afterwards, so a reader gets the records in those cases too.
    QV_TRY_VOID(output::json::print_json(records));
    if (interrupted) return interruption();
    if (!failed.empty()) return already_shown();
    return ok();
  }
  output::eprintln("");
  if (interrupted) {
    output::eprintln(styling::warning_message("Interrupted — skipped remaining worktrees"));
    return interruption();
  }
  size_t total = worktrees.size();
  if (failed.empty()) {
    output::eprintln(styling::success_message(fmt::format("Completed in {} worktree{}", total, plural(total))));
    return ok();
  }
  // Reached only when the loop was not interrupted, so the total is the number of worktrees
  // actually tried: two failures among five print "2 of 5 worktrees failed".
  output::eprintln(styling::warning_message(fmt::format("{} of {} worktree{} failed", failed.size(), total, plural(total))));
  output::eprintln(styling::format::format_with_gutter(utils::join(failed, "\n")));
  return already_shown();
}

}  // namespace qv::commands::step::for_each
