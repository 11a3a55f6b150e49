/*
 * Carries out a removal request in stages: settings are read and conflicting flags refused, the
 * arguments become plans, the hooks are approved, and the plans are executed one by one. Two
 * file-level variables link the start-up to the handler, one holding the worktree listing and the
 * other the checks begun early; both are shortcuts that planning can do without, and each is
 * cleared once the handler has taken it. The plans share one snapshot of the branches, which the
 * deletions use too. A target that fails is printed and the others go on, while an interrupt ends
 * the loop.
 */
#include "commands/remove/remove.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <utility>
#include <variant>

#include "commands/removal/output.hpp"
#include "commands/remove/reap.hpp"
#include "config_expansion/worktree_path.hpp"
#include "config/loading/project_identity.hpp"
#include "config/loading/project_match.hpp"
#include "config/records/user.hpp"
#include "app_error/app_error.hpp"
#include "git/error.hpp"
#include "git/recover.hpp"
#include "git/repository/branch_listing.hpp"
#include "git/removal_checks.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/registry.hpp"
#include "git/repository/ref_snapshot.hpp"
#include "git/repository/resolution.hpp"
#include "git/repository/working_tree.hpp"
#include "git/repository/worktree_listing.hpp"
#include "git/repository/worktrees.hpp"
#include "hooks/background.hpp"
#include "hooks/process.hpp"
#include "output/json.hpp"
#include "path/base_directory.hpp"
#include "path/canonical.hpp"
#include "platform/processes.hpp"
#include "shell_exec/interrupt_latch.hpp"
#include "utils/test_variables.hpp"

