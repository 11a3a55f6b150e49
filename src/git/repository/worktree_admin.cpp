// Worktree administration entries under <git common dir>/worktrees/ and removal by git.

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "git/error.hpp"
#include "git/repository/git_cmd.hpp"
#include "git/repository/history.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/working_tree.hpp"
#include "git/repository/worktrees.hpp"
#include "logging/logging.hpp"
#include "path/canonical.hpp"
#include "path/path.hpp"
#include "shell_exec/command_error.hpp"
#include "utils/fs.hpp"
#include "utils/io_error.hpp"
#include "utils/text.hpp"

namespace qv::git::repository::worktrees {

namespace fs = std::filesystem;

// Whether something is at `p` (links followed): "not found" and "not a directory" are no.
Result<bool> path_exists(const fs::path& p) {
  // Links are followed, so a dangling link counts as absent. Any other failure, such as a
  // directory that may not be searched, comes back as an error, so that no caller takes a path it
  // cannot see for a missing one.
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return utils::os_error(errno).context("Failed to check " + path::format_path_for_display(p));
}

}  // namespace qv::git::repository::worktrees

namespace qv::git {

namespace fs = std::filesystem;
using repository::worktrees::path_exists;

namespace {

constexpr std::string_view kAdminTarget = "quorvel::git::repository";
// The name an administrative entry takes inside the directory that keeps it.
constexpr const char* kKeptAdminEntry = ".qv-admin-entry";

// What is left in a directory git failed to remove: names sorted bytewise, "/" after
// directories; none when it cannot be listed or is empty.
std::optional<std::vector<std::string>> remaining_entries(const fs::path& dir) {
  // A listing that breaks off midway keeps the names read so far; only one that cannot be opened,
  // or that yields no name, gives none.
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = utils::utf8_lossy(it->path().filename().native());
    // Kept apart from `ec`, so an entry whose type cannot be read is merely listed without a slash
    // and does not end the loop. A link to a directory gets the slash too.
    std::error_code type_ec;
    if (it->is_directory(type_ec)) name += '/';
    names.push_back(std::move(name));
  }
  if (names.empty()) return std::nullopt;
  // The slash is already part of the name here and counts in the order: `lib.txt` comes before
  // `lib/`, as "." sorts before "/".
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// An entry is recognised by the worktree its gitdir file names, never by its own name alone, since
// two worktrees with the same directory name get different entry names. The guess by name only
// saves reading the others.
Result<WorktreeAdminEntry> worktree_admin_dir(const Repository& repo, const fs::path& worktree) {
  fs::path admin_root = repo.git_common_dir() / "worktrees";
  auto entry_at = [&](const fs::path& dir) -> std::optional<WorktreeAdminEntry> {
    auto named = working_tree::read_gitdir_file(dir);
    // Hands back the path as the entry records it, which may be spelled differently from the
    // caller's `worktree`.
    if (named && path::same_path(*named, worktree)) return WorktreeAdminEntry{dir, *named};
    return std::nullopt;
  };
  // git names the entry after the worktree's directory unless that name is taken: look there
  // first.
  if (fs::path name = worktree.filename(); !name.empty() && name != "." && name != "..")
    if (auto entry = entry_at(admin_root / name)) return *entry;
  std::error_code ec;
  fs::directory_iterator it(admin_root, ec);
  // A repository without a `worktrees` directory ends here, with the read error rather than the
  // "No worktree registered" message.
  if (ec) return utils::os_error(ec.value()).context("Failed to read " + path::format_path_for_display(admin_root));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (auto entry = entry_at(it->path())) return *entry;
  }
  return Error::msg("No worktree registered @ " + path::format_path_for_display(worktree));
}

// Drops the administrative entry of a worktree whose checkout is gone, by moving it into `keep_in`
// where that works and by deletion otherwise. Both checks run under the exclusive lock right
// before the entry goes; a check that itself fails leaves the entry in place.
Result<void> worktree_prune_state(const Repository& repo, const fs::path& worktree, const std::optional<fs::path>& keep_in) {
  // list_worktrees_streamed holds the shared side while it runs git itself, so that run does not
  // meet a half-deleted entry.
  std::unique_lock lock(repo.worktree_lock());
  QV_TRY(WorktreeAdminEntry entry, worktree_admin_dir(repo, worktree));
  QV_TRY(bool locked, path_exists(entry.admin_dir / "locked"));
  if (locked) return Error::msg("Worktree @ " + path::format_path_for_display(worktree) + " is locked");
  QV_TRY(bool alive, path_exists(entry.worktree / ".git"));
  if (alive)
    return Error::msg("Worktree @ " + path::format_path_for_display(worktree) + " is no longer stale; its .git exists");
  // Never over anything there: a name the directory holds already keeps the entry here.
  if (keep_in && utils::rename_noreplace(entry.admin_dir.c_str(), (*keep_in / kKeptAdminEntry).c_str()) == 0)
    return ok();
  std::error_code ec;
  // Reached without `keep_in` and also after any failed rename, for instance one across
  // filesystems: keeping the entry is an extra, dropping it is the task. An entry already gone is
  // no error to remove_all.
  fs::remove_all(entry.admin_dir, ec);
  if (ec) return utils::os_error(ec.value()).context("Failed to delete " + path::format_path_for_display(entry.admin_dir));
  return ok();
}

Result<void> remove_worktree(const Repository& repo, const fs::path& worktree, bool force) {
  WorkingTree wt(worktree, repo);
  bool submodules = false;
  if (!force) {
    // Asked only without `force`, which passes --force whatever the answer; git refuses to remove
    // a worktree with initialized submodules otherwise.
    QV_TRY(submodules, wt.has_initialized_submodules());
  }
  Repository::Args args{"worktree", "remove"};
  if (force || submodules) args.emplace_back("--force");
  args.push_back(worktree.string());

  std::unique_lock lock(repo.worktree_lock());
  // The --force added for submodules also turns off git's own refusal of a dirty worktree, so
  // ensure_clean has to stand in for it, under the lock and just before git runs.
  if (!force && submodules) {
    QV_TRY_VOID(wt.ensure_clean("remove worktree with submodules", wt.branch(), false));
    logging::log(logging::Level::Debug, kAdminTarget, "Using --force for worktree removal due to initialized submodules");
  }
  // Read before git runs, because a removal that fails halfway may leave no checkout to ask for
  // its branch.
  std::string label = wt.branch().value_or(path::name_label(worktree));
  auto out = detail::run_captured(detail::repo_command(repo, args));
  if (out && out->status.success()) return ok();
  // Either git ran and refused, which gives its command error, or it could not be run at all; both
  // are wrapped with what is still in the directory.
  Error failure = out ? detail::command_error(args, *out)
                      : std::move(out).error().context(context_failed_to_execute_git(args));
  return Error::of(GitError(GitError::WorktreeRemovalFailed{std::move(label), worktree, std::move(failure),
                                                            remaining_entries(worktree)}));
}

// Runs git against an administrative directory from the handle's own path, so it works when the
// worktree itself is gone; `label_dir` only names the run. The bool is the yes or no read from
// git's exit status, and the output comes along for callers that need it.
Result<std::pair<bool, GitOutput>> Repository::run_git_with_git_dir(const fs::path& git_dir, const Args& args,
                                                                    const fs::path& label_dir) const {
  // Has to precede the subcommand, as git accepts --git-dir only among its global options.
  Args all{"--git-dir=" + git_dir.string()};
  all.insert(all.end(), args.begin(), args.end());
  shell_exec::Cmd cmd("git");
  cmd.args(all).current_dir(path_).context(working_tree::dir_label(label_dir)).scrub_git_env();
  auto out = cmd.run();
  if (!out) return std::move(out).error().context(context_failed_to_execute_git(all));
  QV_TRY(bool answer, detail::exit_answer(all, *out));
  return std::pair<bool, GitOutput>{answer, std::move(*out)};
}

// Works from the administrative entry alone, so staged work is found even after the worktree's
// files have disappeared. An operation in progress is reported first, without looking at the
// index.
Result<WorktreeStagedState> worktree_has_staged_changes(const Repository& repo, const fs::path& worktree) {
  QV_TRY(WorktreeAdminEntry entry, worktree_admin_dir(repo, worktree));
  if (auto op = WorkingTree::operation_state(entry.admin_dir))
    return WorktreeStagedState{WorktreeStagedState::Kind::InProgress, op};
  QV_TRY(bool has_index, path_exists(entry.admin_dir / "index"));
  // Without this, git would take the missing index for an empty one and report every file of HEAD
  // as a staged deletion.
  if (!has_index) return WorktreeStagedState{};
  QV_TRY(auto head, repo.run_git_with_git_dir(entry.admin_dir, {"rev-parse", "--verify", "--quiet", "HEAD"}, worktree));
  std::string base;
  if (head.first) {
    base = std::string(utils::trim(head.second.stdout_text()));
  } else {
    // HEAD names no commit yet on an unborn branch; against the empty tree, whatever the index
    // holds counts as staged.
    QV_TRY(std::string_view empty, empty_tree_sha(repo));
    base = empty;
  }
  QV_TRY(auto diff, repo.run_git_with_git_dir(entry.admin_dir,
                                         {"diff-index", "--ignore-submodules=none", "--cached", "--quiet", base, "--"},
                                         worktree));
  // exit 0: the index matches the base.
  return diff.first ? WorktreeStagedState{} : WorktreeStagedState{WorktreeStagedState::Kind::Staged, std::nullopt};
}

}  // namespace qv::git
