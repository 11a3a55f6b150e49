#include <unistd.h>

#include "commands/config/state/caches.hpp"
#include "commands/config/state/entries.hpp"
#include "commands/config/state/keys.hpp"
#include "commands/config/state/logs.hpp"
#include "commands/config/state/markers.hpp"
#include "commands/config/state/overview.hpp"
#include "commands/config/state/vars.hpp"
#include "git/remove.hpp"
#include "output/prompt.hpp"
#include "path/path.hpp"

namespace qv::commands::config::state {

namespace {

using git::Repository;

Result<bool> clear_default_branch_step(const Repository& repo) {
  QV_TRY(bool removed, repo.unset_config_value("quorvel.default-branch"));
  if (removed) print_success("Cleared default branch cache");
  return removed;
}

Result<bool> clear_markers_step(const Repository& repo) {
  QV_TRY(uint64_t n, clear_all_markers(repo));
  return print_cleared(n, "marker", "markers");
}

Result<bool> clear_vars_step(const Repository& repo) {
  QV_TRY(uint64_t n, clear_all_vars(repo));
  return print_cleared(n, "variable", "variables");
}

Result<bool> clear_all_logs(const Repository& repo) {
  QV_TRY(uint64_t n, clear_log_files(repo));
  return print_cleared(n, "log file", "log files");
}

}  // namespace

Result<bool> clear_trash(const Repository& repo) {
  const std::vector<std::string> parts = {"qv", "trash"};
  QV_TRY(auto listed, list_real_dir(repo.git_common_dir(), parts));
  if (!listed) return print_cleared(0, "trash entry", "trash entries");
  uint64_t removed = 0;
  for (const auto& e : *listed) {
    auto path = repo.trash_dir() / e.name;
    git::remove::RemovalProgress progress;
    if (!git::remove::remove_dir_all_if_exists(path, progress))
      return Error::msg("Failed to remove " + path::format_path_for_display(path));
    ++removed;
  }
  QV_TRY(auto after, list_real_dir(repo.git_common_dir(), parts));
  if (after && after->empty()) (void)::rmdir(repo.trash_dir().c_str());
  return print_cleared(removed, "trash entry", "trash entries");
}

Result<void> handle_state_clear(bool yes) {
  QV_TRY(Repository repo, Repository::current());
  if (!yes) {
    QV_TRY(auto answer, output::prompt::confirm("Clear all stored state, including branch markers and vars?",
                                                output::prompt::no_preview));
    if (answer != output::prompt::Answer::Accepted) {
      print_info("Clear cancelled");
      return {};
    }
  }
  QV_TRY(bool printed, run_clear_steps(repo, {clear_default_branch_step, clear_previous_branch, clear_markers_step,
                                               clear_ci_step, clear_summary_cache, clear_git_commands_cache,
                                               clear_vars_step, clear_all_logs, clear_all_hints, clear_trash}));
  if (!printed) print_info("No stored state to clear");
  return {};
}

}  // namespace qv::commands::config::state