namespace qv::commands::remove {

namespace fs = std::filesystem;
using removal::BranchDeletionMode;
using removal::BranchDeletionOutcome;
using removal::RemovalPlan;
using removal::RemovalTarget;
using removal::OutputOptions;
using removal::RemovalHooks;
using removal::RemovalMode;
using removal::RemovalReport;

namespace {

// Written by the start-up batch before dispatch: the worktree list of the program's directory.
std::optional<Result<std::string>> g_prefetched_worktrees;
// Written while the start-up batch runs: the checks of the likely target, taken by the
// handler (a run that ends before leaves its git children to finish alone).
git::remove::StartedWorkChecks* g_early_checks = nullptr;

// Returned when the errors were printed one by one as they came up, in place of one that would be
// shown a second time.
Error already_displayed() { return Error::of(app_error::AppError(app_error::AppError::AlreadyDisplayed{1})); }

Error message_error(std::string text) { return Error::of(git::GitError(git::GitError::Other{std::move(text)})); }

// The `[remove] delete-branch` setting with the matching project entries applied.
bool deletes_branches(const config::UserConfig& config, const std::optional<config::ProjectIdentity>& identity) {
  // An unset value counts as true.
  return config.resolved(identity).remove.delete_branch.value_or(true);
}

// Plans sorted by kind, which fixes the order of execution. `others` and `current` hold only
// worktree plans and `branches` only branch-only ones; code below dereferences `worktree()` and
// `branch_only()` without a null check because of this.
struct Plans {
  std::vector<RemovalPlan> others;
  std::vector<RemovalPlan> branches;
  std::optional<RemovalPlan> current;
  bool any_failed = false;
  std::shared_ptr<const git::RefSnapshot> snapshot;  // the branches the plans read, as they were
  bool empty() const { return others.empty() && branches.empty() && !current; }
};

// A detached linked worktree at the branch's expected path, which a branch-only removal leaves.
std::optional<fs::path> detached_at_expected_path(const git::Repository& repo, const config::UserConfig& config,
                                                  const std::optional<config::ProjectIdentity>& identity,
                                                  const std::vector<git::WorktreeInfo>& worktrees,
                                                  const std::string& branch) {
  std::vector<const config::UserProjectOverrides*> entries;
  // Without an identity the list stays empty and the path template is chosen with no project
  // entries.
  if (identity) entries = config::user::project_match::matching_overrides(config.projects, *identity);
  auto expected = config_expansion::format_worktree_path(config_expansion::worktree_path_template(config, entries),
                                                          repo, branch);
  // This lookup only adds information to a plan, so a template that cannot be expanded counts as
  // no worktree found.
  if (!expected) return std::nullopt;
  for (const auto& w : worktrees) {
    if (!path::same_path(w.path, *expected) || w.prunable || w.branch) continue;
    auto linked = git::WorkingTree(w.path, repo).is_linked();
    // A failed check still reports the worktree; only a definite answer that it is not a linked
    // one passes it over.
    if (!linked || *linked) return w.path;
  }
  return std::nullopt;
}

// Works in two passes. Every argument is resolved first, because the snapshot needs the names of
// all branches involved; then each target is planned against that snapshot. Resolution errors are
// held back until the second pass, so that they are printed in argument order among the planning
// errors.
Plans plan_targets(const git::Repository& repo, const config::UserConfig& config,
                   const std::optional<config::ProjectIdentity>& identity, const std::vector<std::string>& arguments,
                   BranchDeletionMode mode, bool force, const Printers& printers,
                   git::remove::StartedWorkChecks* early_checks) {
  Plans plans;
  auto target_error = [&](const Error& e) {
    printers.print_error(e);
    plans.any_failed = true;
  };
  // Planning compares targets with the current root, so without one the run ends here with no
  // plans and `any_failed` set.
  auto root = repo.current_worktree().root_checked();
  if (!root) {
    target_error(root.error());
    return plans;
  }
  fs::path current_root = path::canonicalize(*root).value_or(*root);
  // The listing the start-up batch read serves a handle of the program's directory (not one
  // recovered elsewhere after the directory was removed); a failed one is listed again.
  if (g_prefetched_worktrees && repo.path() == path::base_directory_or_dot())
    git::adopt_worktree_listing(repo, std::move(*g_prefetched_worktrees));
  // Cleared whether or not it was used: after the move above the optional would still hold a
  // moved-from value.
  g_prefetched_worktrees.reset();
  const std::vector<git::WorktreeInfo>* worktrees = nullptr;
  // A failed listing is not an error here. `worktrees` stays null, no snapshot is built, and
  // planning falls back on the repository's own lists; the search for a detached worktree is
  // skipped.
  if (auto listed = git::list_worktrees(repo)) worktrees = *listed;

  // Each argument's target, or why it has none, in the order given.
  std::vector<std::variant<RemovalTarget, Error>> targets;
  std::vector<std::string> branches;  // the branches the plans read
  std::vector<fs::path> seen_paths;
  std::vector<std::string> seen_branches;
  for (const std::string& argument : arguments) {
    auto resolved = git::resolve_worktree_arg(repo, argument);
    if (!resolved) {
      targets.emplace_back(std::move(resolved).error());
      continue;
    }
    if (const auto* w = std::get_if<git::ResolvedWorktree::Worktree>(&resolved->value)) {
      fs::path canonical = w->canonical_path.empty() ? path::canonicalize(w->path).value_or(w->path) : w->canonical_path;
      // Different spellings of one worktree meet here. In the worktree of `feature`, the arguments
      // `@` and `feature` both resolve to the same canonical path, and only the first becomes a
      // target.
      if (std::find(seen_paths.begin(), seen_paths.end(), canonical) != seen_paths.end()) continue;
      seen_paths.push_back(canonical);
      if (w->branch) branches.push_back(*w->branch);  // as the listing names it
      targets.emplace_back(RemovalTarget::path(canonical));
    } else if (const auto* b = std::get_if<git::ResolvedWorktree::BranchOnly>(&resolved->value)) {
      if (std::find(seen_branches.begin(), seen_branches.end(), b->branch) != seen_branches.end()) continue;
      seen_branches.push_back(b->branch);
      branches.push_back(b->branch);
      targets.emplace_back(RemovalTarget::branch(b->branch));
    } else {
      const auto& d = std::get<git::ResolvedWorktree::Directory>(resolved->value);
      targets.emplace_back(Error::of(git::GitError(git::GitError::WorktreeNotFoundAtPath{d.path})));
    }
  }
  // Only these branches and the default one, whose upstream counts as a target too: no
  // listing of every branch.
  auto default_branch = repo.default_branch();
  if (default_branch) branches.push_back(*default_branch);
  if (worktrees)
    if (auto named = git::snapshot_of_named_branches(repo, *worktrees, branches, default_branch))
      plans.snapshot = std::make_shared<const git::RefSnapshot>(std::move(*named));

  for (auto& target : targets) {
    if (auto* e = std::get_if<Error>(&target)) {
      target_error(*e);
      continue;
    }
    removal::PlanInputs inputs{worktrees, plans.snapshot.get(), early_checks};
    auto plan = removal::plan_removal(repo, std::get<RemovalTarget>(target), mode, force, current_root, inputs);
    if (!plan) {
      target_error(plan.error());
      continue;
    }
    if (auto* b = plan->branch_only()) {
      if (worktrees) b->detached_worktree = detached_at_expected_path(repo, config, identity, *worktrees, b->branch);
      plans.branches.push_back(std::move(*plan));
    } else if (plan->worktree()->is_current) {
      plans.current = std::move(*plan);
    } else {
      plans.others.push_back(std::move(*plan));
    }
  }
  // A detached worktree that this run removes anyway needs no pointer to it.
  for (auto& p : plans.branches) {
    // Done after the loop because the worktree may be named later in the arguments than the
    // branch.
    auto* b = p.branch_only();
    if (!b->detached_worktree) continue;
    auto removed = [&](const RemovalPlan& other) { return path::same_path(other.worktree()->path, *b->detached_worktree); };
    if (std::any_of(plans.others.begin(), plans.others.end(), removed) || (plans.current && removed(*plans.current)))
      b->detached_worktree.reset();
  }
  return plans;
}

}  // namespace

// The callback keeps the output, success or failure, for `plan_targets`, which adopts it only if
// the repository handle is for this same directory.
std::vector<git::StartupQuery> startup_queries() {
  fs::path here = path::base_directory_or_dot();
  return {git::worktree_listing_query(here, [](Result<std::string> out) { g_prefetched_worktrees = std::move(out); })};
}

void start_early_checks(const cli::RemoveArgs& args) {
  // A forced removal checks less, and several targets are planned one after another.
  if (args.force || args.branches.size() > 1 || g_early_checks) return;
  const fs::path here = path::base_directory_or_dot();
  auto common = git::git_common_dir_cache().get(here);
  // Where a location is not known the function just returns, and planning goes without early
  // checks.
  if (!common) return;
  // The git directory is kept because it tells the two kinds of worktree apart: for the main one
  // it is the common directory itself (`/repo/.git`), for a linked one a directory below it
  // (`/repo/.git/worktrees/feature`).
  std::optional<std::pair<fs::path, fs::path>> target;  // the worktree and its git directory
  if (args.branches.empty() || args.branches.front() == "@") {
    fs::path key = path::canonicalize(here).value_or(here);
    auto top = git::worktree_root_cache().get(key);
    auto git_dir = git::worktree_git_dir_cache().get(key);
    if (top && git_dir) target.emplace(*top, *git_dir);
  } else {
    target = git::remove::linked_worktree_on_branch(*common, args.branches.front());
  }
  // The main worktree is never removed: nothing to check there.
  if (!target || path::same_path(target->second, *common)) return;
  auto repo = git::Repository::at(here);
  if (!repo) return;
  // Held by the raw pointer until `handle_remove` takes ownership.
  g_early_checks = new git::remove::StartedWorkChecks(git::WorkingTree(target->first, *repo), target->second);
}

Result<void> handle_remove(cli::RemoveArgs args, bool yes, const Printers& printers) {
  bool run_hooks = args.hook_flags.run_hooks(printers.warn_no_verify);
  auto loaded = config::UserConfig::load();
  if (!loaded) return std::move(loaded).error().context("Failed to load config");
  const config::UserConfig& config = *loaded;
  auto opened = git::recover::current_or_recovered();
  // Being outside a repository is passed on bare, without the context that other failures get.
  if (!opened && git::repository::outside_repository(opened.error())) return std::move(opened).error();
  if (!opened) return std::move(opened).error().context("Failed to remove worktree");
  const git::Repository& repo = *opened;
  std::optional<config::ProjectIdentity> identity;
  if (auto id = repo.project_identifier()) identity = std::move(*id);

  // `--delete-branch` wins over both `--no-delete-branch` and the setting, which is read only when
  // neither flag is given. With the setting at false, `--delete-branch` alone gives Safe, and
  // adding `--force-delete` gives Force.
  bool delete_branch = args.delete_branch || (!args.no_delete_branch && deletes_branches(config, identity));
  if (args.force_delete && !delete_branch)
    return message_error(args.no_delete_branch
                             ? "Cannot use --force-delete with --no-delete-branch"
                             : "Cannot use --force-delete with [remove] delete-branch = false; use --delete-branch to "
                               "override it");
  if (args.reap && !platform::has_process_table())
    return message_error("--reap is not supported by this build of qv: it cannot read the process table");
  BranchDeletionMode mode = !delete_branch    ? BranchDeletionMode::Keep
                            : args.force_delete ? BranchDeletionMode::Force
                                                : BranchDeletionMode::Safe;

  std::vector<std::string> arguments;
  // Drops repeats by spelling only and keeps the first; different names of one worktree are caught
  // after they are resolved.
  for (auto& a : args.branches.empty() ? std::vector<std::string>{"@"} : args.branches)
    if (std::find(arguments.begin(), arguments.end(), a) == arguments.end()) arguments.push_back(a);

  // Taking the pointer also clears the global, and from here every return frees the checks.
  std::unique_ptr<git::remove::StartedWorkChecks> early_checks(std::exchange(g_early_checks, nullptr));
  Plans plans = plan_targets(repo, config, identity, arguments, mode, args.force, printers, early_checks.get());
  early_checks.reset();  // checks of another worktree than the target's end here
  // There is at least one argument, and each distinct target ends as a plan or a printed error, so
  // no plans means the reasons have been shown.
  if (plans.empty()) return already_displayed();
  // Under this test variable the run stops with everything planned, no hooks approved and nothing
  // removed.
  if (utils::test_variables().first_output) return ok();

  // Holds pointers into `plans`, which must stay unchanged until the loop ends. The current
  // worktree comes last, so its directory still exists while the other targets are handled.
  std::vector<const RemovalPlan*> order;
  for (const auto& p : plans.others) order.push_back(&p);
  for (const auto& p : plans.branches) order.push_back(&p);
  if (plans.current) order.push_back(&*plans.current);

  RemovalHooks hooks;
  if (run_hooks) {
    // Approval covers all the plans at once; an error returns before any of them is carried out.
    QV_TRY(RemovalHooks approved, removal::approve_removal_hooks(repo, config, order, yes));
    hooks = std::move(approved);
  }

  OutputOptions options;
  options.mode = args.foreground ? RemovalMode::Foreground : RemovalMode::Background;
  // One view of the branches for the whole run: each deletion removes only the tip it shows.
  options.snapshot = plans.snapshot;
  options.repo = &repo;
  bool json = args.format == cli::OutputFormat::Json;
  bool several = order.size() > 1;
  nlohmann::ordered_json records = nlohmann::ordered_json::array();
  std::optional<Error> interruption;
  // A target that could not be planned makes the run fail even if every removal succeeds.
  bool failed = plans.any_failed;
  bool drain_started = false;  // a removal's detached child drains what this run staged

  // Ctrl-C between children (a foreground deletion, say) ends the run after the current
  // target, which is still reported.
  shell_exec::InterruptLatch latch;
  for (const RemovalPlan* plan : order) {
    // Processes are ended just before their own worktree goes, not all up front, so an interrupted
    // run leaves those in later worktrees alone. A branch-only plan has no directory to clear.
    if (args.reap && plan->worktree()) reap_processes_in(plan->worktree()->path);
    qv::hooks::PendingHooks batch(repo, several);
    RemovalReport report = removal::handle_remove_output(*plan, options, hooks, batch);
    drain_started = drain_started || report.drains;
    // The removal's own error takes precedence; a failure to start the hooks is reported only when
    // there is none.
    if (auto started = batch.start(); !started && !report.error) report.error = std::move(started).error();
    // Recorded before the error is looked at, so a target that failed or was interrupted still
    // appears in the JSON if it has an outcome.
    if (json && report.outcome) records.push_back(removal::removal_to_json(*plan, *report.outcome));
    // An interrupt is not printed here but returned after the loop, once the records are out.
    if (report.error && git::error::interrupt_exit_signal(*report.error)) {
      interruption = std::move(report.error);
      break;
    }
    if (report.error) {
      printers.print_error(*report.error);
      failed = true;
    }
    // Catches a signal that the removal did not report as its error, before the next target is
    // begun.
    if (auto signal = shell_exec::InterruptLatch::received()) {
      interruption = Error::of(app_error::AppError(app_error::AppError::Interrupted{*signal, std::nullopt}));
      break;
    }
  }

  if (json) QV_TRY_VOID(output::json::print_json(records));
  if (interruption) return std::move(*interruption);
  // Skipped when a detached child already drains the trash, and not reached after an interrupt;
  // ordinary failures do not prevent it.
  if (!drain_started) qv::hooks::process::spawn_trash_sweep(repo);
  if (failed) return already_displayed();
  return ok();
}

}  // namespace qv::commands::remove
