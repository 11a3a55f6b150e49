// Removing a worktree: checks, backup of forced changes, the rename into the trash with the
// prune of git's entry, the fallback to `git worktree remove`, and the branch deletion.

#include "git/remove.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <optional>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include "git/error.hpp"
#include "git/removal_checks.hpp"
#include "git/repository/backup.hpp"
#include "git/repository/git_cmd.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/registry.hpp"
#include "git/repository/working_tree.hpp"
#include "git/repository/worktrees.hpp"
#include "logging/logging.hpp"
#include "output/stream.hpp"
#include "path/canonical.hpp"
#include "path/path.hpp"
#include "styling/format.hpp"
#include "styling/message.hpp"
#include "sync/beside.hpp"
#include "utils/io_error.hpp"
#include "utils/text.hpp"

namespace qv::git::remove {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "quorvel::git::remove";

void debug(std::string_view text, const std::string& error) {
  logging::log(logging::Level::Debug, kTarget, "{}: {}", text, error);
}

void warn_with_gutter(const std::string& headline, const std::string& body) {
  output::eprintln(styling::warning_message(headline));
  if (!body.empty()) output::eprintln(styling::format::format_with_gutter(body));
}

// Saves what --force is about to discard, HEAD's commit as the parent so that nothing
// becomes unreachable; an error leaves the worktree in place.
Result<void> back_up_forced_work(const WorkingTree& at, const fs::path& path, const std::optional<std::string>& branch,
                                 Result<WorkAtRisk>& risk, const IndexFacts& index,
                                 const std::optional<fs::path>& commands_in) {
  if (risk && !risk->any()) return ok();
  if (!risk && error::interrupt_exit_signal(risk.error())) return std::move(risk).error();
  // Without the assessment the backup is still possible: it stages everything itself.
  std::string message = branch.value_or(path::name_label(path)) + " (remove --force)";
  std::vector<std::string> unflag = risk ? risk->flagged_paths : std::vector<std::string>{};
  auto backup = at.backup_uncommitted_changes(message, unflag, index.gitlinks);
  if (!backup) {
    std::string sentence = "Failed to back up uncommitted changes; worktree not removed";
    if (!risk)
      sentence += " (to remove it without a backup, run git worktree remove --force " +
                  path::format_path_for_display(path) + ")";
    return std::move(backup).error().context(sentence);
  }
  if (!risk) {
    warn_with_gutter("Cannot list uncommitted changes; discarding worktree contents (--force):",
                     risk.error().full_message());
  } else {
    if (!risk->changes.empty())
      warn_with_gutter("Discarding uncommitted changes (--force):",
                       utils::escape_for_display(utils::join(risk->changes, "\n")));
    if (risk->operation)
      warn_with_gutter(fmt::format("Discarding the {} in progress (--force)", operation_word(*risk->operation)), "");
    if (risk->unreachable_head)
      warn_with_gutter(fmt::format("Detached HEAD {} is on no branch; its commits stay reachable from the backup",
                                   utils::escape_for_display(risk->unreachable_head->substr(0, 12))),
                       "");
  }
  return working_tree::print_recovery_hint(*backup, at.repo(), commands_in);
}

// Refuses what would be lost without --force, or backs it up with --force. `at` is where the
// worktree's files are now.
Result<void> settle_work(const WorkingTree& at, const fs::path& git_dir, const fs::path& path,
                         const std::optional<std::string>& branch, bool force, const IndexFacts& index,
                         bool look_into_submodules, const std::optional<fs::path>& commands_in = std::nullopt) {
  auto risk = assess_work(at, git_dir, index, look_into_submodules);
  std::string name = branch.value_or(path::name_label(path));
  // --force does not override a repository inside: its history is in no backup.
  if (risk && !risk->nested_repositories.empty()) return refusal(*risk, branch, name, path);
  if (force) return back_up_forced_work(at, path, branch, risk, index, commands_in);
  if (!risk) return std::move(risk).error();
  if (risk->any()) return refusal(*risk, branch, name, path);
  return ok();
}

// The worktree's directory, held with an flock(2) while it waits at its staging place, so
// that a sweep knows its owner is alive.
utils::UniqueFd lock_directory(const fs::path& path) {
  utils::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd && ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) fd.reset();
  return fd;
}

