#pragma once
// `qv remove [BRANCHES]...`: plan every target first, settle the hooks, then remove one
// plan after another (other worktrees, branches, the current worktree last), report JSON
// when asked and start the trash sweep.

#include <functional>
#include <vector>

#include "cli/cli.hpp"
#include "errors/error.hpp"
#include "git/repository/startup_batch.hpp"

namespace qv::commands::remove {

// What the entry layer lends the handler: its error printer and the --no-verify notice.
struct Printers {
  std::function<void(const Error&)> print_error;
  std::function<void()> warn_no_verify;
};

// The listing a removal plans on, started beside the start-up prewarm: the worktree list of
// the program's directory.
std::vector<git::StartupQuery> startup_queries();
// Run once the repository is located, while that list is still coming: starts the checks of
// the one target where git's files say it is (planning uses them when the list agrees).
void start_early_checks(const cli::RemoveArgs& args);

Result<void> handle_remove(cli::RemoveArgs args, bool yes, const Printers& printers);

}  // namespace qv::commands::remove
