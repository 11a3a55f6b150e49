/*
 * Shows what a worktree has changed since it left its target branch, committed or not, untracked
 * files included. It finds the worktree, takes the merge base of its HEAD and the target, and
 * streams a diff against that commit from a temporary index.
 */
#include "commands/step/diff/diff.hpp"

#include <fmt/format.h>

#include "git/repository/branches.hpp"
#include "git/repository/history.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/temp_index.hpp"
#include "git/repository/worktrees.hpp"
#include "styling/message.hpp"
#include "utils/text.hpp"

namespace qv::commands::step::diff {

Result<void> handle_diff(const std::optional<std::string>& branch, const std::optional<std::string>& target,
                         const std::vector<std::string>& extra_args) {
  QV_TRY(git::Repository current, git::Repository::current());
  QV_TRY(git::WorktreeAt found, git::resolve_worktree_or_branch(current, branch.value_or("@")));
  // HEAD and the changes below are read from `repo`, so it is reopened at the found path when the
  // current directory lies in another worktree.
  QV_TRY(bool here, git::worktree_containing(current, found.first));
  git::Repository repo = std::move(current);
  if (!here) {
    QV_TRY(repo, git::Repository::at(found.first));
  }
  git::WorkingTree worktree = repo.current_worktree();
  if (!worktree.head_sha())
    return Error::msg(fmt::format("Branch {} has no commits yet; there is nothing to diff against",
                                  styling::bold(utils::escape_for_display(found.second.value_or("HEAD")))));
  QV_TRY(std::string name, git::resolve_target_branch(repo, target));
  // When this returns an upstream, it replaces the target's name for the merge base.
  QV_TRY(auto upstream, git::upstream_if_target_lags(repo, name));
  QV_TRY(auto base, git::merge_base(repo, "HEAD", upstream.value_or(name)));
  if (!base) return Error::msg("No common ancestor with target branch");
  QV_TRY(git::TempIndex index, worktree.diff_including_untracked());
  // The base commit goes first, the caller's arguments follow unchanged.
  std::vector<std::string> args{*base};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  return index.stream_diff(args);
}

}  // namespace qv::commands::step::diff
