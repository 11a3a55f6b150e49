// Backup commits of a worktree's uncommitted work or its index.

#include "git/repository/backup.hpp"

#include "git/repository/repository.hpp"
#include "git/repository/temp_index.hpp"
#include "git/repository/working_tree.hpp"
#include "utils/text.hpp"

namespace qv::git {

namespace {

// The branch the backup is named after; "HEAD" when detached or unknown.
std::string backup_branch_name(const WorkingTree& wt) {
  // On a detached HEAD this run succeeds and prints plain "HEAD", so a missing prefix is an
  // answer, not a failure.
  if (auto full = wt.run_command({"rev-parse", "--symbolic-full-name", "HEAD"})) {
    std::string_view t = utils::trim(*full);
    // The prefix is 11 characters long: "refs/heads/fix/a" gives "fix/a", and the backup goes to
    // refs/qv-backup/fix/a.
    if (t.starts_with("refs/heads/")) return std::string(t.substr(11));
    return "HEAD";
  }
  // rev-parse fails on a branch without a commit, while symbolic-ref can still read its name.
  if (auto sym = wt.run_command({"symbolic-ref", "--short", "HEAD"})) return std::string(utils::trim(*sym));
  return "HEAD";
}

}  // namespace

// Both kinds of backup end here with a finished tree. The commit is made before the ref moves, so
// a failed ref update returns an error though the commit object already exists.
Result<BackupCommit> WorkingTree::create_backup_commit(const std::string& tree, const std::optional<std::string>& parent,
                                                       const std::string& message) const {
  std::vector<std::string> args{"--no-gpg-sign", tree};
  if (parent) args.insert(args.end(), {"-p", *parent});
  auto made = commit_tree(args, message);
  if (!made) return std::move(made).error().context("Failed to create backup commit");
  std::string commit = std::move(*made);
  std::string ref = "refs/qv-backup/" + backup_branch_name(*this);
  // Backups of one branch share a ref, and each run moves it. By default git keeps no reflog for
  // refs outside its usual namespaces, so without --create-reflog the earlier backups would lose
  // their only name.
  auto updated = run_command({"update-ref", "--create-reflog", "-m", message, ref, commit});
  if (!updated) return std::move(updated).error().context("Failed to create backup ref");
  return BackupCommit{std::move(commit), std::move(ref)};
}

// Writes the worktree's real index as it stands, so unstaged edits stay out; write-tree refuses an
// index with unmerged entries.
Result<BackupCommit> WorkingTree::backup_index(const std::string& message) const {
  QV_TRY(std::string out, run_command({"write-tree"}));
  return create_backup_commit(std::string(utils::trim(out)), std::string("HEAD"), message);
}

Result<BackupCommit> WorkingTree::backup_uncommitted_changes(const std::string& message,
                                                             const std::vector<std::string>& unflag,
                                                             const std::vector<std::string>& leave_out) const {
  // A named git directory is named to the copy's commands too.
  QV_TRY(TempIndex index, named_git_dir_.empty() ? create_temp_index() : create_temp_index(named_git_dir_, path_));
  // The flags go before staging and the tree is written last, all on the temporary index, so the
  // user's own staging is left as it was.
  QV_TRY_VOID(index.clear_flags(unflag));
  QV_TRY_VOID(index.stage_changes(config::StageMode::All, leave_out));
  QV_TRY(std::string tree, index.write_tree());
  return create_backup_commit(tree, head_sha(), message);
}

}  // namespace qv::git
