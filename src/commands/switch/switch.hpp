#pragma once
// `qv switch`: from the parsed arguments to the JSON outcome.
//
// The order is fixed: a pull/merge-request argument is looked up first; the argument is
// resolved; a bare repository in a hidden directory may get its worktree-path offer; the
// pre-switch hooks run in the invoking worktree (and when one ran, the argument is resolved
// again on a freshly opened repository); only then is the target planned; the hooks the
// switch will run are collected and approved, and every template is checked before anything
// is created; the plan is carried out and the finish step reports it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.hpp"
#include "commands/switch/types.hpp"
#include "config/records/user.hpp"
#include "errors/error.hpp"
#include "errors/failed_command.hpp"
#include "git/repository/branch_listing.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/startup_batch.hpp"

namespace qv::commands::switch_ {

// What the program's entry knows of the invocation beyond the switch's own arguments.
struct SwitchInvocation {
  bool yes = false;        // the global --yes
  bool run_hooks = true;   // false with --no-hooks or the deprecated --no-verify
  std::string invoked_as;  // the name the program was invoked as
};

// The flags the hints of a failed planning repeat: "--path=<quoted>" and "--execute=<quoted>"
// (when given), and the arguments after `--`; none without either flag.
std::optional<errors::SwitchSuggestionCtx> switch_suggestion(const std::optional<std::string>& path,
                                                             const std::optional<std::string>& execute,
                                                             const std::vector<std::string>& execute_args);

struct SwitchRequest {
  std::optional<errors::SwitchSuggestionCtx> suggestion;
  git::Repository repository;
  qv::config::UserConfig config;
  std::string target;
  std::optional<std::string> base, path;
  SwitchOptions options;
  bool create = false, clobber = false, run_hooks = true;
  bool cwd_removed = false;  // the repository was reopened from an ancestor of a removed directory
};

// The start-up query of the base directory's worktree list, kept for the first handle
// `handle_switch` opens; the program's entry runs it beside the start-up prewarm.
git::StartupQuery worktree_list_query();
// That listing while it waits for `handle_switch`; null when none was read.
const Result<std::string>* prefetched_worktree_listing();
// For `switch --create <name>`, the start-up queries of the new name's check (is it a local
// branch, which remote-tracking branches are there); none for a name that is no branch name.
git::NewBranchCheck new_branch_queries(const cli::SwitchArgs& args);
// For `switch --create <name>` without `--base`: run once the repository is located and its
// configuration and worktree list read, while the other start-up queries still run; starts
// the check that the stored default branch (the base) names a commit, which planning then
// takes, unless a listed worktree has that branch checked out (its HEAD is the commit).
void start_default_branch_check(const cli::SwitchArgs& args);
// A pre-switch command ran: the stored default branch is asked about again, after it.
void forget_default_branch_check();

// The entry of `qv switch <branch>` (without a branch the picker opens instead).
Result<void> handle_switch(const cli::SwitchArgs& args, const SwitchInvocation& invocation);

// The core, also used for a row chosen in the picker.
Result<void> switch_worktree(SwitchRequest request);

// The argument as an existing worktree or a branch without one; an existing directory that is
// no worktree is `WorktreeNotFoundAtPath`.
Result<ResolvedArgument> resolve_switch_argument(const git::Repository& repo, std::string_view target, bool create,
                                                 const std::optional<ForgeTarget>& forge);

}  // namespace qv::commands::switch_
