#pragma once
// Moving a local target branch forward to the work of the current worktree: a fast-forward
// to the source commit, or a merge commit of target and source. A target that is not an
// ancestor of the source is refused, so history on it is never rewritten. When the target
// has a worktree of its own, its files move in the same operation: local changes there are
// carried along, a change the move would overwrite is refused before anything moves, and a
// failed update of the files rolls the branch back. Only the local ref moves; nothing leaves
// the repository.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/step_result.hpp"
#include "errors/error.hpp"
#include "git/repository/repository.hpp"
#include "git/worktree_sync.hpp"
#include "output/json.hpp"

namespace qv::commands::step::push {

// What `merge` did before it moved the target; absent for `step push`.
struct MergeSteps {
  bool committed = false;
  bool squashed = false;
  bool rebased = false;
};

struct PushOutcome {
  enum class Kind { FastForwarded, UpToDate, MergeCommit };
  Kind kind = Kind::UpToDate;
  std::string merge_sha;  // MergeCommit
};

struct PushResult {
  std::string target;
  PushOutcome outcome;
  uint64_t commits = 0;
};

// A push's result: an error after the branch moved (its final check failed) carries it.
using PushStepResult = StepResult<PushResult>;

struct PreparedPush {
  git::Repository repository;
  std::string target_branch;
  std::string target_commit;  // refs/heads/<target> when prepared
  std::string source_commit;  // HEAD of the repository's current worktree
  std::vector<std::string> change_summary;
  std::optional<std::filesystem::path> target_worktree;
  uint64_t commit_count = 0;
};

// Every check before a ref moves: no operation in progress here or in the target's worktree,
// the target an ancestor of the source, no local change there that the move would touch.
Result<PreparedPush> prepare_push(const git::Repository& repo, const std::optional<std::string>& target,
                                  const std::optional<MergeSteps>& steps);

// `fast_forward_target` for merge (`is_merge`) or step push; `merge_no_ff` makes the merge
// commit "Merge branch '<source>' into <target>". Both run in the caller's turn at moving
// the target.
PushStepResult fast_forward_target(const git::Repository& repo, git::worktree_sync::BranchTurn& turn,
                                   const std::optional<std::string>& target, bool is_merge,
                                   const std::optional<MergeSteps>& steps);
PushStepResult merge_no_ff(const git::Repository& repo, git::worktree_sync::BranchTurn& turn,
                           const std::optional<std::string>& target, const std::optional<MergeSteps>& steps,
                           const std::string& source_branch);

// The paths of `git status --porcelain -z -uall` records, in order: each record's path from
// its fourth byte on (records of two bytes or fewer skipped), and after a copy or rename
// record ("C" or "R" in either letter) the record that follows, its former path.
std::vector<std::string> status_record_paths(std::string_view porcelain_z);
// The changed files, in their order, that one of the locally changed paths names.
std::vector<std::string> conflicting_files(const std::vector<std::string>& changed,
                                           const std::vector<std::string>& local);

// The JSON record of a result.
output::json::PushJson to_push_json(const PushResult& result);

// `qv step push [TARGET] [--no-ff]` from the current worktree.
Result<void> run_step_push(const std::optional<std::string>& target, bool no_ff, bool json);

}  // namespace qv::commands::step::push
