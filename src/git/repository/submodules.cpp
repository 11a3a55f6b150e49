// Submodules, worktree ownership and the recovery hint of a backup.

#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>

#include "git/error.hpp"
#include "git/repository/backup.hpp"
#include "git/repository/history.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/working_tree.hpp"
#include "output/stream.hpp"
#include "path/canonical.hpp"
#include "path/command.hpp"
#include "styling/format.hpp"
#include "styling/message.hpp"
#include "utils/text.hpp"

namespace qv::git {

namespace fs = std::filesystem;

namespace {

// The worktree's gitlink paths (one `git ls-files --stage`).
Result<std::vector<std::string>> index_gitlinks(const WorkingTree& wt) {
  QV_TRY(std::string out, wt.run_command_output({"ls-files", "--stage", "-z"}));
  std::vector<std::string> gitlinks;
  std::string_view rest = out;
  while (!rest.empty()) {
    size_t end = rest.find('\0');
    std::string_view record = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    size_t tab = record.find('\t');
    if (record.starts_with("160000 ") && tab != std::string_view::npos) gitlinks.emplace_back(record.substr(tab + 1));
  }
  return gitlinks;
}

}  // namespace

Result<bool> WorkingTree::has_initialized_submodules() const {
  QV_TRY(std::vector<std::string> gitlinks, index_gitlinks(*this));
  return has_initialized_submodules(gitlinks);
}

// `git submodule status --recursive` is a script of many git processes: it runs only when a
// submodule is checked out (its directory holds a `.git`, file or directory); one inside a
// submodule that is not checked out cannot be either.
Result<bool> WorkingTree::has_initialized_submodules(const std::vector<std::string>& gitlinks) const {
  struct stat st {};
  bool populated = std::any_of(gitlinks.begin(), gitlinks.end(), [&](const std::string& dir) {
    return ::lstat((path_ / dir / ".git").c_str(), &st) == 0;
  });
  if (!populated) return false;
  QV_TRY(std::string out, run_command({"submodule", "status", "--recursive"}));
  for (std::string_view line : styling::format::split_lines(out))
    if (!line.empty() && line.front() != '-') return true;  // "-": not initialized
  return false;
}

Result<fs::path> WorkingTree::verified_git_dir() const {
  const fs::path& common = repo_->git_common_dir();
  auto not_ours = [&](std::optional<fs::path> occupant) {
    return Error::of(GitError(GitError::WorktreePathNotOurs{path_, std::move(occupant)}));
  };
  auto git_dir = repository::git_dir_of_worktree(path_);
  if (!git_dir) return not_ours(std::nullopt);
  if (path::same_path(*git_dir, common)) return common;
  if (!path::same_path(git_dir->parent_path(), common / "worktrees")) return not_ours(std::nullopt);
  auto named = working_tree::read_gitdir_file(*git_dir);
  if (!named) return not_ours(std::nullopt);
  std::error_code ec;
  if (!fs::is_directory(*named, ec) || !path::same_path(*named, path_)) return not_ours(*named);
  return *git_dir;
}

Result<void> working_tree::print_recovery_hint(const BackupCommit& backup, const Repository& repo,
                                               const std::optional<fs::path>& commands_in) {
  QV_TRY(std::string short_id, git::head_short_sha(repo, backup.commit));
  output::eprintln(styling::hint_message(
      fmt::format("Backup created @ {} ({})", styling::underline(backup.backup_ref), short_id)));
  std::string branch = "recovery/" + short_id;
  // qv makes no worktree path of a repository path that is no UTF-8: git makes the branch.
  if (!utils::is_valid_utf8(repo.git_common_dir().native())) {
    auto command = path::ShellCommand::git(repo.git_common_dir()).arg("branch").operands({branch, backup.commit});
    output::eprintln(styling::hint_message(fmt::format("To recover on a new branch, run {}", styling::underline(command))));
    return ok();
  }
  auto command = path::ShellCommand::qv(commands_in)
                     .args({"switch", "--create", "--base", backup.commit, "--no-hooks"})
                     .operands({branch});
  output::eprintln(
      styling::hint_message(fmt::format("To recover in a new worktree, run {}", styling::underline(command))));
  return ok();
}

}  // namespace qv::git
