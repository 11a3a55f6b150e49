/*
 * Finds git's directories on disk and opens the Repository handles through which git commands are
 * run. Opening a handle resolves the common directory first, since that path selects the worktree
 * lock shared within the process; the cache cells are then created and filled with configuration
 * already at hand. The run methods build their command from the handle and differ in how they
 * treat a non-zero exit: as an error, as plain output for the caller, or as a yes or no.
 */
#include "git/repository/repository.hpp"
#include "utils/file.hpp"
#include "utils/text.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <fstream>
#include <sstream>

#include "config/loading/load.hpp"
#include "git/parse.hpp"
#include "shell_exec/command_error.hpp"
#include "trace/emit.hpp"
#include "git/repository/git_cmd.hpp"
#include "git/repository/registry.hpp"
#include "path/canonical.hpp"
#include "path/base_directory.hpp"
#include "utils/io_error.hpp"

namespace qv::git {

namespace fs = std::filesystem;

std::string context_failed_to_execute_git(const std::vector<std::string>& args) {
  return "Failed to execute: " + errors::quoted_command_line("git", args);
}


}  // namespace qv::git

namespace qv::git::working_tree {

// Turns the path in a "gitdir" file into a worktree root. A relative path counts from the
// directory holding the file, and a final ".git" is dropped: "/w/feature/.git" gives "/w/feature".
Result<fs::path> gitdir_file_path(const fs::path& dir) {
  int err = 0;
  auto text = utils::read_file(dir / "gitdir", &err);
  if (!text) return utils::os_error(err);
  QV_TRY(fs::path p, parse::parse_trimmed_path(*text));
  if (p.is_relative()) p = dir / p;
  if (p.filename() == ".git") p = p.parent_path();
  return p;
}

Result<fs::path> read_gitdir_file(const fs::path& dir) {
  QV_TRY(fs::path p, gitdir_file_path(dir));
  return path::canonicalize_lenient(p);
}

}  // namespace qv::git::working_tree

namespace qv::git::repository {

// The test is exact equality with the context that resolve_git_common_dir adds, so both must use
// the same constant.
bool outside_repository(const Error& error) { return error.message() == kNotInRepository; }

Result<fs::path> resolve_git_common_dir(const fs::path& dir) {
  // The key is the directory as passed, before any canonicalization. Failures are not cached, so a
  // directory that becomes a repository later is found.
  if (auto hit = git_common_dir_cache().get(dir)) return *hit;
  trace::emit::SpanGuard span("resolve_git_common_dir");
  const std::vector<std::string> args = {"rev-parse", "--git-common-dir"};
  detail::GitCommand cmd{args, dir, {}, {}};
  auto out = detail::run_captured(cmd);
  if (!out) return std::move(out).error().context(context_failed_to_execute_git(args));
  if (!out->status.success()) {
    Error failed = detail::command_error(args, *out);
    if (out->stderr_bytes.find("not a git repository") == std::string::npos) return failed;
    return std::move(failed).context(std::string(kNotInRepository));
  }
  QV_TRY(fs::path p, parse::parse_terminated_path(out->stdout_bytes));
  // Git may answer relative to the directory it ran in: ".git" asked from "/r" becomes "/r/.git".
  if (p.is_relative()) p = dir / p;
  auto canon = path::canonicalize(p);
  // errno still belongs to canonicalize here, so no other call may come between the two.
  if (!canon) return utils::os_error(errno).context("Failed to resolve git common directory");
  git_common_dir_cache().put(dir, *canon);
  return *canon;
}

// Accepts both forms of ".git": a directory, or a file whose text after the 8 characters "gitdir:
// " is the path, taken from `dir` when relative. A missing, malformed or dangling entry gives no
// result, not an error.
std::optional<fs::path> git_dir_of_worktree(const fs::path& dir) {
  fs::path dotgit = dir / ".git";
  struct stat st {};
  if (::stat(dotgit.c_str(), &st) != 0) return std::nullopt;
  fs::path candidate;
  if (S_ISDIR(st.st_mode)) {
    candidate = dotgit;
  } else if (S_ISREG(st.st_mode)) {
    auto text = utils::read_file(dotgit);
    if (!text || text->size() < 8 || text->compare(0, 8, "gitdir: ") != 0) return std::nullopt;
    auto p = parse::parse_trimmed_path(std::string_view(*text).substr(8));
    if (!p) return std::nullopt;
    candidate = p->is_relative() ? dir / *p : *p;
  } else {
    return std::nullopt;
  }
  auto canon = path::canonicalize(candidate);
  if (!canon) return std::nullopt;
  std::error_code ec;
  if (!fs::is_directory(*canon, ec)) return std::nullopt;
  return canon;
}

}  // namespace qv::git::repository

