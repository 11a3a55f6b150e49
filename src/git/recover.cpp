#include "git/recover.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>

#include "git/git_dir.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/worktrees.hpp"
#include "logging/logging.hpp"
#include "output/stream.hpp"
#include "path/base_directory.hpp"
#include "path/canonical.hpp"
#include "platform/files.hpp"
#include "styling/message.hpp"
#include "utils/test_reset.hpp"

namespace qv::git::recover {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "quorvel::git::recover";

std::atomic<bool> g_announced{false};
[[maybe_unused]] const bool g_reset_registered = utils::on_reset_for_tests([] { g_announced.store(false); });

bool is_dir(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool cwd_exists() {
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) return false;
  return is_dir(buf);
}

// The git directory whose trash holds `dir` (`<git dir>/qv/trash/<entry>/…`), else none.
std::optional<fs::path> trash_owner(const fs::path& dir) {
  for (fs::path entry = dir; entry.has_relative_path(); entry = entry.parent_path()) {
    fs::path trash = entry.parent_path();
    if (trash.filename() != "trash" || trash.parent_path().filename() != "qv") continue;
    fs::path git_dir = trash.parent_path().parent_path();
    if (is_git_dir(git_dir)) return git_dir;
  }
  return std::nullopt;
}

// The git directory whose trash holds the current directory (moved there when another
// process removed its worktree, or deleted since); none as well when -C names the directory
// to work in.
std::optional<fs::path> trash_holding_cwd() {
  if (path::base_directory()) return std::nullopt;
  auto cwd = platform::current_dir_path();
  if (!cwd) return std::nullopt;
  return trash_owner(*cwd);
}

// The repository of `trash_holding_cwd`, opened at its main worktree when it has one.
std::optional<Repository> trash_repository() {
  auto owner = trash_holding_cwd();
  if (!owner) return std::nullopt;
  auto repo = Repository::at(*owner);
  if (!repo) return std::nullopt;
  auto listed = git::list_worktrees(*repo);
  if (listed && !(*listed)->empty() && !(*listed)->front().bare && is_dir((*listed)->front().path)) {
    if (auto main = Repository::at((*listed)->front().path)) return std::move(*main);
  }
  return std::move(*repo);
}

std::optional<Repository> listing(const fs::path& dir, const fs::path& pwd) {
  auto repo = is_repository_dir(dir);
  if (repo && lists_worktree_path(*repo, pwd)) return repo;
  return std::nullopt;
}

// The worktree of `branch`, when its directory is still there.
bool default_worktree_usable(const Repository& repo, const std::string& branch) {
  auto path = git::worktree_for_branch(repo, branch);
  if (!path || !*path) return false;
  auto stale = git::is_stale_worktree_path(repo, **path);
  return stale && !*stale && is_dir(**path);
}

}  // namespace

std::optional<Repository> is_repository_dir(const fs::path& dir) {
  // A linked worktree's `.git` is a file: never taken, its registration is what we look for.
  bool candidate = is_dir(dir / ".git") || is_git_dir(dir);
  if (!candidate) return std::nullopt;
  auto repo = Repository::at(dir);
  if (!repo) return std::nullopt;
  return std::move(*repo);
}

bool lists_worktree_path(const Repository& repo, const fs::path& path) {
  auto list = git::list_worktrees(repo);
  if (!list) return false;
  for (const auto& w : **list) {
    if (w.path == path) return true;
    if (w.prunable && path::same_path(w.path, path)) return true;
  }
  return false;
}


bool current_dir_removed() { return !cwd_exists() || trash_holding_cwd().has_value(); }

std::optional<Repository> find_existing_ancestor() {
  if (auto trashed = trash_repository()) return trashed;
  if (cwd_exists()) return std::nullopt;
  const char* pwd_env = std::getenv("PWD");
  if (!pwd_env || !*pwd_env) return std::nullopt;
  fs::path pwd(pwd_env);
  for (fs::path dir = pwd.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (is_dir(dir)) {
      logging::log(logging::Level::Debug, kTarget, "Deleted CWD recovery: path={}, checking ancestor={}", pwd.string(),
                   dir.string());
      if (auto repo = listing(dir, pwd)) return repo;
      std::error_code ec;
      for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_symlink(type_ec) || !it->is_directory(type_ec)) continue;
        if (auto repo = listing(it->path(), pwd)) return repo;
      }
    }
    if (dir == dir.parent_path()) break;
  }
  return std::nullopt;
}

Result<std::pair<Repository, bool>> recover_deleted_cwd() {
  // A directory in the trash still exists, and git may even open something there: it is
  // looked for first.
  std::optional<Repository> found = trash_repository();
  if (!found) {
    auto current = Repository::current();
    if (current) return std::pair<Repository, bool>{std::move(*current), false};
    found = find_existing_ancestor();
    if (!found) return std::move(current).error();
  }
  // A command may open its repository more than once; the user hears of it once.
  if (!g_announced.exchange(true)) output::eprintln(styling::info_message("Current worktree was removed, recovering..."));
  return std::pair<Repository, bool>{std::move(*found), true};
}

Result<Repository> current_or_recovered() {
  QV_TRY(auto recovered, recover_deleted_cwd());
  return std::move(recovered.first);
}

std::optional<std::string> recover_or_default_branch() {
  std::optional<Repository> repo = trash_repository();
  if (!repo) {
    if (auto current = Repository::current()) {
      repo = std::move(*current);
    } else {
      repo = find_existing_ancestor();
    }
  }
  if (!repo) return std::nullopt;
  if (auto branch = repo->default_branch(); branch && default_worktree_usable(*repo, *branch))
    return "Current directory was removed; to switch to the default branch, run " + styling::underline("qv switch ^");
  return "Current directory was removed; to see worktrees, run " + styling::underline("qv list");
}

}  // namespace qv::git::recover
