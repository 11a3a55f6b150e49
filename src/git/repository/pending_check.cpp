/*
 * Starts one git command when constructed and leaves it running; answer() collects the batch and
 * turns the exit status into a yes or no, while the destructor collects a batch that was never
 * asked for.
 */
#include "git/repository/pending_check.hpp"

#include <utility>

#include "git/repository/git_cmd.hpp"
#include "git/repository/startup_batch.hpp"

namespace qv::git {

std::vector<std::string> rev_parse_commit_args(const std::string& revision) {
  return {"rev-parse", "--verify", "--quiet", "--end-of-options", revision + "^{commit}"};
}

PendingCheck::PendingCheck(const Repository& repo, std::vector<std::string> args)
    : args_(std::move(args)), dir_(repo.path()), batch_(detail::start_all({detail::repo_command(repo, args_)})) {}

PendingCheck::~PendingCheck() {
  if (!answered_) (void)batch_.collect();
}

Result<bool> PendingCheck::answer() {
  // Set before collecting, so the destructor does not collect the batch again even when the run
  // failed.
  answered_ = true;
  auto runs = batch_.collect();
  if (!runs.front()) return std::move(runs.front()).error().context(context_failed_to_execute_git(args_));
  return detail::exit_answer(args_, *runs.front());
}

}  // namespace qv::git
