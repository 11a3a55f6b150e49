// Removing a worktree: checks, backup of forced changes, the rename into the trash with the
// prune of git's entry, the fallback to `git worktree remove`, and the branch deletion.

#include "git/remove.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "git/error.hpp"
#include "git/repository/backup.hpp"
#include "git/repository/git_cmd.hpp"
#include "git/repository/mod.hpp"
#include "git/repository/working_tree.hpp"
#include "logging/logging.hpp"
#include "output/stream.hpp"
#include "path/canonical.hpp"
#include "path/path.hpp"
#include "styling/format.hpp"
#include "styling/message.hpp"
#include "utils/io_error.hpp"
#include "utils/text.hpp"

namespace qv::git::remove {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "quorvel::git::remove";

void debug(std::string_view text, const std::string& error) {
  logging::log(logging::Level::Debug, kTarget, "{}: {}", text, error);
}

// Saves the worktree's changes before --force discards them; an error leaves it in place.
Result<void> back_up_forced_changes(const WorkingTree& wt, const fs::path& path,
                                    const std::optional<std::string>& branch) {
  auto status = wt.status_lines();
  if (!status) {
    if (error::interrupt_exit_signal(status.error())) return std::move(status).error();
  } else if (status->empty()) {
    return ok();
  }
  // Without the status lines the backup is still possible: it stages everything itself.
  std::string message = branch.value_or(path::name_label(path)) + " (remove --force)";
  auto backup = wt.backup_uncommitted_changes(message);
  if (!backup) {
    std::string sentence = "Failed to back up uncommitted changes; worktree not removed";
    if (!status)
      sentence += " (to remove it without a backup, run git worktree remove --force " +
                  path::format_path_for_display(path) + ")";
    return std::move(backup).error().context(sentence);
  }
  if (status) {
    output::eprintln(styling::warning_message("Discarding uncommitted changes (--force):"));
    output::eprintln(styling::format::format_with_gutter(utils::escape_for_display(utils::join(*status, "\n"))));
  } else {
    output::eprintln(styling::warning_message("Cannot list uncommitted changes; discarding worktree contents (--force):"));
    output::eprintln(styling::format::format_with_gutter(status.error().full_message()));
  }
  return working_tree::print_recovery_hint(*backup, wt.repo());
}

}  // namespace

void stop_fsmonitor_daemon(const WorkingTree& wt) {
  if (!git::detail::fsmonitor_daemon_built_in()) return;
  (void)wt.git_cmd({"fsmonitor--daemon", "stop"}).run();
  if (auto dir = wt.git_dir(); !dir) debug("fsmonitor: could not resolve git dir, skipping force-kill", dir.error().full_message());
}

Result<std::optional<fs::path>> stage_worktree_into_trash(const Repository& repo, const fs::path& path,
                                                          const std::optional<std::string>& branch, bool force) {
  WorkingTree wt(path, repo);
  QV_TRY(fs::path git_dir, wt.verified_git_dir());
  // The trash lies inside the main worktree's git directory: never move that worktree.
  if (path::same_path(git_dir, repo.git_common_dir())) return Error::of(GitError(GitError::CannotRemoveMainWorktree{}));
  QV_TRY(LockState lock, wt.lock_reason());
  if (lock) {  // --force does not override a lock
    std::string name = branch ? *branch : path::name_label(path);
    return Error::of(GitError(GitError::WorktreeLocked{std::move(name), path, std::move(lock)}));
  }
  if (!force) {
    QV_TRY_VOID(wt.ensure_clean("remove worktree", branch, true));
  } else {
    QV_TRY_VOID(back_up_forced_changes(wt, path, branch));
  }
  stop_fsmonitor_daemon(WorkingTree(path, repo));

  fs::path trash = repo.trash_dir();
  std::error_code ec;
  fs::create_directories(trash, ec);  // a failure shows in the rename
  fs::path entry = trash / (utils::utf8_lossy(git_dir.filename().native()) + "-" + std::to_string(utils::now_epoch_secs()));
  // rename(2) replaces an empty directory of that name; the entry must not exist at all.
  struct stat st {};
  if (::lstat(entry.c_str(), &st) == 0) {
    debug("Failed to stage worktree into trash, falling back", "File exists (os error 17)");
    return std::optional<fs::path>();
  }
  if (::rename(path.c_str(), entry.c_str()) != 0) {
    debug("Failed to stage worktree into trash, falling back", utils::os_error(errno).full_message());
    return std::optional<fs::path>();
  }
  if (auto pruned = repo.worktree_prune_state(path); !pruned)
    debug("Failed to prune worktree entry after rename", pruned.error().full_message());
  return std::optional<fs::path>(entry);
}

Result<RemovalOutput> remove_worktree(const Repository& repo, const RefSnapshot& snapshot, const fs::path& path,
                                      const RemovalOptions& options) {
  RemovalOutput out;
  QV_TRY(out.staged_path, stage_worktree_into_trash(repo, path, options.branch, options.force));
  if (!out.staged_path) QV_TRY_VOID(repo.remove_worktree(path, options.force));
  if (options.branch && options.delete_branch != DeleteBranch::Keep) {
    auto deletion = ref_deletion::delete_branch(repo, snapshot, *options.branch, options.target.value_or("HEAD"),
                                                options.delete_branch == DeleteBranch::Force);
    if (!deletion)
      deletion = Error::of(GitError(GitError::BranchDeletionFailed{*options.branch, path, std::move(deletion).error()}));
    out.branch_deletion = std::move(deletion);
  }
  return out;
}

Result<std::optional<fs::path>> resolve_worktree_for_removal(const Repository& repo, const fs::path& path) {
  auto target = path::canonicalize(path);
  if (!target) return utils::os_error(errno).context("Failed to resolve worktree for removal");
  QV_TRY(Repository fresh, Repository::at(repo.path()));
  QV_TRY(const std::vector<WorktreeInfo>* worktrees, fresh.list_worktrees());
  for (const auto& w : *worktrees) {
    auto canon = path::canonicalize(w.path);
    if (!canon) {
      if (errno == ENOENT) continue;
      return utils::os_error(errno).context("Failed to resolve worktree @ " + path::format_path_for_display(w.path));
    }
    if (*canon == *target) return std::optional<fs::path>(*canon);
  }
  return std::optional<fs::path>();
}

}  // namespace qv::git::remove
