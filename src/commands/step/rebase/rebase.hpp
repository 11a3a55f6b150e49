#pragma once
// The rebase step: the current worktree's commits put on top of a target (what a
// fast-forward of the target needs). Nothing runs when the target is already an ancestor of
// HEAD with no merge commit between them; a conflicting rebase stays open in the worktree.

#include <optional>
#include <string>
#include <string_view>

#include "errors/error.hpp"

namespace qv::git {
class Repository;
}

namespace qv::commands::step::rebase {

struct RebaseOutcome {
  enum class Kind { Rebased, FastForwarded, UpToDate };
  Kind kind = Kind::UpToDate;
  std::string target;  // the revision rebased onto
};

// "rebased", "fast_forwarded", "up_to_date".
std::string_view outcome_word(RebaseOutcome::Kind kind);

// In the worktree the repository was opened at.
Result<RebaseOutcome> handle_rebase(const git::Repository& repo, const std::optional<std::string>& target);

// The target is an ancestor of HEAD and no merge commit lies between them.
Result<bool> is_up_to_date(const git::Repository& repo, const std::string& revision);

// The error of a failed `git rebase`: the interruption (with the abort hint when the rebase
// stayed open), the conflict, or "Failed to rebase onto <revision>: <git output>".
Error rebase_failure(Error error, bool in_progress, const std::string& revision);

// `qv step rebase`: the outcome's text ("Already up to date with <revision>") or JSON.
Result<void> run_step_rebase(const std::optional<std::string>& target, bool json);

}  // namespace qv::commands::step::rebase
