// Running git in a worktree and the facts answered once per directory per process.

#include <fmt/format.h>

#include <cerrno>

#include "shell_exec/command_error.hpp"
#include "git/parse.hpp"
#include "git/repository/diff.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/registry.hpp"
#include "git/repository/working_tree.hpp"
#include "path/canonical.hpp"
#include "utils/io_error.hpp"
#include "utils/text.hpp"

namespace qv::git {

namespace fs = std::filesystem;

// A handle without a named git directory leaves git to find the repository from `path_`. With one,
// both variables are set together, so a missing or stale `.git` link in the directory has no say.
// The scratch variables are added last, and only while the repository has a scratch database.
shell_exec::Cmd WorkingTree::git_cmd(const std::vector<std::string>& args) const {
  shell_exec::Cmd cmd("git");
  cmd.args(args).current_dir(path_).context(working_tree::dir_label(path_)).scrub_git_env();
  if (!named_git_dir_.empty()) cmd.env("GIT_DIR", named_git_dir_.string()).env("GIT_WORK_TREE", path_.string());
  if (const auto& scratch = repo_->scratch())
    for (const auto& [name, value] : scratch->env()) cmd.env(name, value);
  return cmd;
}

Result<shell_exec::Output> working_tree::run_git_checked(const shell_exec::Cmd& cmd, const std::vector<std::string>& args) {
  return checked_git_output(cmd.run(), args);
}

// Takes a finished run, so a caller can start the command its own way. The two failures stay
// distinct: git that could not be run gets the "failed to execute" context, while git that ran and
// exited non-zero becomes a `CommandError` built from its output.
Result<shell_exec::Output> working_tree::checked_git_output(Result<shell_exec::Output> out,
                                                            const std::vector<std::string>& args) {
  if (!out) return std::move(out).error().context(context_failed_to_execute_git(args));
  if (!out->status.success()) return Error::of(errors::CommandError::from_output("git", args, *out));
  return std::move(*out);
}

Result<std::string> WorkingTree::run_command_output(const std::vector<std::string>& args) const {
  QV_TRY(auto out, working_tree::run_git_checked(git_cmd(args), args));
  return std::move(out.stdout_bytes);
}

// Invalid bytes are replaced here, which would alter a file name, so the path queries below read
// `run_command_output` instead.
Result<std::string> WorkingTree::run_command(const std::vector<std::string>& args) const {
  QV_TRY(auto bytes, run_command_output(args));
  return utils::utf8_lossy(bytes);
}

// The three facts below hold their directory's cell from lookup to insertion, so threads
// asking about one new directory share one git run.
fs::path WorkingTree::root() const {
  auto root = root_checked();
  return root ? *root : path_;
}

Result<fs::path> WorkingTree::root_checked() const {
  // A named handle's root is its own path by definition, so neither git nor the cache, which is
  // keyed by path alone, is asked.
  if (!named_git_dir_.empty()) return path_;
  return worktree_root_cache().get_or_try_init(path_, [&]() -> Result<fs::path> {
    QV_TRY(auto out, run_command_output({"rev-parse", "--show-toplevel"}));
    QV_TRY(fs::path line, parse::parse_terminated_path(out));
    auto canon = path::canonicalize(line);
    // errno belongs to the `canonicalize` call just above; another call in between could overwrite
    // it.
    if (!canon) return utils::os_error(errno);
    return *canon;
  });
}

Result<fs::path> working_tree::parse_git_dir_output(const WorkingTree& wt, std::string_view output) {
  QV_TRY(fs::path p, parse::parse_terminated_path(output));
  // git may print a path relative to the directory it ran in, not to this process's own. ".git"
  // printed in /src/app becomes /src/app/.git before it is resolved.
  if (p.is_relative()) p = wt.path() / p;
  auto canon = path::canonicalize(p);
  if (!canon) return utils::os_error(errno).context("Failed to resolve git directory");
  return *canon;
}

Result<fs::path> WorkingTree::git_dir() const {
  if (!named_git_dir_.empty()) return named_git_dir_;
  return worktree_git_dir_cache().get_or_try_init(path_, [&]() -> Result<fs::path> {
    QV_TRY(auto out, run_command_output({"rev-parse", "--git-dir"}));
    return working_tree::parse_git_dir_output(*this, out);
  });
}

std::optional<std::string> WorkingTree::branch() const {
  return worktree_branch_cache().get_or_init(path_, [&] {
    std::optional<std::string> name;
    // A detached HEAD makes this query succeed and print "HEAD", which lacks the prefix and leaves
    // the name empty. On a branch without commits it fails, and `symbolic-ref` still gives the
    // name.
    if (auto full = run_command({"rev-parse", "--symbolic-full-name", "HEAD"})) {
      std::string t(utils::trim(*full));
      // The prefix has 11 characters: "refs/heads/fix/a" gives "fix/a".
      if (t.starts_with("refs/heads/")) name = t.substr(11);
    } else if (auto sym = run_command({"symbolic-ref", "--short", "HEAD"})) {
      name = std::string(utils::trim(*sym));
    }
    return name;
  });
}

Result<RevParseFacts> WorkingTree::prime_rev_parse_cache() const {
  // A cached root is enough to skip git. The git directory and branch are then whatever the caches
  // hold, so they may come back absent and `Unknown`.
  if (auto top = worktree_root_cache().get(path_)) {
    RevParseFacts f{*top, worktree_git_dir_cache().get(path_), {}, true};
    if (auto b = worktree_branch_cache().get(path_))
      f.branch = *b ? BranchFact{BranchFact::Kind::Named, **b} : BranchFact{BranchFact::Kind::Detached, {}};
    return f;
  }
  const std::vector<std::string> args{"rev-parse", "--is-inside-work-tree", "--show-toplevel", "--git-dir",
                                      "--symbolic-full-name", "HEAD"};
  // The exit status is not checked at once, because on a branch without commits git prints the
  // first answers and then fails on HEAD.
  auto run = git_cmd(args).run();
  if (!run) return std::move(run).error().context(context_failed_to_execute_git(args));
  const std::string& out = run->stdout_bytes;
  // A bare repository prints "false" and a directory outside any repository prints nothing; both
  // give the default facts, with no top level.
  if (out.size() < 5 || out.compare(0, 5, "true\n") != 0) return RevParseFacts{};
  bool ok_status = run->status.success();
  std::vector<std::string_view> lines;
  if (!out.empty() && out.back() == '\n') {
    // The last newline is dropped first, so the split adds no empty fifth line.
    std::string_view body(out.data(), out.size() - 1);
    size_t start = 0;
    while (true) {
      size_t nl = body.find('\n', start);
      lines.push_back(body.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
  }
  // Four lines are expected, in the order of the arguments. A path containing a newline yields
  // more, and then only the root is answered, by its own query. A failed run is accepted only if
  // its last line is the bare "HEAD" of a branch without commits.
  if (lines.size() != 4 || (!ok_status && lines[3] != "HEAD")) return RevParseFacts{root(), std::nullopt, {}, true};

  RevParseFacts f;
  f.inside_work_tree = true;
  std::optional<fs::path> top;
  if (utils::is_valid_utf8(lines[1])) top = path::canonicalize(fs::path(std::string(lines[1])));
  if (top) {
    worktree_root_cache().put_if_absent(path_, *top);
    // Read back after the insertion, so that if another thread stored a value first, both return
    // that one.
    f.toplevel = worktree_root_cache().get(path_);
  } else {
    f.toplevel = root();
  }
  if (utils::is_valid_utf8(lines[2])) {
    fs::path gd{std::string(lines[2])};
    if (gd.is_relative()) gd = path_ / gd;
    if (auto c = path::canonicalize(gd)) {
      worktree_git_dir_cache().put_if_absent(path_, *c);
      f.git_dir = worktree_git_dir_cache().get(path_);
    }
  }
  // After a failed run the branch stays `Unknown` and uncached, which leaves `branch()` free to
  // find the name of a branch without commits.
  if (ok_status && utils::is_valid_utf8(lines[3])) {
    std::string h(lines[3]);
    std::optional<std::string> name;
    if (h.starts_with("refs/heads/")) name = h.substr(11);
    worktree_branch_cache().put_if_absent(path_, name);
    auto stored = *worktree_branch_cache().get(path_);
    f.branch = stored ? BranchFact{BranchFact::Kind::Named, *stored} : BranchFact{BranchFact::Kind::Detached, {}};
  }
  return f;
}

std::vector<Result<fs::path>> WorkingTree::git_dirs(const std::vector<WorkingTree>& trees) {
  std::vector<std::optional<fs::path>> cached;
  std::vector<shell_exec::Cmd> cmds;
  for (const auto& t : trees) {
    cached.push_back(worktree_git_dir_cache().get(t.path_));
    // Only the misses get a command, so results are matched by `next`, not by `i`. With trees A,
    // B, C and B cached, result 0 belongs to A and result 1 to C. A failure fills its own tree's
    // slot and leaves the others alone.
    if (!cached.back()) cmds.push_back(t.git_cmd({"rev-parse", "--git-dir"}));
  }
  auto results = cmds.empty() ? std::vector<Result<shell_exec::Output>>{} : shell_exec::run_concurrently(cmds);
  std::vector<Result<fs::path>> out;
  size_t next = 0;
  for (size_t i = 0; i < trees.size(); ++i) {
    if (cached[i]) {
      out.emplace_back(*cached[i]);
      continue;
    }
    if (next >= results.size()) {
      out.emplace_back(Error::msg("run_concurrently returned fewer results than commands"));
      continue;
    }
    auto& r = results[next++];
    if (!r) {
      out.emplace_back(std::move(r).error());
      continue;
    }
    if (!r->status.success()) {
      out.emplace_back(Error::of(errors::CommandError::from_output("git", {"rev-parse", "--git-dir"}, *r)));
      continue;
    }
    auto parsed = working_tree::parse_git_dir_output(trees[i], r->stdout_bytes);
    if (!parsed) {
      out.emplace_back(std::move(parsed).error());
      continue;
    }
    worktree_git_dir_cache().put_if_absent(trees[i].path_, *parsed);
    out.emplace_back(*worktree_git_dir_cache().get(trees[i].path_));
  }
  return out;
}

Result<bool> WorkingTree::is_linked() const {
  QV_TRY(fs::path dir, git_dir());
  // A linked worktree has a directory such as .git/worktrees/x, while the main one uses the common
  // directory itself. Both sides are canonicalised so that a symlink or another spelling does not
  // make them differ.
  return path::canonicalize_lenient(dir) != path::canonicalize_lenient(repo_->git_common_dir());
}

std::optional<std::string> WorkingTree::head_sha() const {
  auto out = run_command({"rev-parse", "HEAD"});
  // Without a commit git may still print "HEAD", but it exits non-zero, so that word is not
  // returned as an id.
  if (!out) return std::nullopt;
  std::string t(utils::trim(*out));
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace qv::git
