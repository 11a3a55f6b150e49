#include "commands/removal/delete_branch/delete_branch.hpp"

#include <fmt/format.h>

#include <memory>

#include "git/error.hpp"
#include "git/remove.hpp"
#include "git/repository/branch_listing.hpp"
#include "git/repository/branches.hpp"
#include "git/repository/history.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/ref_snapshot.hpp"
#include "git/repository/tool_state.hpp"
#include "git/repository/worktrees.hpp"
#include "hooks/process.hpp"
#include "output/stream.hpp"
#include "path/path.hpp"
#include "styling/message.hpp"
#include "utils/text.hpp"

namespace qv::commands::removal::delete_branch {

namespace fs = std::filesystem;
using git::ref_deletion::BranchDeletion;
namespace process = qv::hooks::process;

namespace {

std::string shown(const std::string& branch) { return styling::bold(utils::escape_for_display(branch)); }

// The branches as the plan saw them, else as they are now.
Result<std::shared_ptr<const git::RefSnapshot>> snapshot_for(const git::Repository& repo,
                                                             std::shared_ptr<const git::RefSnapshot> planned) {
  if (planned) return planned;
  QV_TRY(git::RefSnapshot now, git::all_branches(repo));
  return std::make_shared<const git::RefSnapshot>(std::move(now));
}

// The arguments of `_delete-branch-if-safe` after `git worktree remove`; none when the
// branch is to stay, with the outcome and any error met while deciding. `unmerged_notice`:
// the branch is kept as not integrated, which `announce` tells.
struct FollowUp {
  std::optional<std::vector<std::string>> words;
  BranchDeletionOutcome outcome = BranchDeletionOutcome::NotAttempted;
  std::optional<Error> error;
  bool unmerged_notice = false;
};

void announce(const FollowUp& follow, const BackgroundRemoval& request) {
  if (follow.unmerged_notice)
    print_branch_deletion_result(*request.branch,
                                 BranchDeletion{BranchDeletion::Kind::NotIntegrated,
                                                request.target.value_or("HEAD"), {}, {}},
                                 request.quiet, request.elsewhere);
}

FollowUp prepare_follow_up(const git::Repository& repo, const BackgroundRemoval& request) {
  FollowUp out;
  if (!request.branch || request.deletion == BranchDeletionMode::Keep) return out;
  const std::string& branch = *request.branch;
  std::string target = request.target.value_or("HEAD");
  std::vector<std::string> options{"--branch=" + branch};
  if (request.deletion == BranchDeletionMode::Force) {
    options.push_back("--target=" + target);
    options.push_back("--force-delete");
  } else {
    auto decided = [&]() -> Result<std::optional<std::pair<std::string, std::string>>> {
      QV_TRY(auto snapshot, snapshot_for(repo, request.snapshot));
      // The plan's judgement was made on these same refs; without one the branch is judged now.
      std::string judged = target;
      if (!request.integration) {
        QV_TRY(git::IntegrationResult integration, git::integration_reason(repo, *snapshot, branch, target));
        if (!integration.reason) return std::optional<std::pair<std::string, std::string>>();
        judged = integration.target;
      }
      const git::LocalBranch* local = snapshot->get(branch);
      if (!local) return std::optional<std::pair<std::string, std::string>>();
      // The child judges against the target commit as it stands now, not as it may move.
      std::optional<std::string> commit = snapshot->commit_of(judged);
      if (!commit) {
        QV_TRY(std::string out, repo.run_git({"rev-parse", "--verify", "--end-of-options", judged + "^{commit}"}));
        commit = std::string(utils::trim(out));
      }
      return std::optional(std::pair{std::move(*commit), local->commit_sha});
    }();
    if (!decided) {
      out.outcome = BranchDeletionOutcome::RetainedFailed;
      out.error = std::move(decided).error();
      return out;
    }
    if (!*decided) {
      out.unmerged_notice = true;
      out.outcome = BranchDeletionOutcome::RetainedUnmerged;
      return out;
    }
    options.push_back("--target=" + (*decided)->first);
    options.push_back("--expected-tip=" + (*decided)->second);
  }
  auto exe = process::own_executable();
  if (!exe) {
    out.outcome = BranchDeletionOutcome::RetainedFailed;
    out.error = std::move(exe).error();
    return out;
  }
  std::vector<std::string> words{exe->native(), "_delete-branch-if-safe"};
  words.insert(words.end(), options.begin(), options.end());
  out.words = std::move(words);
  out.outcome = BranchDeletionOutcome::Deferred;
  return out;
}

// One detached child for what is left: the branch deletion of `follow`, then the trash
// drain unless another process already drains. A failure to start it is the returned error;
// the deletion then stays undone.
std::optional<Error> start_detached_work(const git::Repository& repo, const BackgroundRemoval& request,
                                         FollowUp& follow, bool& drains) {
  bool drain = git::remove::trash_needs_sweep(repo.trash_dir());
  if (!drain && !follow.words) return std::nullopt;
  std::vector<std::string> command;
  if (follow.words) {
    command = process::branch_deletion_command(*follow.words, drain ? &repo : nullptr);
  } else {
    auto exe = process::own_executable();
    if (!exe) return std::move(exe).error();
    command = process::background_removal_args(*exe, repo);
  }
  auto started = process::spawn_detached(repo, request.working_dir, command, request.log_label,
                                         process::HookLog::branch_internal(process::InternalOp::Remove));
  drains = started && drain;
  if (started) return std::nullopt;
  if (follow.words) follow.outcome = BranchDeletionOutcome::RetainedFailed;
  return std::move(started).error();
}

// The detached work, started held while the staged worktree is judged; released when it
// passed.
Result<process::HeldChild> start_held_work(const git::Repository& repo, const BackgroundRemoval& request,
                                           const FollowUp& follow) {
  QV_TRY(fs::path exe, process::own_executable());
  return process::spawn_detached_held(repo, request.working_dir, process::held_removal_command(exe, follow.words, repo),
                                      request.log_label, process::HookLog::branch_internal(process::InternalOp::Remove));
}

// The branch is judged before the move and deleted by the detached child, with the tip the
// judgement saw as its expected old value: the removal returns before the deletion, as it
// says. `held`: that child, started while the staged worktree was judged.
RemovalReport staged(const git::Repository& repo, const BackgroundRemoval& request, FollowUp follow,
                     std::optional<Result<process::HeldChild>>& held) {
  if (request.removes_current) {
    // The shell standing in the removed directory still finds one until the placeholder goes.
    std::error_code ec;
    fs::create_directory(request.path, ec);
  }
  announce(follow, request);
  bool drains = false;
  std::optional<Error> kept;
  if (held && *held) {
    drains = git::remove::trash_needs_sweep(repo.trash_dir());
    process::release_held(**held, drains ? "sweep" : "");
  } else {
    kept = start_detached_work(repo, request, follow, drains);  // started now, or its error
  }
  RemovalReport report{follow.outcome, std::move(follow.error), drains};
  if (request.removes_current) {
    auto placeholder = process::spawn_detached(repo, request.working_dir,
                                               process::placeholder_removal_command(request.path), request.log_label,
                                               process::HookLog::branch_internal(process::InternalOp::RemovePlaceholder));
    if (!placeholder && !kept) kept = std::move(placeholder).error();
  }
  if (!report.error && kept) report.error = std::move(kept);
  return report;
}

RemovalReport fell_back(const git::Repository& repo, const BackgroundRemoval& request, FollowUp follow) {
  if (request.blocking_fallback && !request.removes_current) {
    if (auto removed = git::remove_worktree(repo, request.path, request.force); !removed)
      return RemovalReport::failed(std::move(removed).error());
    if (request.branch && request.deletion != BranchDeletionMode::Keep)
      return delete_branch_now(repo, *request.branch, request.path, request.target, request.deletion, request.quiet,
                               request.snapshot.get(), request.elsewhere);
    return RemovalReport::of(BranchDeletionOutcome::NotAttempted);
  }
  announce(follow, request);
  auto started = process::spawn_detached(
      repo, request.working_dir,
      process::background_removal_command(request.path, request.force, request.removes_current, follow.words),
      request.log_label, process::HookLog::branch_internal(process::InternalOp::Remove));
  if (!started) return RemovalReport::failed(std::move(started).error());
  return RemovalReport{follow.outcome, std::move(follow.error), false};
}

}  // namespace

BranchDeletionOutcome outcome_of(const BranchDeletion& deletion) {
  switch (deletion.kind) {
    case BranchDeletion::Kind::NotIntegrated: return BranchDeletionOutcome::RetainedUnmerged;
    case BranchDeletion::Kind::StillCheckedOut: return BranchDeletionOutcome::RetainedCheckedOut;
    case BranchDeletion::Kind::Moved: return BranchDeletionOutcome::RetainedRaced;
    case BranchDeletion::Kind::Deleted:
    case BranchDeletion::Kind::ForceDeleted: return BranchDeletionOutcome::Deleted;
  }
  return BranchDeletionOutcome::RetainedFailed;
}

RemovalReport spawn_background_removal(const git::Repository& repo, const BackgroundRemoval& request) {
  // Decided before the move (on the plan's view of the branches), told after it.
  FollowUp follow = prepare_follow_up(repo, request);
  // The detached child starts while the staged worktree is judged, and goes on only once it
  // passed; its sweep deletes the staged directory, the administrative entry with it.
  std::optional<Result<process::HeldChild>> held;
  auto moved = git::remove::stage_worktree_into_trash(repo, request.path, request.branch, request.force, request.index,
                                                      git::remove::AdminEntry::WithStaged,
                                                      [&] { held = start_held_work(repo, request, follow); },
                                                      request.elsewhere);
  if (!moved) return RemovalReport::failed(std::move(moved).error());
  return *moved ? staged(repo, request, std::move(follow), held) : fell_back(repo, request, std::move(follow));
}

RemovalReport delete_branch_now(const git::Repository& repo, const std::string& branch, const fs::path& path,
                                const std::optional<std::string>& target, BranchDeletionMode mode, bool quiet,
                                const git::RefSnapshot* snapshot, const std::optional<fs::path>& elsewhere) {
  auto deletion = [&]() -> Result<BranchDeletion> {
    std::optional<git::RefSnapshot> now;
    if (!snapshot) {
      QV_TRY(now, git::all_branches(repo));
      snapshot = &*now;
    }
    return git::ref_deletion::delete_branch(repo, *snapshot, branch, target.value_or("HEAD"),
                                            mode == BranchDeletionMode::Force);
  }();
  if (!deletion) {
    Error failed = Error::of(git::GitError(git::GitError::BranchDeletionFailed{branch, path, std::move(deletion).error()}));
    return RemovalReport::failed(std::move(failed), BranchDeletionOutcome::RetainedFailed);
  }
  print_branch_deletion_result(branch, *deletion, quiet, elsewhere);
  return RemovalReport::of(outcome_of(*deletion));
}

path::ShellCommand force_delete_command(const std::string& branch, const std::optional<fs::path>& elsewhere) {
  return std::move(path::ShellCommand::qv(elsewhere).args({"remove", "-D"}).operands({branch}));
}

void print_branch_deletion_result(const std::string& branch, const BranchDeletion& deletion, bool quiet,
                                  const std::optional<fs::path>& elsewhere) {
  switch (deletion.kind) {
    case BranchDeletion::Kind::NotIntegrated:
      if (!quiet)
        output::eprintln(styling::warning_message(
            fmt::format("Removed worktree but kept branch {} (not integrated); to delete, run {}", shown(branch),
                        styling::bold(force_delete_command(branch, elsewhere)))));
      return;
    case BranchDeletion::Kind::StillCheckedOut:
      output::eprintln(branch_checked_out_warning(branch, deletion.checked_out_at.value_or(fs::path()), true));
      return;
    case BranchDeletion::Kind::Moved: output::eprintln(branch_moved_warning(branch, true, elsewhere)); return;
    case BranchDeletion::Kind::Deleted:
    case BranchDeletion::Kind::ForceDeleted: return;
  }
}

std::string branch_checked_out_warning(const std::string& branch, const fs::path& path, bool long_form) {
  return styling::warning_message(fmt::format("{} {}; checked out @ {}",
                                              long_form ? "Removed worktree but retained branch" : "Retained branch",
                                              shown(branch), styling::bold(path::format_path_for_display(path))));
}

std::string branch_moved_warning(const std::string& branch, bool long_form, const std::optional<fs::path>& elsewhere) {
  return styling::warning_message(fmt::format("{} {} (moved during deletion); inspect commits, then run {} if safe",
                                              long_form ? "Removed worktree but kept branch" : "Kept branch",
                                              shown(branch), styling::bold(force_delete_command(branch, elsewhere))));
}

Result<void> handle_delete_branch_if_safe(const std::string& branch, const std::string& target,
                                          const std::optional<std::string>& expected_tip, bool force) {
  QV_TRY(git::Repository repo, git::Repository::current());
  // The branch, and the target with its upstream: the judgement reads no other branch. The
  // stored default branch too (never inferred here: that may ask the remote): a deferred
  // deletion's target is the commit it was judged against, most often the default branch's
  // tip, which then needs no resolving. A name that is no branch goes last, where `show-ref`
  // stops without asking again.
  std::vector<std::string> names{branch};
  if (auto default_branch = git::stored_default_branch(repo)) names.push_back(*default_branch);
  names.push_back(target);
  QV_TRY(git::RefSnapshot snapshot, git::snapshot_of_named_branches(repo, {}, names, target));
  if (expected_tip) {
    const git::LocalBranch* local = snapshot.get(branch);
    if (!local || local->commit_sha != *expected_tip) {
      print_branch_deletion_result(branch, BranchDeletion{BranchDeletion::Kind::Moved, target, {}, {}}, false);
      return ok();
    }
  }
  QV_TRY(BranchDeletion deletion, git::ref_deletion::delete_branch(repo, snapshot, branch, target, force));
  print_branch_deletion_result(branch, deletion, false);
  return ok();
}

}  // namespace qv::commands::removal::delete_branch
