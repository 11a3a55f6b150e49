#include "commands/step/relocate/moves.hpp"

#include <sys/stat.h>

#include <system_error>

#include "commands/step/relocate/report.hpp"
#include "git/repository/repository.hpp"
#include "git/repository/working_tree.hpp"
#include "git/repository/worktrees.hpp"
#include "git/repository_places.hpp"
#include "hooks/process.hpp"
#include "output/global.hpp"
#include "output/handlers.hpp"
#include "output/stream.hpp"
#include "path/backup.hpp"
#include "path/canonical.hpp"
#include "path/path.hpp"
#include "styling/message.hpp"
#include "utils/io_error.hpp"
#include "utils/text.hpp"

namespace qv::commands::step::relocate {

namespace {

using styling::hint_message;
using styling::warning_message;

// Something is at the path; a dangling symbolic link counts.
bool present(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// The key of a path in the plan's index: its canonical form, the path itself when it
// cannot be resolved.
std::string index_key(const fs::path& p) { return path::canonicalize(p).value_or(p).native(); }

void block(RelocationPlan& plan, size_t i, SkipReason reason) {
  plan.blocked.insert(i);
  plan.skipped.push_back(skipped(plan.candidates[i].branch(), reason));
}

// What sits at a candidate's target right now.
struct TargetState {
  enum class Kind {
    Free,       // nothing
    Occupied,   // a path that is no pending candidate's worktree
    HeldBy,     // the worktree of pending candidate `other`
    BlockedBy,  // the worktree of candidate `other`, which stays
  };
  Kind kind = Kind::Free;
  size_t other = 0;
};

TargetState target_state(const RelocationPlan& plan, size_t i) {
  const fs::path& target = plan.candidates[i].expected_path;
  if (!present(target)) return {};
  auto found = plan.path_index.find(index_key(target));
  if (found == plan.path_index.end()) return {TargetState::Kind::Occupied};
  size_t j = found->second;
  if (plan.blocked.contains(j)) return {TargetState::Kind::BlockedBy, j};
  // A candidate that is done has left its path; something there now (the main worktree's
  // old directory, or a directory made since) would swallow the worktree moved into it.
  if (plan.done.contains(j)) return {TargetState::Kind::Occupied};
  return {TargetState::Kind::HeldBy, j};
}

// The warning and record of a target that cannot be moved into; false for a free target
// or one still held by a pending candidate.
bool skip_unless_movable(RelocationPlan& plan, size_t i, const TargetState& state) {
  const RelocationCandidate& c = plan.candidates[i];
  switch (state.kind) {
    case TargetState::Kind::Free:
    case TargetState::Kind::HeldBy:
      return false;
    case TargetState::Kind::Occupied:
      output::eprintln(warning_message("Skipping " + shown_branch(c.branch()) + " (path already exists @ " +
                                       shown_path(c.expected_path) + ")"));
      block(plan, i, SkipReason::TargetOccupied);
      return true;
    case TargetState::Kind::BlockedBy:
      output::eprintln(warning_message("Skipping " + shown_branch(c.branch()) + " (blocked by " +
                                       shown_branch(plan.candidates[state.other].branch()) +
                                       ", which can't be relocated)"));
      block(plan, i, SkipReason::TargetBlocked);
      return true;
  }
  return false;
}

// One run of the mover: git runs in the main worktree.
struct Mover {
  RelocationPlan& plan;
  const std::string& default_branch;
  git::WorkingTree main;
  std::optional<ShellCwd> cwd;

  Result<std::string> git(const std::vector<std::string>& args) const { return main.run_command(args); }

  // `git worktree move`, which needs the target's parent directory to exist: a new
  // template may put worktrees below a directory nobody made yet.
  Result<void> git_move(const fs::path& from, const fs::path& to, const std::string& context) const {
    std::error_code ec;
    fs::create_directories(to.parent_path(), ec);
    if (ec)
      return utils::os_error(ec.value()).context("Failed to create " + shown_path(to.parent_path())).context(context);
    QV_TRY_VOID(git({"worktree", "move", from.string(), to.string()}).context(context));
    // A relative `.git` link that git left as written (a git older than 2.48 does not rewrite
    // it) no longer resolves from the new place: git writes it for that place.
    if (!git::repository::git_dir_of_worktree(to))
      QV_TRY_VOID(git({"worktree", "repair", to.string()}).context(context));
    return ok();
  }

  Result<void> moved(size_t i, const fs::path& from, const fs::path& to) {
    const RelocationCandidate& c = plan.candidates[i];
    output::eprintln(styling::success_message("Relocated " + shown_branch(c.branch()) + ": " + shown_path(from) +
                                              " → " + shown_path(to)));
    plan.done.insert(i);
    plan.relocated.push_back(RelocationEntry{c.branch(), from, to});
    return follow_shell_cwd(cwd, i, from, to);
  }

  Result<void> move(size_t i) {
    const RelocationCandidate& c = plan.candidates[i];
    const fs::path from = c.path(), to = c.expected_path;
    if (!c.is_main) {
      QV_TRY_VOID(git_move(from, to, "Failed to move worktree"));
      return moved(i, from, to);
    }
    // git cannot move the main worktree: it goes over to the default branch, and its branch
    // gets a new linked worktree at the target.
    output::eprintln(styling::progress_message("Switching main worktree to " + shown_branch(default_branch) + "..."));
    QV_TRY_VOID(git({"switch", "--end-of-options", default_branch})
                    .context("Failed to switch to default branch '" + utils::escape_for_display(default_branch) + "'"));
    QV_TRY_VOID(git({"worktree", "add", "--end-of-options", to.string(), c.branch()})
                    .context("Failed to create worktree for main relocation"));
    qv::hooks::process::spawn_index_refresh(main.repo(), to, c.branch());
    return moved(i, from, to);
  }

  // A directory in the staging area that nothing occupies: "<index>-<branch>", with "-2",
  // "-3", … after it when a leftover holds that name.
  fs::path parking_dir(size_t i) const {
    std::string name = std::to_string(i) + "-" + path::sanitize_for_filename(plan.candidates[i].branch());
    fs::path dir = plan.staging_dir / name;
    for (size_t n = 2; present(dir); ++n) dir = plan.staging_dir / (name + "-" + std::to_string(n));
    return dir;
  }

  Result<void> park(size_t i) {
    std::error_code ec;
    fs::create_directories(plan.staging_dir, ec);
    if (ec) return utils::os_error(ec.value()).context("Failed to create " + shown_path(plan.staging_dir));
    const RelocationCandidate& c = plan.candidates[i];
    fs::path temp = parking_dir(i);
    output::eprintln(styling::progress_message("Moving " + shown_branch(c.branch()) + " to temporary location..."));
    QV_TRY_VOID(git_move(c.path(), temp, "Failed to move worktree to temp"));
    std::erase_if(plan.path_index, [i](const auto& entry) { return entry.second == i; });
    plan.parked.push_back(ParkedWorktree{temp, c.path(), i});
    plan.done.insert(i);
    return ok();
  }

  // Passes over the pending candidates until none is left, parking one whenever a pass
  // moves or blocks nothing.
  Result<void> passes() {
    const size_t n = plan.candidates.size();
    for (;;) {
      bool progress = false;
      for (size_t i = 0; i < n; ++i) {
        if (!plan.pending(i)) continue;
        TargetState state = target_state(plan, i);
        if (state.kind == TargetState::Kind::Free) {
          QV_TRY_VOID(move(i));
          progress = true;
        } else if (skip_unless_movable(plan, i, state)) {
          progress = true;
        }
      }
      if (progress) continue;
      std::optional<size_t> first, first_linked;
      for (size_t i = 0; i < n; ++i) {
        if (!plan.pending(i)) continue;
        if (!first) first = i;
        if (!plan.candidates[i].is_main) {
          first_linked = i;
          break;
        }
      }
      if (!first) return ok();
      QV_TRY_VOID(park(first_linked.value_or(*first)));
    }
  }

  // The parked worktrees go to their targets, each target checked first: another
  // candidate's move may have taken it since the worktree was parked.
  Result<void> unpark() {
    for (const ParkedWorktree& p : plan.parked) {
      const RelocationCandidate& c = plan.candidates[p.index];
      TargetState state = target_state(plan, p.index);
      if (state.kind == TargetState::Kind::HeldBy) state.kind = TargetState::Kind::Occupied;  // nothing waits now
      if (!skip_unless_movable(plan, p.index, state)) {
        QV_TRY_VOID(git_move(p.temp_path, c.expected_path, "Failed to move worktree from temp to final location"));
        QV_TRY_VOID(moved(p.index, p.previous_path, c.expected_path));
        continue;
      }
      // Skipped: back where it was when that is still free, else it stays parked.
      if (!present(p.previous_path)) {
        QV_TRY_VOID(git_move(p.temp_path, p.previous_path, "Failed to move worktree back from temp"));
        continue;
      }
      output::eprintln(hint_message(shown_branch(c.branch()) + " stays @ " + shown_path(p.temp_path) +
                                    "; its previous path is taken too"));
      QV_TRY_VOID(follow_shell_cwd(cwd, p.index, p.previous_path, p.temp_path));
    }
    return ok();
  }
};

}  // namespace

Result<RelocationPlan> plan_relocations(const git::Repository& repo, std::vector<RelocationCandidate> candidates,
                                        bool clobber) {
  RelocationPlan plan(repo);
  plan.staging_dir = repo.tool_dir() / "staging" / "relocate";
  plan.candidates = std::move(candidates);
  for (size_t i = 0; i < plan.candidates.size(); ++i) plan.path_index[index_key(plan.candidates[i].path())] = i;

  for (size_t i = 0; i < plan.candidates.size(); ++i) {
    const RelocationCandidate& c = plan.candidates[i];
    const fs::path& target = c.expected_path;
    if (!present(target)) continue;
    // Held by another candidate: resolved while moving.
    if (plan.path_index.contains(index_key(target))) continue;
    QV_TRY(std::optional<git::WorktreeAt> other, git::worktree_at_path(repo, target));
    if (other) {
      std::string name = other->second ? utils::escape_for_display(*other->second) : std::string("(detached)");
      output::eprintln(warning_message("Skipping " + shown_branch(c.branch()) + " (target is worktree for " +
                                       styling::bold(name) + ")"));
      output::eprintln(hint_message("Relocate or remove " + styling::underline(name) + " first"));
      block(plan, i, SkipReason::TargetIsWorktree);
      continue;
    }
    if (!clobber) {
      output::eprintln(warning_message("Skipping " + shown_branch(c.branch()) + " (path already exists @ " +
                                       shown_path(target) + ")"));
      output::eprintln(
          hint_message("To back up blocking paths before relocating, use " + styling::underline("--clobber")));
      block(plan, i, SkipReason::TargetBlocked);
      continue;
    }
    QV_TRY(std::optional<fs::path> inside, git::repository_place_at(repo, target));
    if (inside) {
      output::eprintln(warning_message("Skipping " + shown_branch(c.branch()) + " (path @ " + shown_path(target) +
                                       " lies in the repository @ " + shown_path(*inside) + "; not moved aside)"));
      block(plan, i, SkipReason::TargetBlocked);
      continue;
    }
    QV_TRY(fs::path backup, path::move_to_backup(target));
    output::eprintln(styling::progress_message("Backed up " + shown_path(target) + " → " + shown_path(backup)));
  }
  return plan;
}

Result<void> relocate_worktrees(RelocationPlan& plan, const std::string& default_branch,
                                const std::optional<fs::path>& shell_cwd) {
  QV_TRY(fs::path root, plan.repository.worktree_root());
  Mover mover{plan, default_branch, git::WorkingTree(root, plan.repository), std::nullopt};
  if (shell_cwd) {
    QV_TRY(const std::vector<git::WorktreeInfo>* list, git::list_worktrees(plan.repository));
    if (auto holder = innermost_worktree_containing(*list, *shell_cwd)) {
      for (size_t i = 0; i < plan.candidates.size(); ++i)
        if (path::same_path(plan.candidates[i].path(), *holder)) mover.cwd = ShellCwd{*shell_cwd, i};
    }
  }
  QV_TRY_VOID(mover.passes());
  QV_TRY_VOID(mover.unpark());
  std::error_code ec;
  if (present(plan.staging_dir)) fs::remove(plan.staging_dir, ec);  // only when empty
  return ok();
}

std::optional<fs::path> innermost_worktree_containing(const std::vector<git::WorktreeInfo>& worktrees,
                                                      const fs::path& dir) {
  fs::path where = path::canonicalize_lenient(dir);
  std::optional<fs::path> best;
  size_t best_depth = 0;
  for (const auto& w : worktrees) {
    fs::path root = path::canonicalize_lenient(w.path);
    if (!path::strip_prefix(where, root)) continue;
    size_t depth = 0;
    for (const auto& part : root)
      if (!part.empty()) ++depth;
    if (!best || depth >= best_depth) {
      best = w.path;
      best_depth = depth;
    }
  }
  return best;
}

Result<void> follow_shell_cwd(const std::optional<ShellCwd>& cwd, size_t index, const fs::path& old_path,
                              const fs::path& new_path) {
  if (!cwd || cwd->index != index) return ok();
  QV_TRY_VOID(output::global::change_directory(output::handlers::cd_target_after_move(cwd->dir, old_path, new_path)));
  if (output::global::has_legacy_directive_file()) {
    output::eprintln(warning_message("Cannot change directory — shell wrapper is out of date"));
    output::global::hint_update_wrapper();
  }
  return ok();
}

}  // namespace qv::commands::step::relocate
