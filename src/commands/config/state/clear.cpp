#include <unistd.h>

#include <filesystem>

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
#include "utils/fs.hpp"

namespace qv::commands::config::state {

namespace {

using git::Repository;
namespace fs = std::filesystem;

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

// Staging places are no trash entries yet: one whose worktree can go back goes back, one that
// holds nothing but its `.git` file becomes an entry, and any other stays, named with the
// commands that keep or delete its files. A trash that is a link or no directory of the
// repository is left alone, and said.
Result<bool> clear_trash(const Repository& repo) {
  const fs::path trash_dir = repo.trash_dir();
  auto trash = git::remove::open_trash(trash_dir);
  if (!trash) return print_cleared(0, "trash entry", "trash entries");
  size_t said = 0;
  (void)git::remove::settle_abandoned_stagings(trash_dir, &said);
  auto names = utils::names_in(trash->get());
  if (!names) return Error::msg("Failed to read " + path::format_path_for_display(trash_dir));
  uint64_t removed = 0;
  for (const auto& name : *names) {
    if (name.ends_with(git::remove::kStagingSuffix)) continue;
    git::remove::RemovalProgress progress;
    if (!git::remove::remove_all_at(trash->get(), name, progress))
      return Error::msg("Failed to remove " + path::format_path_for_display(trash_dir / name));
    ++removed;
  }
  auto after = utils::names_in(trash->get());
  if (after && after->empty()) (void)::rmdir(trash_dir.c_str());
  // A staging place named or put back was said: there was stored state.
  return print_cleared(removed, "trash entry", "trash entries") || said > 0;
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
