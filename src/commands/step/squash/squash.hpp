#pragma once
// Squashing a worktree's branch: every commit since the merge base with the target, and what
// the stage mode stages, become one commit with a generated message. The commit is built on
// a HEAD detached at the merge base (so git's own commit hooks run as in a rebase), then the
// branch moves to it, guarded by its old tip, and HEAD is attached again. Staged content is
// first saved under refs/qv-backup/<branch>.

#include <optional>
#include <string>

#include "commands/commit/commit.hpp"
#include "commands/step_result.hpp"
#include "config/records/stage_mode.hpp"
#include "errors/error.hpp"
#include "hooks/context.hpp"

namespace qv::commands::step::squash {

struct SquashOutcome {
  enum class Kind { Squashed, NoCommitsAhead, AlreadySingleCommit, NoNetChanges };
  Kind kind = Kind::Squashed;
  std::optional<commands::commit::CommitOutcome> commit;  // Squashed
  std::string target;                                     // NoCommitsAhead: the target revision
};

// A squash's result; once the branch moved, its error still carries the outcome.
using SquashResult = StepResult<SquashOutcome>;

// "squashed", "no_commits_ahead", "already_single_commit", "no_net_changes".
std::string_view outcome_word(SquashOutcome::Kind kind);

struct SquashOptions {
  std::optional<std::string> target;  // the default branch when none
  bool yes = false;
  commands::commit::HookMode hook_mode = commands::commit::HookMode::Run;  // Run asks approval
  std::optional<qv::config::StageMode> stage;
  commands::commit::GuidanceChoice guidance = commands::commit::GuidanceChoice::undecided();
};

SquashResult squash_commits(const qv::hooks::CommitContext& ctx, const SquashOptions& options,
                            commands::commit::DeferredHooks& deferred);

// `qv step squash`: the configuration ("Failed to load config"), the set-up offer, the
// current worktree's context, then the squash; its post-commit groups go to `deferred`.
SquashResult handle_squash(const SquashOptions& options, commands::commit::DeferredHooks& deferred);

// The info line of an outcome that printed nothing while it ran: "Nothing to squash; no
// commits ahead of <target>", "Nothing to squash; already a single commit".
void announce_outcome(const SquashOutcome& outcome);

}  // namespace qv::commands::step::squash