namespace qv::git {

Result<Repository> Repository::current() { return at(path::base_directory_or_dot()); }

Result<Repository> Repository::at(const fs::path& dir) {
  Repository r;
  r.path_ = dir;
  QV_TRY(r.git_common_dir_, repository::resolve_git_common_dir(r.path_));
  // Handles opened from different worktrees of one repository resolve to the same common directory
  // and so get the same mutex.
  r.worktree_lock_ = worktree_locks().get_or_insert_with(r.git_common_dir_, [] { return std::make_shared<std::shared_mutex>(); });
  r.cache_ = std::make_shared<RepositoryCacheCells>();
  if (auto snap = config_snapshot_cache().get(r.path_)) r.cache_->git_config.set(**snap);
  if (const auto* user = config::PREWARMED_USER_CONFIG.get()) r.cache_->user_config.set(*user);
  return r;
}

// The copy shares the cache cells with this handle, so answers memoized through one are visible
// through the other; just the scratch database differs.
Repository Repository::with_scratch(std::shared_ptr<ScratchObjectDb> scratch) const {
  Repository r = *this;
  r.scratch_ = std::move(scratch);
  return r;
}

WorkingTree Repository::current_worktree() const {
  return WorkingTree(path::canonicalize(path_).value_or(path_), *this);
}

// The recorded root is accepted only if its own ".git" leads back to this common directory, which
// rules out a stale or foreign path.
std::optional<fs::path> Repository::worktree_root_from_gitdir_file() const {
  auto wt = working_tree::read_gitdir_file(git_common_dir_);
  if (!wt) return std::nullopt;
  auto gd = repository::git_dir_of_worktree(*wt);
  if (!gd || *gd != git_common_dir_) return std::nullopt;
  return *wt;
}

Result<std::string> Repository::run_git_bytes(const Args& args, std::optional<std::chrono::milliseconds> timeout) const {
  auto cmd = detail::repo_command(*this, args);
  cmd.timeout = timeout;
  QV_TRY(GitOutput out, detail::run_captured(cmd));
  if (!out.status.success()) return detail::command_error(args, out);
  return std::move(out.stdout_bytes);
}

// Invalid UTF-8 is replaced in the result, so output whose exact bytes matter, such as file names,
// belongs to run_git_bytes.
Result<std::string> Repository::run_git(const Args& args, std::optional<std::chrono::milliseconds> timeout) const {
  QV_TRY(std::string bytes, run_git_bytes(args, timeout));
  return utils::utf8_lossy(bytes);
}

// A non-zero exit is returned as output, and the caller must look at the status; an error here
// means the command could not be run.
Result<GitOutput> Repository::run_git_output(const Args& args) const {
  auto out = detail::run_captured(detail::repo_command(*this, args));
  if (!out) return std::move(out).error().context(context_failed_to_execute_git(args));
  return std::move(*out);
}

Result<bool> Repository::run_git_check(const Args& args) const {
  QV_TRY(GitOutput out, run_git_output(args));
  return detail::exit_answer(args, out);
}

}  // namespace qv::git
