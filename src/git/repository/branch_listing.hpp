#pragma once
// Branch facts read around the full listings: the new name's check that `switch --create`
// starts beside the start-up prewarm, and the snapshot of a few named branches.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/error.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/ref_snapshot.hpp"
#include "git/repository/startup_batch.hpp"

namespace qv::git {

// Whether a listing carries the committer dates. Without them git reads no commit, which is
// most of the cost of many branches; every date then reads 0.
enum class BranchDates { Read, Skipped };

// The check of a branch name that `switch --create` is about to create (is it a local branch,
// which remotes have a remote-tracking branch of that name), asked at start-up in `dir` by the
// location's `rev-parse` (`location_refs` and their taker, for `StartupHooks`): the local
// branch as one ref, the remote-tracking branches by their short names. The first
// `new_name_facts` of that name on a handle of that directory takes the answer instead of
// asking git.
struct NewBranchCheck {
  std::vector<std::string> location_refs;
  std::function<void(std::optional<std::vector<std::string>>)> take_location_refs;
};
NewBranchCheck new_branch_check_queries(const std::filesystem::path& dir, const std::string& name);

// Whether the branch's name is a local branch, and the remotes with a remote-tracking branch
// of that name in ref order: the start-up check's answer, else one `for-each-ref` that also
// lists the remote branches into the handle's cache when they are not there yet.
struct NewNameFacts {
  bool local = false;
  std::vector<std::string> remotes;
};
Result<NewNameFacts> new_name_facts(const Branch& branch);

// The tip of `branch` as the worktree list shows it: the HEAD of a worktree that has it
// checked out (not one in the middle of a rebase of it, whose HEAD is detached, nor an unborn
// branch's); none when no listed worktree shows it so.
std::optional<std::string> listed_branch_tip(const std::vector<WorktreeInfo>& worktrees, const std::string& branch);

// The snapshot of just the named local branches, for a command that reads no others (a
// removal): each branch's tip, and for `with_upstream` the upstream as git names it, with its
// tip. A branch checked out in one of `worktrees` has the listing's HEAD as its tip; the others
// are read with `git show-ref --verify`. A name that is no branch is left out, as a listing of
// all branches leaves it out. No other field is filled.
Result<RefSnapshot> snapshot_of_named_branches(const Repository& repo, const std::vector<WorktreeInfo>& worktrees,
                                               const std::vector<std::string>& names,
                                               const std::optional<std::string>& with_upstream);

}  // namespace qv::git
