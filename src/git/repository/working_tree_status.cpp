/*
 * Answers what state a checkout is in: changed files, staged changes, a lock, or an unfinished git
 * operation. The `WorkingTree` methods run git or find the git directory, and the free functions
 * interpret the text, exit code or marker files. `status_lines`, `is_dirty` and
 * `has_staged_changes` ask git at each call, while `status_snapshot` keeps the first successful
 * text per directory in a process-wide map. Once a checkout has changed, `forget_checkout_state`
 * has to drop that text and the cached branch, or later callers get the old answers.
 */
#include "git/repository/working_tree_status.hpp"

#include "git/repository/history.hpp"
#include "shell_exec/command_error.hpp"
#include "git/concurrent_map.hpp"
#include "git/error.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/registry.hpp"
#include "git/repository/working_tree.hpp"
#include "path/canonical.hpp"
#include "utils/file.hpp"
#include "utils/io_error.hpp"
#include "utils/test_reset.hpp"
#include "utils/text.hpp"

#include <cerrno>
#include <system_error>

namespace qv::git::working_tree {

namespace fs = std::filesystem;

namespace {

bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);  // follows links; any error counts as absent
}

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

// The first marker found wins, so the order matters. A stopped rebase can also leave
// CHERRY_PICK_HEAD, hence the rebase directories come first; a bisect can stay open during other
// operations, hence it comes last.
std::optional<OperationState> operation_state_at(const fs::path& git_dir) {
  if (entry_exists(git_dir / "MERGE_HEAD")) return OperationState::Merge;
  if (entry_exists(git_dir / "rebase-merge")) return OperationState::Rebase;
  if (entry_exists(git_dir / "rebase-apply")) return OperationState::Rebase;
  if (entry_exists(git_dir / "CHERRY_PICK_HEAD")) return OperationState::CherryPick;
  if (entry_exists(git_dir / "REVERT_HEAD")) return OperationState::Revert;
  // In a series of picks or reverts the HEAD marker can be gone between two commits while steps
  // remain. The first word of the list then tells which it is: "pick 1a2b3c4 Fix" means a
  // cherry-pick. An unreadable file is passed over.
  if (auto todo = utils::read_file(git_dir / "sequencer" / "todo"); todo && utils::is_valid_utf8(*todo)) {
    std::string_view t = *todo;
    while (!t.empty() && space(t.front())) t.remove_prefix(1);
    size_t end = 0;
    while (end < t.size() && !space(t[end])) ++end;
    std::string_view word = t.substr(0, end);
    if (word == "pick") return OperationState::CherryPick;
    if (word == "revert") return OperationState::Revert;
  }
  if (entry_exists(git_dir / "BISECT_LOG")) return OperationState::Bisect;
  return std::nullopt;
}

Result<LockState> read_lock_state(const fs::path& git_dir) {
  int err = 0;
  auto text = utils::read_file(git_dir / "locked", &err);
  if (!text) {
    // Only a missing file means unlocked; other read errors are reported, so a lock that cannot be
    // read does not pass for none. An empty file gives a present but empty string, so callers must
    // test for the value, not for its text.
    if (err == ENOENT) return LockState{};
    return utils::os_error(err).context("Failed to read worktree lock");
  }
  if (!utils::is_valid_utf8(*text))
    return utils::io_error(utils::IoKind::InvalidData, "stream did not contain valid UTF-8").context("Failed to read worktree lock");
  return LockState{std::string(utils::trim(*text))};
}

std::vector<std::string> split_status_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

namespace {

// A path as git quotes it (C's way: `"a\tb"`, octal for other bytes) at the start of `text`,
// and the rest after it; none when it is not closed or an escape is not git's.
std::optional<std::pair<std::string, std::string_view>> unquote_path(std::string_view text) {
  std::string out;
  // Starts after the opening quote, which the callers have already checked for.
  size_t i = 1;
  while (i < text.size() && text[i] != '"') {
    char c = text[i++];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i >= text.size()) return std::nullopt;
    char e = text[i++];
    switch (e) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case '\\': case '"': out += e; break;
      default: {
        // An octal escape has three digits and the first is at most 3, which keeps the value
        // within a byte: \303 is 3*64 + 0*8 + 3 = 195. `i` is already past the first digit, so two
        // more must remain.
        if (e < '0' || e > '3' || i + 2 > text.size()) return std::nullopt;
        int value = e - '0';
        for (int k = 0; k < 2; ++k) {
          char d = text[i++];
          if (d < '0' || d > '7') return std::nullopt;
          value = value * 8 + (d - '0');
        }
        out += static_cast<char>(value);
      }
    }
  }
  // The text ended before a closing quote.
  if (i >= text.size()) return std::nullopt;
  return std::pair{std::move(out), text.substr(i + 1)};
}

}  // namespace