bool exists_nofollow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// Puts a staged worktree back at its path after a refusal; when that is impossible the error
// says where its files are.
Error put_back(const fs::path& place, const fs::path& path, Error why) {
  if (::rename(place.c_str(), path.c_str()) == 0) return why;
  Error failed = utils::os_error(errno).context(fmt::format(
      "Cannot move worktree back to {}; its files are @ {}", path::format_path_for_display(path),
      path::format_path_for_display(place)));
  output::eprintln(styling::warning_message(failed.full_message()));
  return why;
}

void prune_admin_entry(const Repository& repo, const fs::path& path) {
  if (auto pruned = git::worktree_prune_state(repo, path, std::nullopt); !pruned)
    debug("Failed to prune worktree entry after rename", pruned.error().full_message());
}

}  // namespace

void stop_fsmonitor_daemon(const WorkingTree& wt, const fs::path& git_dir) {
  // A running daemon listens on a socket in the worktree's git directory; without one there
  // is nothing to stop, and git need not be asked whether it has a daemon at all.
  if (!exists_nofollow(git_dir / "fsmonitor--daemon.ipc")) return;
  if (!git::detail::fsmonitor_daemon_built_in()) return;
  (void)wt.git_cmd({"fsmonitor--daemon", "stop"}).run();
}

// The worktree leaves its path before its changes are judged: from the rename on, nothing
// written through the path can land where the check or the backup has already looked. A
// refusal puts it back.
Result<std::optional<fs::path>> stage_worktree_into_trash(const Repository& repo, const fs::path& path,
                                                          const std::optional<std::string>& branch, bool force,
                                                          const IndexFacts* known, AdminEntry admin,
                                                          const std::function<void()>& beside_check,
                                                          const std::optional<fs::path>& commands_in) {
  WorkingTree wt(path, repo);
  QV_TRY(fs::path git_dir, wt.verified_git_dir());
  // The trash lies inside the main worktree's git directory: never move that worktree.
  if (path::same_path(git_dir, repo.git_common_dir())) return Error::of(GitError(GitError::CannotRemoveMainWorktree{}));
  QV_TRY(LockState lock, wt.lock_reason());
  if (lock) {  // --force does not override a lock
    std::string name = branch ? *branch : path::name_label(path);
    return Error::of(GitError(GitError::WorktreeLocked{std::move(name), path, std::move(lock)}));
  }
  // Neither does it override what no backup can hold: nested worktrees, submodule work.
  QV_TRY_VOID(check_nested_registered(repo, path, git_dir));
  QV_TRY(IndexFacts index, read_index_facts(wt, git_dir, known));
  QV_TRY(bool submodules, check_submodules(wt, git_dir, index, branch));
  // At the staging place git cannot look into submodules (their links are relative), so a
  // submodule checked out at another commit is judged here.
  if (submodules && !force) QV_TRY_VOID(settle_work(wt, git_dir, path, branch, false, index, true));
  stop_fsmonitor_daemon(WorkingTree(path, repo), git_dir);

  fs::path trash = repo.trash_dir();
  std::string name = utils::utf8_lossy(git_dir.filename().native()) + "-" + std::to_string(utils::now_epoch_secs());
  fs::path entry = trash / name;
  // The staging name is no trash entry: a sweep leaves it alone.
  fs::path place = trash / (name + std::string(kStagingSuffix));
  auto in_place = [&](const std::string& why) -> Result<std::optional<fs::path>> {
    debug("Failed to stage worktree into trash, falling back", why);
    QV_TRY_VOID(settle_work(wt, git_dir, path, branch, force, index, true, commands_in));
    return std::optional<fs::path>();
  };
  // Nothing goes into a trash that is a link or no directory of the repository: no sweep
  // would delete it there.
  if (!open_trash(trash, true)) return in_place("the trash is no directory of the repository");
  // rename(2) replaces an empty directory of that name; the entry must not exist at all.
  if (exists_nofollow(entry) || exists_nofollow(place)) return in_place("File exists (os error 17)");
  utils::UniqueFd held = lock_directory(path);
  if (!held) return in_place(utils::os_error(errno).full_message());
  if (::rename(path.c_str(), place.c_str()) != 0) return in_place(utils::os_error(errno).full_message());

  // Named with its git directory: a relative `.git` link resolves from the path it left.
  WorkingTree staged(place, repo, git_dir);
  Result<void> settled = ok();
  {
    std::optional<std::jthread> beside;
    if (beside_check) sync::run_beside(beside, beside_check);
    settled = settle_work(staged, git_dir, path, branch, force, index, !submodules, commands_in);
  }
  if (!settled) return put_back(place, path, std::move(settled).error());
  if (::rename(place.c_str(), entry.c_str()) != 0) {
    Error failed = utils::os_error(errno);
    return put_back(place, path, std::move(failed).context("Failed to stage worktree into trash"));
  }
  held.reset();
  if (admin == AdminEntry::Left) return std::optional<fs::path>(entry);
  // Deleting the entry costs milliseconds (git wrote its index and logs moments ago); a
  // sweep that deletes the staged directory can take it along.
  if (admin == AdminEntry::Delete) {
    prune_admin_entry(repo, path);
  } else if (auto pruned = git::worktree_prune_state(repo, path, entry); !pruned) {
    debug("Failed to prune worktree entry after rename", pruned.error().full_message());
  }
  return std::optional<fs::path>(entry);
}

