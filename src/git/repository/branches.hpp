#pragma once
// The branches of a repository: the local and remote-tracking listings (once per handle's
// cells), the default branch found from the remote or locally, and the branch arguments of
// the commands with their shortcuts.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "errors/error.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/ref_snapshot.hpp"
#include "git/repository/resolution.hpp"
#include "git/types.hpp"

namespace qv::git {

// Default branch (default_branch.cpp): the stored value, else the primary remote's HEAD
// (local ref, then `ls-remote --symref` within 10 seconds), else local inference; found
// once per repository and process and stored unless the remote went unanswered.
struct RemoteDefaultBranch {
  // Unanswered: the query timed out or could not run; a local guess is then not stored.
  enum class Kind { Found, NotFound, Unanswered };
  Kind kind = Kind::NotFound;
  std::string branch;  // Found
};
RemoteDefaultBranch detect_default_branch_from_remote(const Repository& repo);
Result<std::string> remote_head_branch(const Repository& repo, const std::string& remote);
// (primary remote, the branch its local HEAD ref names).
Result<std::pair<std::string, std::string>> primary_remote_head_branch(const Repository& repo);
Result<std::string> infer_default_branch_locally(const Repository& repo);

// Branch arguments (branch_args.cpp): the shortcuts "-" (previous branch), "^" (default
// branch) and "@" (current branch), and the targets of the commands.
Result<ExpandedName> resolve_worktree_name(const Repository& repo, std::string_view argument);
// The argument expanded, or the default branch without one; not checked to exist.
Result<std::string> resolve_branch_name(const Repository& repo, const std::optional<std::string>& argument);
Result<std::optional<WorktreeAt>> previous_branch(const Repository& repo);
// Any revision naming a commit (step rebase, diff, squash).
Result<std::string> resolve_target_branch(const Repository& repo, const std::optional<std::string>& argument);
// A local branch (merge, step push).
Result<std::string> resolve_target_ref(const Repository& repo, const std::optional<std::string>& argument);
// `UnbornDefaultBranch` when a worktree has it checked out without a commit, else
// `StaleDefaultBranch`.
Error default_branch_error(const Repository& repo, const std::string& branch);
Result<bool> local_branch_exists(const Repository& repo, const std::string& name);

// Listings (branches.cpp, branch_queries.cpp).
Result<std::vector<LocalBranch>> list_local_branches(const Repository& repo);
// The local branches for their tips, upstreams and names: the dated list when it is loaded,
// else the undated one (every committer date 0, git's order) when that is loaded or the
// handle was told that its dates are not needed, else the dated list.
Result<std::vector<LocalBranch>> list_local_branch_tips(const Repository& repo);
// Lists them for those readers now, handing none out.
Result<void> load_local_branch_tips(const Repository& repo);
// Those of them that `names` names, in the listing's order: no copy of the others.
Result<std::vector<LocalBranch>> local_branch_tips_of(const Repository& repo, const std::unordered_set<std::string>& names);
// The remote-tracking branches for their tips and names, by the same rule.
Result<std::vector<RemoteBranch>> list_remote_branch_tips(const Repository& repo);
// From now on the tips readers of that kind list its branches without dates when nothing is
// loaded yet. For a run that shows no such branch's age and sorts none by it.
void skip_local_branch_dates(const Repository& repo);
void skip_remote_branch_dates(const Repository& repo);
Result<std::vector<RemoteBranch>> list_remote_branches(const Repository& repo);
Result<RefSnapshot> all_branches(const Repository& repo);
Result<std::optional<LocalBranch>> local_branch_ref(const Repository& repo, const std::string& name);
Result<std::vector<std::string>> local_branch_names(const Repository& repo);
Result<bool> rev_parse_commit(const Repository& repo, const std::string& revision);
Result<std::vector<BranchCandidate>> branch_candidates(const Repository& repo, bool include_remotes);

// "Cannot determine default branch; …": a target was omitted and no default branch is known.
Error missing_default_branch_error();
// The time the remote default-branch query may take.
inline constexpr std::chrono::seconds kRemoteDefaultBranchLimit{10};

}  // namespace qv::git