std::optional<std::string> status_line_path(std::string_view line) {
  if (line.size() < 4 || line[2] != ' ') return std::nullopt;
  std::string_view rest = line.substr(3);
  const bool two = line[0] == 'R' || line[0] == 'C' || line[1] == 'R' || line[1] == 'C';
  constexpr std::string_view kArrow = " -> ";
  if (two) {  // "R  old -> new": the new path
    if (rest.starts_with('"')) {
      auto old = unquote_path(rest);
      if (!old || !old->second.starts_with(kArrow)) return std::nullopt;
      rest = old->second.substr(kArrow.size());
    } else {
      // git quotes a name holding spaces in this format, so in an unquoted old name the first
      // arrow is the separator.
      size_t arrow = rest.find(kArrow);
      if (arrow == std::string_view::npos) return std::nullopt;
      rest = rest.substr(arrow + kArrow.size());
    }
  }
  if (!rest.starts_with('"')) return std::string(rest);
  auto path = unquote_path(rest);
  // Anything after the closing quote makes the line malformed.
  if (!path || !path->second.empty()) return std::nullopt;
  return std::move(path->first);
}

}  // namespace qv::git::working_tree

namespace qv::git {

namespace {
// Worktree path -> the first successful status snapshot of this process (a test case
// starts with none).
PathOnceMap<std::string>& status_cache() {
  static constinit utils::Renewable<PathOnceMap<std::string>> cache;
  return cache.get();
}
}  // namespace

// The cached root and git directory are kept, since switching branches moves neither.
void working_tree::forget_checkout_state(const std::vector<fs::path>& worktrees) {
  for (const auto& path : worktrees) {
    status_cache().forget(path);
    worktree_branch_cache().forget(path);
  }
}

Result<std::vector<std::string>> WorkingTree::status_lines() const {
  // Both options are spelled out so that the user's configuration cannot hide untracked files or
  // submodule changes.
  QV_TRY(auto text, run_command({"status", "--porcelain", "--untracked-files=normal", "--ignore-submodules=none"}));
  return working_tree::split_status_lines(text);
}

Result<bool> WorkingTree::is_dirty() const {
  // Keep these arguments equal to those in `status_lines`, or this answer and `ensure_clean` could
  // disagree.
  QV_TRY(auto text, run_command({"status", "--porcelain", "--untracked-files=normal", "--ignore-submodules=none"}));
  return !utils::trim(text).empty();
}

Result<std::vector<std::string>> WorkingTree::scratch_excludes() const {
  std::vector<std::string> out;
  const auto& scratch = repo_->scratch();
  if (!scratch) return out;
  fs::path root_dir = path::canonicalize_lenient(root());
  fs::path dir = path::canonicalize_lenient(scratch->objects_dir);
  auto rel = dir.lexically_relative(root_dir);
  // A scratch directory outside the checkout needs no exclusion, and "." would exclude the whole
  // checkout. For root /r and objects in /r/tmp/obj the result is ":(top,exclude,literal)tmp/obj",
  // where `literal` keeps characters such as * from acting as patterns.
  if (rel.empty() || rel == "." || *rel.begin() == "..") return out;
  out.push_back(":(top,exclude,literal)" + rel.generic_string());
  return out;
}

Result<std::string> WorkingTree::status_snapshot() const {
  // Concurrent callers for one directory wait for the first run instead of starting their own.
  return status_cache().get_or_try_init(path_, [&]() -> Result<std::string> {
    // Without optional locks git does not write back a refreshed index, so this read does not get
    // in the way of another git command.
    std::vector<std::string> args{"--no-optional-locks", "status", "--porcelain", "--untracked-files=normal"};
    QV_TRY(auto excludes, scratch_excludes());
    args.insert(args.end(), excludes.begin(), excludes.end());
    return run_command(args);
  });
}

Result<void> WorkingTree::ensure_clean(std::string_view action, std::optional<std::string> branch, bool force_hint) const {
  // Asks git afresh, as the cached snapshot could miss edits made since it was taken.
  QV_TRY(auto lines, status_lines());
  if (lines.empty()) return ok();
  return Error::of(GitError(GitError::UncommittedChanges{std::string(action), std::move(branch), force_hint, std::move(lines)}));
}

Result<bool> WorkingTree::has_staged_changes() const {
  return working_tree::index_differs_from_head(*this, [&](const std::vector<std::string>& args) { return git_cmd(args); });
}

Result<bool> working_tree::index_differs_from_head(const WorkingTree& wt, const CmdBuilder& make_cmd) {
  std::string base;
  if (auto head = wt.head_sha()) {
    base = *head;
  } else {
    // With no commit to compare against, the empty tree makes each staged file count as a
    // difference.
    QV_TRY(std::string_view empty, git::empty_tree_sha(wt.repo()));
    base = empty;
  }
  // Files merely marked intent-to-add do not count as staged.
  std::vector<std::string> args{"diff-index", "--ignore-submodules=none", "--cached", "--ita-invisible-in-index",
                                "--quiet", "--end-of-options", base};
  auto out = make_cmd(args).run();
  if (!out) return std::move(out).error().context(context_failed_to_execute_git(args));
  // Exit 1 is an answer here, not a failure, so `run_git_checked` would not do; other codes become
  // errors.
  if (out->status.code == 0) return false;
  if (out->status.code == 1) return true;
  return Error::of(errors::CommandError::from_output("git", args, *out));
}

Result<LockState> WorkingTree::lock_reason() const {
  QV_TRY(auto dir, git_dir());
  return working_tree::read_lock_state(dir);
}

std::optional<OperationState> WorkingTree::operation_state(const fs::path& git_dir) {
  return working_tree::operation_state_at(git_dir);
}

}  // namespace qv::git