Result<RemovalOutput> remove_worktree(const Repository& repo, const RefSnapshot& snapshot, const fs::path& path,
                                      const RemovalOptions& options) {
  RemovalOutput out;
  bool deletes = options.branch && options.delete_branch != DeleteBranch::Keep;
  // What the deletion judges by is read while the staged worktree is judged: from the rename
  // on, the removed worktree lists as gone from its path. The HEAD files mostly tell that no
  // worktree has the branch; else git lists the worktrees.
  std::optional<Result<Repository>> fresh;
  bool no_holder = false;
  std::function<void()> list_beside;
  Result<fs::path> own_git_dir = deletes ? WorkingTree(path, repo).git_dir() : Result<fs::path>(fs::path());
  if (deletes)
    list_beside = [&] {
      if (own_git_dir && heads_show_branch(repo, *options.branch, *own_git_dir) == false) {
        no_holder = true;
        return;
      }
      fresh = Repository::at(repo.path());
      if (*fresh) (void)git::list_worktrees(**fresh);
    };
  QV_TRY(out.staged_path, stage_worktree_into_trash(repo, path, options.branch, options.force, options.index,
                                                    deletes ? AdminEntry::Left : AdminEntry::Delete, list_beside,
                                                    options.commands_in));
  if (!out.staged_path) QV_TRY_VOID(git::remove_worktree(repo, path, options.force));
  if (deletes) {
    // No worktree holds the branch: an empty list says as much.
    static const std::vector<WorktreeInfo> kNoHolder;
    const std::vector<WorktreeInfo>* listed = out.staged_path && no_holder ? &kNoHolder : nullptr;
    if (out.staged_path && fresh && *fresh)
      if (auto worktrees = git::list_worktrees(*(*fresh))) listed = *worktrees;
    // The entry goes while the branch is deleted, once the deletion has the list it judges
    // by; without that list the entry goes first, before the deletion lists again.
    std::optional<std::jthread> prune;
    if (out.staged_path) {
      if (listed) {
        sync::run_beside(prune, [&] { prune_admin_entry(repo, path); });
      } else {
        prune_admin_entry(repo, path);
      }
    }
    auto deletion = ref_deletion::delete_branch(repo, snapshot, *options.branch, options.target.value_or("HEAD"),
                                                options.delete_branch == DeleteBranch::Force, listed);
    if (!deletion)
      deletion = Error::of(GitError(GitError::BranchDeletionFailed{*options.branch, path, std::move(deletion).error()}));
    out.branch_deletion = std::move(deletion);
  }
  return out;
}

Result<Repository> open_in_worktree(const Repository& repo, const fs::path& dir, bool same_config) {
  git_common_dir_cache().put_if_absent(dir, repo.git_common_dir());
  QV_TRY(Repository opened, Repository::at(dir));
  // The same worktree reads the same configuration: the one loaded serves.
  auto& from = repo.cache();
  auto& to = opened.cache();
  if (same_config && !to.git_config.is_set() && path::same_path(repo.path(), dir)) {
    std::shared_lock lock(from.git_config_lock);
    if (const GitConfigSnapshot* loaded = from.git_config.get()) to.git_config.set(*loaded);
  }
  return opened;
}

}  // namespace qv::git::remove
